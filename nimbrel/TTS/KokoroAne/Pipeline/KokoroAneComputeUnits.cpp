/*
 * Decides which compute units the stages of the chain may use and picks a default from the version
 * of the running system. Routings are built by position in the order of the struct's fields, and a
 * preset is turned into one of the named routings before construction. The default path reads the
 * system release, parses its major number and compares it with 26.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"

#include <sys/utsname.h>

#include <charconv>

namespace nimbrel {

namespace {
using Units = KokoroAneComputeUnits::Units;

constexpr KokoroAneComputeUnits uniform(Units u) noexcept { return {u, u, u, u, u, u, u}; }
}  // namespace

KokoroAneComputeUnits KokoroAneComputeUnits::aneTailGpu() noexcept {
    constexpr Units ane = Units::cpuAndNeuralEngine;
    // Positional, so the fifth and seventh entries are noise and tail; reordering the fields in
    // the struct would silently reroute stages here.
    return {ane, ane, ane, ane, Units::cpuAndGPU, ane, Units::cpuAndGPU};
}

KokoroAneComputeUnits KokoroAneComputeUnits::aneTailCpu() noexcept {
    constexpr Units ane = Units::cpuAndNeuralEngine;
    return {ane, ane, ane, ane, Units::cpuOnly, ane, Units::cpuOnly};
}

KokoroAneComputeUnits KokoroAneComputeUnits::allAne() noexcept { return uniform(Units::cpuAndNeuralEngine); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuAndGpu() noexcept { return uniform(Units::cpuAndGPU); }
KokoroAneComputeUnits KokoroAneComputeUnits::cpuOnly() noexcept { return uniform(Units::cpuOnly); }

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits(int osMajorVersion) noexcept {
    // 26 itself still gets the GPU tail; 27 is the first major to get the CPU one. An unreadable
    // version counts as 0 and so also lands on the GPU routing.
    return osMajorVersion > 26 ? aneTailCpu() : aneTailGpu();
}

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() { return defaultUnits(KokoroAneOsVersion::current().major); }

namespace {
KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::defaultUnits: return KokoroAneComputeUnits::defaultUnits();
        case TtsComputeUnitPreset::allAne: return KokoroAneComputeUnits::allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return KokoroAneComputeUnits::cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return KokoroAneComputeUnits::cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return KokoroAneComputeUnits::aneTailGpu();
    }
    // Reached only by a value outside the enumerators above, which is treated like the default
    // preset.
    return KokoroAneComputeUnits::defaultUnits();
}
}  // namespace

KokoroAneComputeUnits::KokoroAneComputeUnits(TtsComputeUnitPreset preset) : KokoroAneComputeUnits(fromPreset(preset)) {}

Units KokoroAneComputeUnits::units(KokoroAneStage stage) const noexcept {
    switch (stage) {
        case KokoroAneStage::albert: return albert;
        case KokoroAneStage::postAlbert: return postAlbert;
        case KokoroAneStage::alignment: return alignment;
        case KokoroAneStage::prosody: return prosody;
        case KokoroAneStage::noise: return noise;
        case KokoroAneStage::vocoder: return vocoder;
        case KokoroAneStage::tail: return tail;
    }
    return albert;
}

// Reads digits up to the first character that is not one, so "6.1.0-18-amd64" gives 6 and 1, and
// "6-rc" gives 6 and 0. Without a leading number that fits an int the result is 0.0.
KokoroAneOsVersion KokoroAneOsVersion::parse(std::string_view release) noexcept {
    KokoroAneOsVersion v;
    const char* p = release.data();
    const char* end = p + release.size();
    auto [afterMajor, majorError] = std::from_chars(p, end, v.major);
    if (majorError != std::errc{}) return {};
    if (afterMajor < end && *afterMajor == '.') {
        if (std::from_chars(afterMajor + 1, end, v.minor).ec != std::errc{}) v.minor = 0;
    }
    return v;
}

KokoroAneOsVersion KokoroAneOsVersion::current() {
    struct utsname info {};
    if (uname(&info) != 0) return {};
    return parse(info.release);
}

}  // namespace nimbrel
