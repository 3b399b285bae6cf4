/*
 * Turns a whole recording into timed tokens. The layout plans overlapping windows in samples, and
 * unifiedDecodedTokens passes each range to a callback, merges the results at the overlaps and
 * puts them in time order. transcribeUnifiedWindow does the work for one range: it pads the audio,
 * extracts features, runs the encoder and decodes from a reset decoder. Timestamps stay in global
 * encoder frames until unifiedTokenTimings turns them into seconds.
 */
#include "nimbrel/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "platform/ML/MLModel.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

// The division comes first so the result is a whole number of frames: with 1280-sample frames at
// 16 kHz, 240000 / 1280 gives 187, so 239360 samples.
std::int64_t UnifiedBatchLayout::windowSamples() const noexcept {
    return (15 * config.sampleRate / config.frameSamples) * config.frameSamples;
}

// Capping at half a window keeps the stride at no less than the overlap when windows are short.
std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept {
    return (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples) * config.frameSamples;
}

std::int64_t UnifiedBatchLayout::strideSamples() const noexcept { return windowSamples() - overlapSamples(); }

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    // A stride of zero would never advance the loop below. This happens when one frame is longer
    // than 15 s, as both window and overlap then round down to 0.
    if (stride <= 0 || stride >= totalSamples) return starts;
    const std::int64_t overlap = overlapSamples();
    // s + overlap is where the previous window ends. At 16 kHz, 239360 samples need one window,
    // since 207360 + 32000 is not below the total; 240000 samples add a second window at 207360.
    for (std::int64_t s = stride; s < totalSamples; s += stride)
        if (s + overlap < totalSamples) starts.push_back(s);
    return starts;
}

std::int64_t unifiedOfflineModelWindowSamples(const UnifiedConfig& config) noexcept { return 15 * config.sampleRate; }

std::vector<ChunkToken> transcribeUnifiedWindow(std::span<const float> samples, std::int64_t chunkStart, std::int64_t chunkEnd,
                                                const UnifiedConfig& config, const UnifiedMelExtractor* melExtractor,
                                                const ml::MLModel* encoder, UnifiedRnntDecoder* decoder) {
    if (!melExtractor || !encoder || !decoder) throw ASRError(ASRError::NotInitialized{});
    const std::int64_t modelWindow = unifiedOfflineModelWindowSamples(config);
    // Planned windows fit because their length is the model window rounded down. An empty range
    // passes this check.
    if (chunkStart < 0 || chunkEnd < chunkStart || chunkEnd > static_cast<std::int64_t>(samples.size()) ||
        chunkEnd - chunkStart > modelWindow)
        throw ASRError::processingFailed("Unified window [" + std::to_string(chunkStart) + ", " + std::to_string(chunkEnd) +
                                         ") does not fit the recording or the model window");

    std::vector<float> window(static_cast<std::size_t>(modelWindow), 0.0f);
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    // The extractor gets the padded buffer together with the real sample count, so the padding can
    // be told from audio.
    auto [mel, length] = melExtractor->features(window, chunkEnd - chunkStart);

    const UnifiedEncoderFeatureProvider input(std::move(mel), std::move(length));
    const auto outputs = encoder->prediction(input);
    const auto* encodedValue = outputs.find("encoder");
    const auto* lengthValue = outputs.find("encoder_length");
    const auto* encoded = encodedValue ? encodedValue->multiArrayIfAny() : nullptr;
    const auto* encodedLength = lengthValue ? lengthValue->multiArrayIfAny() : nullptr;
    if (!encoded || !encodedLength || encodedLength->count() < 1 || encoded->shape().size() != 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    // Windows overlap and are decoded independently, so state left from the previous one must not
    // carry over.
    decoder->reset();
    // The reported length is limited to the frames the tensor holds, so decoding cannot run past
    // its third dimension.
    const std::int64_t validFrames =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(encodedLength->value(0)), 0, encoded->shape()[2]);
    // The last argument shifts local frames to global ones: a window starting at sample 207360
    // begins at frame 162. The division is exact only for starts on a frame boundary, which
    // chunkStarts gives.
    const auto emissions = decoder->decode(*encoded, 0, validFrames, chunkStart / config.frameSamples);

    std::vector<ChunkToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

std::vector<ChunkToken> unifiedDecodedTokens(std::span<const float> samples, const Vocabulary& vocabulary, const UnifiedBatchLayout& layout,
                                             const UnifiedWindowTranscriber& transcribeWindow) {
    const auto total = static_cast<std::int64_t>(samples.size());
    // Only the processor's seam operations are used; it reads no samples.
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), total, 2.0, 1280, 0);
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    const std::int64_t window = layout.windowSamples();

    std::vector<ChunkToken> merged;
    for (const std::int64_t start : layout.chunkStarts(total)) {
        const std::int64_t end = std::min(total, start + window);
        auto tokens = transcribeWindow(start, end);
        // Also taken when earlier windows yielded no tokens, as there is then no seam to merge.
        if (merged.empty()) merged = std::move(tokens);
        else merged = processor.mergeChunks(merged, tokens, spliceSafe, caseVariants);
    }
    // Stability matters because several tokens can share a frame, and their order within it is the
    // order of the text.
    std::stable_sort(merged.begin(), merged.end(), [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(merged, vocabulary);
}

std::vector<TokenTiming> unifiedTokenTimings(const std::vector<ChunkToken>& tokens, double secondsPerFrame, const Vocabulary& vocabulary,
                                             std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    timings.reserve(tokens.size());
    for (const auto& token : tokens) {
        if (vocabulary.empty()) break;
        // Checked before the narrowing cast, which could otherwise turn a large id into that of
        // another piece.
        if (token.token < std::numeric_limits<int>::min() || token.token > std::numeric_limits<int>::max()) continue;
        const auto piece = vocabulary.find(static_cast<int>(token.token));
        if (piece == vocabulary.end()) continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        // Only overlaps are trimmed; gaps stay. At 0.08 s per frame, two tokens in frame 10 both
        // start at 0.8, so the first ends at 0.8 with no length.
        if (!timings.empty() && timings.back().endTime > start) timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({replacingWordMarks(piece->second, " "), token.token, start, start + secondsPerFrame, token.confidence});
    }
    if (clipDuration && !timings.empty() && *clipDuration < timings.back().endTime)
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    return timings;
}

}  // namespace nimbrel
