/*
 * Builds synthesis results and joins those of consecutive chunks into one. Joining appends
 * samples, ids and durations in the order of the parts and sums the token, frame and timing
 * figures, so the order of the list is the order of speech.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"

#include <cstdlib>
#include <utility>

namespace nimbrel {

namespace {

// Overflow cannot happen within the chunk limits; if it does, stop rather than wrap.
std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // The builtin returns true when the exact sum does not fit in 64 bits.
    if (__builtin_add_overflow(a, b, &sum)) std::abort();
    return sum;
}

}  // namespace

KokoroAneSynthesisResult::KokoroAneSynthesisResult(std::vector<float> samples_, std::int64_t sampleRate_,
                                                   std::int64_t encoderTokens_, std::int64_t acousticFrames_,
                                                   KokoroAneStageTimings timings_, std::vector<std::int32_t> inputIds_,
                                                   std::vector<std::int32_t> predictedDurations_,
                                                   std::optional<std::string> normalizedText_, std::string phonemes_,
                                                   bool usedFastVocoder_)
    : samples(std::move(samples_)),
      sampleRate(sampleRate_),
      encoderTokens(encoderTokens_),
      acousticFrames(acousticFrames_),
      inputIds(std::move(inputIds_)),
      predictedDurations(std::move(predictedDurations_)),
      normalizedText(std::move(normalizedText_)),
      phonemes(std::move(phonemes_)),
      timings(timings_),
      usedFastVocoder(usedFastVocoder_) {}

// An empty list gives a result with no samples, zero counts and the default sample rate. The rate
// is otherwise taken from the first part and not compared with the rest, so all parts must share
// it.
KokoroAneSynthesisResult KokoroAneSynthesisResult::concatenating(const std::vector<KokoroAneSynthesisResult>& parts) {
    KokoroAneSynthesisResult out;
    out.sampleRate = parts.empty() ? KokoroAneConstants::sampleRate : parts.front().sampleRate;
    // Starts true for a non-empty list so that the AND in the loop can only lower it: true, true,
    // false ends as false. With no parts it stays false.
    out.usedFastVocoder = !parts.empty();
    std::size_t sampleCount = 0;
    // Adding up the sizes first lets the sample buffer be allocated once instead of growing with
    // each part.
    for (const auto& p : parts) sampleCount += p.samples.size();
    out.samples.reserve(sampleCount);
    for (const auto& p : parts) {
        out.samples.insert(out.samples.end(), p.samples.begin(), p.samples.end());
        out.encoderTokens = checkedAdd(out.encoderTokens, p.encoderTokens);
        out.acousticFrames = checkedAdd(out.acousticFrames, p.acousticFrames);
        out.inputIds.insert(out.inputIds.end(), p.inputIds.begin(), p.inputIds.end());
        out.predictedDurations.insert(out.predictedDurations.end(), p.predictedDurations.begin(),
                                      p.predictedDurations.end());
        // Times are summed per stage, so totalMs() of the joined result is the model time of all
        // chunks together.
        auto& t = out.timings;
        const auto& u = p.timings;
        t.albert += u.albert;
        t.postAlbert += u.postAlbert;
        t.alignment += u.alignment;
        t.prosody += u.prosody;
        t.noise += u.noise;
        t.vocoder += u.vocoder;
        t.tail += u.tail;
        t.nativeSource += u.nativeSource;
        t.decoder += u.decoder;
        t.generator += u.generator;
        out.usedFastVocoder = out.usedFastVocoder && p.usedFastVocoder;
    }
    return out;
}

}  // namespace nimbrel
