/*
 * Translates compute-unit presets to and from their spellings, and to the platform's compute-unit
 * setting. One table holds both output spellings and the accepted command-line words, and the
 * lookups in either direction scan it, so adding a preset means a row there and a case in
 * uniformUnits.
 */
#include "nimbrel/TTS/Shared/TtsComputeUnitPreset.hpp"

#include "platform/Foundation/Ascii.hpp"

#include <initializer_list>
#include <string>

namespace nimbrel {

namespace {

struct Row {
    TtsComputeUnitPreset preset;
    std::string_view raw;
    std::string_view cli;
    // Must be in lower case, as input is lowered before comparing, and must include the cli
    // spelling for that to be read back.
    std::initializer_list<std::string_view> words;
};

const std::array<Row, 5>& rows() {
    static const std::array<Row, 5> table{{
        {TtsComputeUnitPreset::defaultUnits, "default", "default", {"default"}},
        {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"}},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}},
    }};
    return table;
}

const Row& row(TtsComputeUnitPreset preset) {
    for (const Row& r : rows())
        if (r.preset == preset) return r;
    // Reached only for a value outside the enum, since each preset has a row; it then reads as
    // default.
    return rows().front();
}

}  // namespace

std::string_view toRaw(TtsComputeUnitPreset preset) { return row(preset).raw; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRaw(std::string_view raw) {
    // Exact match, letter case included: allAne is found, allane is not.
    for (const Row& r : rows())
        if (r.raw == raw) return r.preset;
    return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) { return row(preset).cli; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view word) {
    // GPU becomes gpu and so gives cpuAndGpu; an unknown word gives none.
    const std::string lower = orvanta::platform::asciiLowercased(word);
    for (const Row& r : rows())
        for (std::string_view w : r.words)
            if (w == lower) return r.preset;
    return std::nullopt;
}

std::optional<orvanta::platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    using orvanta::platform::ml::MLComputeUnits;
    switch (preset) {
        case TtsComputeUnitPreset::allAne: return MLComputeUnits::cpuAndNeuralEngine;
        case TtsComputeUnitPreset::cpuAndGpu: return MLComputeUnits::cpuAndGPU;
        case TtsComputeUnitPreset::cpuOnly: return MLComputeUnits::cpuOnly;
        case TtsComputeUnitPreset::defaultUnits:
        case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    // The switch has no default label, so compilers that warn about unhandled enum values can
    // point out a new preset.
    return std::nullopt;
}

std::string_view computeUnitsName(orvanta::platform::ml::MLComputeUnits units) {
    using orvanta::platform::ml::MLComputeUnits;
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

}  // namespace nimbrel
