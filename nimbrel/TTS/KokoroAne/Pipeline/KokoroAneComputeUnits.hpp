#pragma once

#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "nimbrel/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

// Where each stage of the staged chain may run. Most stages go to the neural
// engine; noise and tail move between CPU and GPU.
struct KokoroAneComputeUnits {
    using Units = orvanta::platform::ml::MLComputeUnits;

    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    constexpr KokoroAneComputeUnits(Units albert_, Units postAlbert_, Units alignment_, Units prosody_, Units noise_,
                                    Units vocoder_, Units tail_) noexcept
        : albert(albert_),
          postAlbert(postAlbert_),
          alignment(alignment_),
          prosody(prosody_),
          noise(noise_),
          vocoder(vocoder_),
          tail(tail_) {}
    // The preset's routing; `defaultUnits` follows the operating-system rule.
    explicit KokoroAneComputeUnits(TtsComputeUnitPreset preset);

    static KokoroAneComputeUnits aneTailGpu() noexcept;
    static KokoroAneComputeUnits aneTailCpu() noexcept;
    static KokoroAneComputeUnits allAne() noexcept;
    static KokoroAneComputeUnits cpuAndGpu() noexcept;
    static KokoroAneComputeUnits cpuOnly() noexcept;

    // aneTailCpu on operating-system major versions above 26, else aneTailGpu.
    static KokoroAneComputeUnits defaultUnits(int osMajorVersion) noexcept;
    // The same rule for the running system, read at each call.
    static KokoroAneComputeUnits defaultUnits();

    Units units(KokoroAneStage stage) const noexcept;

    bool operator==(const KokoroAneComputeUnits&) const = default;
};

// Major and minor version of the running operating system (the kernel
// release here); 0.0 when it cannot be read.
struct KokoroAneOsVersion {
    int major = 0;
    int minor = 0;
    static KokoroAneOsVersion current();
    // Leading "major.minor" of a release string such as "6.1.0-18-amd64".
    static KokoroAneOsVersion parse(std::string_view release) noexcept;
};

}  // namespace nimbrel
