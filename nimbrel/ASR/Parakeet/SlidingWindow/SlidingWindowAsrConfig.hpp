#pragma once

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/Shared/Language.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Windows of near-real-time transcription: left context, centre and right
// context, all in seconds at 16 kHz.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0;
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    std::optional<TdtConfig> tdtConfig;
    std::optional<Language> language;

    bool operator==(const SlidingWindowAsrConfig&) const = default;

    static SlidingWindowAsrConfig defaultConfig() { return {}; }
    static SlidingWindowAsrConfig streaming();
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    // left + chunk + right, each converted to samples on its own.
    std::int64_t windowSamples() const;
    // SlidingWindowAsrError invalidConfiguration when the window exceeds the
    // model input, and when a duration is not finite, negative, too large to
    // count in samples, or the centre is shorter than one sample (the
    // scheduler would never move on).
    void validate() const;
    ASRConfig asrConfig() const;
    SlidingWindowAsrConfig applying(std::optional<TdtConfig> config) const;
    SlidingWindowAsrConfig applying(std::optional<Language> hint) const;
};

std::string_view caseName(AudioSource source) noexcept;

struct SlidingWindowAsrErrorCases {
    struct StreamAlreadyExists { AudioSource source; };
    struct AudioBufferProcessingFailed { std::string underlying; };
    struct AudioConversionFailed { std::string underlying; };
    struct ModelProcessingFailed { std::string underlying; };
    struct InvalidConfiguration { std::string message; };
    struct ModelsNotLoaded {};
    struct BufferOverflow {};
    using Case = std::variant<StreamAlreadyExists, AudioBufferProcessingFailed, AudioConversionFailed, ModelProcessingFailed,
                              InvalidConfiguration, ModelsNotLoaded, BufferOverflow>;
};

class SlidingWindowAsrError : public orvanta::platform::TypedError<SlidingWindowAsrError, SlidingWindowAsrErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// What the sliding-window manager reports for each decoded window.
struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    // Set on an update that stands for audio no text could be made of (a
    // window that failed even from a fresh decoder state): its stream
    // positions, in samples at 16 kHz, end excluded.
    struct MissingAudio {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        bool operator==(const MissingAudio&) const = default;
    };
    std::optional<MissingAudio> missingAudio;

    std::vector<std::string> tokens() const;
};

}  // namespace nimbrel
