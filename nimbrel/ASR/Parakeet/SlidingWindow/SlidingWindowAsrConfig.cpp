/*
 * Holds the timing rules of sliding-window recognition: presets, the conversion from seconds to 16
 * kHz samples, and the check that a window fits the model input. The presets do not check their
 * values; validate() does, and it has to pass before the sample counts are relied on. The copies
 * made by applying() leave the original unchanged. The rest turns errors and audio sources into
 * text and lists the tokens of an update.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <cmath>
#include <charconv>

namespace nimbrel {

namespace {

// 15 seconds at 16000 samples per second.
constexpr std::int64_t kMaxWindow = 240000;
// Longer than any stream is worth counting: keeps every sum far from overflow.
constexpr double kLongestSeconds = 1e9;

// The cast cuts towards zero, so 0.00005 s (0.8 samples) becomes 0. The value must be finite and
// in range, since converting a double that does not fit is undefined.
std::int64_t samplesOf(double seconds) { return static_cast<std::int64_t>(seconds * 16000.0); }

// The shortest text that reads back as the value, with at least one decimal ("16.0", "15.0001").
std::string decimal(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    // A value written with an exponent, infinity or NaN stays as it is: 15 becomes "15.0", but 1e9
    // stays "1e+09".
    if (written.find_first_of(".einf") == std::string::npos) written += ".0";
    return written;
}

}  // namespace

// Durations not set here keep their defaults, so the window is 2 + 11 + 2 = 15 s, exactly the
// limit.
SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.8;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    // Half the chunk, but at most one second: a chunk of 1.5 s gives 0.75 s, one of 11 s gives 1.0
    // s.
    config.hypothesisChunkSeconds = std::min(chunkDuration * 0.5, 1.0);
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

// The manager also cuts the three parts separately, so rounding their sum once could give a
// different count from the samples really sent.
std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    return samplesOf(leftContextSeconds) + samplesOf(chunkSeconds) + samplesOf(rightContextSeconds);
}

void SlidingWindowAsrConfig::validate() const {
    const auto fail = [](std::string message) { throw SlidingWindowAsrError(SlidingWindowAsrError::InvalidConfiguration{std::move(message)}); };
    // These range checks must stay ahead of the samplesOf() calls below, whose cast relies on
    // them. NaN is caught by isfinite, as comparisons with it are false.
    for (auto [name, value] : {std::pair{"chunkSeconds", chunkSeconds}, std::pair{"leftContextSeconds", leftContextSeconds},
                               std::pair{"rightContextSeconds", rightContextSeconds}}) {
        if (!std::isfinite(value) || value < 0 || value > kLongestSeconds)
            fail(std::string(name) + " must be a finite number of seconds between 0 and " + decimal(kLongestSeconds));
    }
    if (samplesOf(chunkSeconds) < 1) fail("chunkSeconds must hold at least one sample");
    const std::int64_t window = windowSamples();
    // A window of exactly the maximum passes: the defaults give 32000 + 176000 + 32000 = 240000.
    if (window > kMaxWindow)
        fail("leftContextSeconds + chunkSeconds + rightContextSeconds = " + decimal(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" +
             std::to_string(window) + " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    // Only tdtConfig is taken from this object; the window durations do not reach the recogniser's
    // configuration.
    return ASRConfig(16000, tdtConfig.value_or(TdtConfig::defaultConfig()), 1024, 4, true, 480000, std::nullopt, false, true, 1.5);
}

// An empty optional clears the setting. A bare std::nullopt fits both overloads and does not
// compile, so the argument needs its type.
SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<TdtConfig> config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = std::move(config);
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = hint;
    return copy;
}

std::string_view caseName(AudioSource source) noexcept { return source == AudioSource::microphone ? "microphone" : "system"; }

std::string SlidingWindowAsrError::describe(const Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, StreamAlreadyExists>) return "A stream already exists for source: " + std::string(caseName(c.source));
            else if constexpr (std::is_same_v<T, AudioBufferProcessingFailed>) return "Audio buffer processing failed: " + c.underlying;
            else if constexpr (std::is_same_v<T, AudioConversionFailed>) return "Audio conversion failed: " + c.underlying;
            else if constexpr (std::is_same_v<T, ModelProcessingFailed>) return "Model processing failed: " + c.underlying;
            else if constexpr (std::is_same_v<T, InvalidConfiguration>) return "Invalid configuration: " + c.message;
            else if constexpr (std::is_same_v<T, ModelsNotLoaded>) return "ASR models have not been loaded";
            else return "Audio buffer overflow occurred";
        },
        kind);
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> texts;
    for (const auto& timing : tokenTimings) texts.push_back(timing.token);
    return texts;
}

}  // namespace nimbrel
