/*
 * Builds, adjusts and checks the settings of the offline diarisation pipeline. The named presets
 * return shared constants made from the header's default values, and the constructors assemble a
 * configuration from groups or from a flat argument list without checking it. validate() does the
 * checking: it tests the settings in a fixed order, throws at the first broken rule, and ends by
 * computing the sample counts, so that an overflow surfaces there. The sample counts chain, the
 * step being derived from the window, and the text helpers put the offending numbers into the
 * error messages.
 */
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace nimbrel {

namespace {

// Shortest text that reads back as the value, fixed notation with at least
// one decimal in the middle range and "1e-05" / "1.5e+16" outside it, "inf",
// "nan". `largestFixed` is where plain digits stop being exact (2^53, 2^24).
template <typename Real>
std::string configNumberText(Real value, double largestFixed) {
    // NaN, infinity and zero leave here because the code below needs a leading digit and a real
    // exponent.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char text[64];
    // Without a precision argument to_chars writes the shortest digits that read back exactly, so
    // 16000 becomes "1.6e+04". The text is not null-terminated; `end` marks where it stops.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    if (error != std::errc()) return "nan";
    const std::string_view written(text, static_cast<std::size_t>(end - text));
    const std::size_t e = written.find('e');
    std::string_view mantissa = written.substr(0, e);
    // The exponent text carries its sign and padding, such as "+04" or "-02"; atoi reads both
    // forms.
    const int exponent = std::atoi(std::string(written.substr(e + 1)).c_str());
    std::string sign;
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.remove_prefix(1);
    }
    // Digits without the point, so that the point can be placed anew: "1.25" becomes "125".
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    const double magnitude = std::fabs(static_cast<double>(value));
    // Scientific form, with the exponent padded to two digits: 0.00001 gives "1e-05" and
    // 15000000000000000000 gives "1.5e+19".
    if (magnitude < 1e-4 || magnitude >= largestFixed) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        const int shown = std::abs(exponent);
        if (shown < 10) out += "0";
        return out + std::to_string(shown);
    }
    std::string whole;
    std::string fraction;
    if (exponent >= 0) {
        // The exponent counts the digits before the point, less one. 12.5 has digits "125" and
        // exponent 1, so "12" and "5"; 16000 has digits "16" and exponent 4, so it is padded to
        // "16000" and the empty fraction later becomes "0".
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() < wholeDigits) digits.append(wholeDigits - digits.size(), '0');
        whole = digits.substr(0, wholeDigits);
        fraction = digits.substr(wholeDigits);
    } else {
        whole = "0";
        // Below one, the zeros after the point number one less than the negated exponent: 0.07 has
        // digit "7" and exponent -2, giving one zero and "0.07".
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    if (fraction.empty()) fraction = "0";
    return sign + whole + "." + fraction;
}

// Separate overloads keep a float at float precision: 0.1f prints as "0.1", whereas widened to
// double first it would show the digits of its rounding error.
std::string configText(double value) { return configNumberText(value, 9007199254740992.0); }
std::string configText(float value) { return configNumberText(value, 16777216.0); }

// Marked noreturn so that callers can go on after the check without a return of their own.
[[noreturn]] void invalidConfig(std::string message) {
    throw OfflineDiarizationError(OfflineDiarizationError::InvalidConfiguration{std::move(message)});
}

// Truncates toward zero; a product that is not finite or does not fit a
// signed 64-bit count is refused rather than converted (undefined in C++).
std::int64_t configSampleCount(double product, const OfflineDiarizerConfig& config) {
    // 2^63 is exact as a double, while the largest signed 64-bit value is not and would round up
    // to it; hence the strict comparison. The negated test also catches NaN.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (!(product > -limit && product < limit)) {
        invalidConfig("segmentation window has no sample count (windowDurationSeconds=" +
                configText(config.segmentation.windowDurationSeconds) +
                ", sampleRate=" + std::to_string(config.segmentation.sampleRate) +
                ", stepRatio=" + configText(config.segmentation.stepRatio) + ")");
    }
    return static_cast<std::int64_t>(product);
}

}  // namespace

// The function-local static is built once, on first use, even with several threads calling.
// Callers share it by const reference and copy it to change a setting.
const OfflineDiarizerConfig::Segmentation& OfflineDiarizerConfig::Segmentation::community() {
    static const Segmentation value{};
    return value;
}

const OfflineDiarizerConfig::Embedding& OfflineDiarizerConfig::Embedding::community() {
    static const Embedding value{};
    return value;
}

const OfflineDiarizerConfig::Clustering& OfflineDiarizerConfig::Clustering::community() {
    static const Clustering value{};
    return value;
}

const OfflineDiarizerConfig::VBx& OfflineDiarizerConfig::VBx::community() {
    static const VBx value{};
    return value;
}

const OfflineDiarizerConfig::PostProcessing& OfflineDiarizerConfig::PostProcessing::community() {
    static const PostProcessing value{};
    return value;
}

const OfflineDiarizerConfig::ZeroVoteReembed& OfflineDiarizerConfig::ZeroVoteReembed::disabled() {
    static const ZeroVoteReembed value{};
    return value;
}

const OfflineDiarizerConfig::Export& OfflineDiarizerConfig::Export::none() {
    static const Export value{};
    return value;
}

// Equal to a default-constructed configuration, since each preset is its group's header defaults.
const OfflineDiarizerConfig& OfflineDiarizerConfig::defaultConfig() {
    static const OfflineDiarizerConfig value(Segmentation::community(), Embedding::community(), Clustering::community(),
                                             VBx::community(), PostProcessing::community(),
                                             ZeroVoteReembed::disabled(), Export::none(), false);
    return value;
}

// Inside the parentheses each name means the parameter, not the member of the same name, so the
// groups are moved from the arguments.
OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportSettings, bool exposeChunkEmbeddings)
    : segmentation(std::move(segmentation)),
      embedding(std::move(embedding)),
      clustering(std::move(clustering)),
      vbx(std::move(vbx)),
      postProcessing(std::move(postProcessing)),
      zeroVoteReembed(std::move(zeroVoteReembed)),
      export_(std::move(exportSettings)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// The groups are filled by position, in the order the header declares their fields. Many
// neighbours share a type, such as minDurationOn and minDurationOff, so reordering them in the
// header would swap values here without a compile error.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                             double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                             float speechOffsetThreshold, double segmentationMinDurationOn,
                                             double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                             double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath)
    : segmentation{windowDuration,        sampleRate,           segmentationMinDurationOn, segmentationMinDurationOff,
                   segmentationStepRatio, speechOnsetThreshold, speechOffsetThreshold},
      embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, std::move(embeddingSkipStrategy)},
      clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt, true},
      vbx{maxVBxIterations, convergenceTolerance},
      postProcessing{minGapDuration, exclusiveSegments},
      zeroVoteReembed(ZeroVoteReembed::disabled()),
      export_{std::move(embeddingExportPath)},
      exposeChunkEmbeddings(false) {}

// With the defaults, 10.0 s × 16000 gives 160000 samples.
std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return configSampleCount(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate), *this);
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    // With the defaults, 0.2 × 160000 gives 32000. A ratio of 0.000001 gives 0.16, which truncates
    // to 0 and is raised to 1, because a hop of zero would not move the window forward.
    const std::int64_t step = configSampleCount(segmentation.stepRatio * static_cast<double>(samplesPerWindow()), *this);
    return step < 1 ? 1 : step;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    // An empty bound clears that limit. The exact count is dropped so that a count set earlier
    // does not compete with the new range.
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    // The reverse of the range form: both bounds are cleared so that the exact count stands alone.
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    copy.clustering.numSpeakers = exactly;
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    // Every comparison is written so that NaN fails it.
    const auto& s = segmentation;
    // The upper end is 2 because a cosine distance, one minus the similarity, cannot exceed it.
    if (!(clustering.threshold > 0 && clustering.threshold <= 2)) {
        invalidConfig("clustering.threshold must be within (0, 2], got " + configText(clustering.threshold));
    }
    // One test covers both values, so the message shows both.
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0)) {
        invalidConfig("clustering warm-start Fa/Fb must be positive (Fa=" + configText(clustering.warmStartFa) +
                ", Fb=" + configText(clustering.warmStartFb) + ")");
    }
    // An infinite window passes this test and is refused by the sample count at the end.
    if (!(s.windowDurationSeconds > 0)) {
        invalidConfig("segmentation.windowDurationSeconds must be positive, got " + configText(s.windowDurationSeconds));
    }
    if (s.sampleRate < 1) invalidConfig("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1)) {
        invalidConfig("segmentation.stepRatio must be within (0, 1], got " + configText(s.stepRatio));
    }
    // Batch size has its own error case, so a caller can tell it from other invalid settings.
    if (embedding.batchSize < 1) {
        throw OfflineDiarizationError(OfflineDiarizationError::InvalidBatchSize{"embeddingBatchSize must be > 0"});
    }
    if (embedding.batchSize > 32) {
        throw OfflineDiarizationError(
            OfflineDiarizationError::InvalidBatchSize{"embeddingBatchSize must be <= 32 to fit PLDA batch limits"});
    }
    if (vbx.maxIterations < 1) invalidConfig("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) invalidConfig("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) invalidConfig("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) invalidConfig("minGapDuration must be >= 0");
    // Checked even while the zero-vote pass is disabled.
    if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
        invalidConfig("zeroVoteReembed.minDurationSeconds must be >= 0, got " + configText(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0)) invalidConfig("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0)) invalidConfig("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1)) {
        invalidConfig("speechOnsetThreshold must be within [0, 1], got " + configText(s.speechOnsetThreshold));
    }
    // Relies on the onset having passed the check above, which keeps the offset within [0, 1] as
    // well. With an onset of 0.5, an offset of 0.5 is accepted and 0.6 is refused.
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        invalidConfig("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + configText(s.speechOffsetThreshold));
    }
    // A window too long to count in samples would fail later, mid-run.
    (void)samplesPerStep();
}

}  // namespace nimbrel
