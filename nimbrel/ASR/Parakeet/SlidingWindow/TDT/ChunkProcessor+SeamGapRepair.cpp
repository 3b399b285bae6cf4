/*
 * Searches a merged token list for long holes whose audio is loud enough to hold speech, decodes
 * that audio again and inserts the tokens found there. repairSeamGaps makes up to three passes,
 * each over the result of the one before, and stops early once a pass adds nothing. The loudness
 * helpers decide which holes are worth a decode, and the vocabulary helpers keep recovered tokens
 * from repeating the words on either side. Token times and audio positions share one grid of
 * 1280-sample frames.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nimbrel {

namespace {

// A timestamp times this value is a sample position. With 0.08 seconds per frame this corresponds
// to 16000 samples per second.
constexpr std::int64_t kGapFrameSamples = 1280;
constexpr double kGapFrameSeconds = 0.08;

std::string gapSeconds(std::int64_t frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", static_cast<double>(frames) * kGapFrameSeconds);
    return text;
}

const std::string* gapPiece(const Vocabulary& vocabulary, std::int64_t id) {
    const auto found = vocabulary.find(static_cast<int>(id));
    return found == vocabulary.end() ? nullptr : &found->second;
}

// Unknown ids and empty pieces answer false; without that check an empty piece would count as
// punctuation, since all_of accepts an empty range.
bool purePunctuation(const Vocabulary& vocabulary, std::int64_t id) {
    const auto* piece = gapPiece(vocabulary, id);
    if (!piece || piece->empty()) return false;
    const auto scalars = orvanta::platform::decodeUtf8Lossy(*piece);
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return isPunctuationScalar(c) || isSymbolScalar(c); });
}

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters lie outside A to Z and pass
// through intact.
std::string lowered(const std::string& piece) {
    std::string out = piece;
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Pieces are compared with their word-start marker, so a word opening does not equal the same
// letters inside a word. Equal ids match even if the vocabulary lacks them.
bool sameWord(const Vocabulary& vocabulary, std::int64_t a, std::int64_t b) {
    if (a == b) return true;
    const auto* pa = gapPiece(vocabulary, a);
    const auto* pb = gapPiece(vocabulary, b);
    return pa && pb && lowered(*pa) == lowered(*pb);
}

}  // namespace

float ChunkProcessor::frameRms(std::int64_t at, float* sumOfSquares) const {
    const float sum = this->sumOfSquares(at, kGapFrameSamples);
    if (sumOfSquares) *sumOfSquares = sum;
    return std::sqrt(sum / static_cast<float>(kGapFrameSamples));
}

void ChunkProcessor::frameSumsOfSquares(std::int64_t from, std::int64_t frameCount, float* sums) const {
    windowSumsOfSquares(from, kGapFrameSamples, kGapFrameSamples, frameCount, sums);
}

// Scales the threshold to the recording: 0.3 times the 75th percentile of frame loudness, held
// between 0.0005 and 0.008. A percentile value of 0.02 gives 0.006. A trailing partial frame is
// not measured.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> loudness;
    const std::int64_t frames = totalSamples_ > 0 ? totalSamples_ / kGapFrameSamples : 0;
    std::vector<float> sums(static_cast<std::size_t>(frames));
    frameSumsOfSquares(0, frames, sums.data());
    for (const float sum : sums) {
        // Frames of pure zeros are left out, so digital silence does not pull the percentile down.
        if (sum > 0) loudness.push_back(std::sqrt(sum / static_cast<float>(kGapFrameSamples)));
    }
    if (loudness.empty()) return 0.008f;
    std::sort(loudness.begin(), loudness.end());
    const auto index = std::min(loudness.size() - 1, static_cast<std::size_t>(static_cast<double>(loudness.size()) * 0.75));
    return std::clamp(loudness[index] * 0.3f, 0.0005f, 0.008f);
}

// Counts whole frames strictly above the threshold. Six such frames give 0.48 seconds and seven
// give 0.56, so the 0.5 second test in repairSeamGaps needs seven.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    std::int64_t frames = 0;
    for (std::int64_t at = from; at + kGapFrameSamples <= to; at += kGapFrameSamples)
        if (frameRms(at) > threshold) ++frames;
    return static_cast<double>(frames) * kGapFrameSeconds;
}

// Expects tokens in time order, with timestamps that count from the start of the recording, and
// returns them in time order with the recovered ones merged in. Existing tokens are neither
// changed nor removed.
std::vector<ChunkToken> ChunkProcessor::repairSeamGaps(const std::vector<ChunkToken>& tokens, AsrManager& manager, std::int64_t decoderLayers,
                                                       std::int64_t maxModelSamples, double minGapSeconds, std::optional<float> speechRmsThreshold,
                                                       const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                                       const Vocabulary& vocabulary, std::optional<Language> language, std::stop_token stop) const {
    const std::int64_t minGapFrames = std::max<std::int64_t>(2, static_cast<std::int64_t>(minGapSeconds / kGapFrameSeconds));
    // The largest whole number of frames that fits after setting 160 samples aside: 240000 gives
    // 187 frames, or 239360 samples.
    const std::int64_t windowSamples = std::max<std::int64_t>(kGapFrameSamples, (maxModelSamples - 160) / kGapFrameSamples * kGapFrameSamples);
    std::vector<ChunkToken> result = tokens;
    // Remembers holes by their start frame, so a later pass does not decode the same one again
    // unless a recovered token has moved its start.
    std::set<std::int64_t> attempted;
    int attempts = 0;

    // Tokens of one candidate window strictly inside the gap, with repeats of the neighbours trimmed.
    const auto decodeCandidate = [&](const std::vector<ChunkToken>& T, std::size_t j, std::int64_t gapStart, std::int64_t gapEnd,
                                     std::int64_t candidate) -> std::vector<ChunkToken> {
        // Pulls the window back so that it ends within the recording, but not before sample 0.
        // With 480000 samples and a window of 239360, candidate 300000 becomes 240640.
        const auto start = std::max<std::int64_t>(0, std::min(totalSamples_ - windowSamples, candidate));
        // Starting on a frame boundary makes the global frame offset below exact.
        const auto a = start / kGapFrameSamples * kGapFrameSamples;
        const auto end = a + windowSamples;
        const auto b = std::min(totalSamples_, end);
        if (a >= b) return {};
        // A new state for every window, so nothing carries over from another decode.
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        const ChunkInput input = readPadded(a, b - a, maxModelSamples);
        AsrManager::WindowOptions options;
        options.originalLength = b - a;
        options.actualAudioFrames = (b - a + kGapFrameSamples - 1) / kGapFrameSamples;
        options.isLastChunk = end >= totalSamples_;
        options.globalFrameOffset = a / kGapFrameSamples;
        options.language = language;
        options.audioArray = input.array;
        const auto decoded = manager.executeMLInferenceWithTimings(input.samples(), state, options, stop);
        const auto& h = decoded.hypothesis;
        if (h.ySequence.empty() || decoded.encoderSequenceLength == 0 || h.timestamps.size() != h.ySequence.size() ||
            h.tokenConfidences.size() != h.ySequence.size())
            return {};
        const bool durationsFit = h.tokenDurations.size() == h.ySequence.size();
        std::vector<ChunkToken> kept;
        // Both borders are exclusive: a hole from frame 100 to 120 accepts timestamps 101 to 118.
        for (std::size_t i = 0; i < h.ySequence.size(); ++i)
            if (gapStart < h.timestamps[i] && h.timestamps[i] < gapEnd - 1)
                kept.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durationsFit ? h.tokenDurations[i] : 0});

        // Steps over punctuation to the nearest real words on both sides, because those are what a
        // decode would repeat. The loops stop at the ends of the list.
        std::size_t l = j;
        while (l > 0 && purePunctuation(vocabulary, T[l].token)) --l;
        std::size_t r = j + 1;
        while (r + 1 < T.size() && purePunctuation(vocabulary, T[r].token)) ++r;
        const auto isSafe = [&](std::int64_t id) { return spliceSafeTokenIds->contains(id); };
        // Leading pieces that continue a word have lost their beginning outside the hole.
        if (spliceSafeTokenIds)
            while (!kept.empty() && !isSafe(kept.front().token)) kept.erase(kept.begin());
        // A repeat must lie within 6 frames, or 0.48 seconds, of the neighbour; the same word
        // further away is kept as a separate one.
        while (!kept.empty() && sameWord(vocabulary, kept.front().token, T[l].token) && std::llabs(kept.front().timestamp - T[l].timestamp) <= 6)
            kept.erase(kept.begin());
        while (!kept.empty() && sameWord(vocabulary, kept.back().token, T[r].token) && std::llabs(kept.back().timestamp - T[r].timestamp) <= 6)
            kept.pop_back();
        // Removing a repeated first piece can expose the rest of its word or its punctuation, so
        // the front is cleared once more.
        if (spliceSafeTokenIds)
            while (!kept.empty() && (!isSafe(kept.front().token) || purePunctuation(vocabulary, kept.front().token))) kept.erase(kept.begin());
        return kept;
    };

    for (int pass = 0; pass < 3; ++pass) {
        // The pass reads a snapshot and gathers its finds separately, so index j and its
        // neighbours stay valid.
        const std::vector<ChunkToken> T = result;
        std::vector<ChunkToken> found;
        for (std::size_t j = 0; j + 1 < T.size(); ++j) {
            // The count runs across all passes, which limits the work to 32 holes with at most two
            // decodes each.
            if (attempts > 31) break;
            // A token without a duration is taken to last one frame.
            const auto gapStart = T[j].timestamp + std::max<std::int64_t>(T[j].duration, 1);
            const auto gapEnd = T[j + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
            const auto s0 = gapStart * kGapFrameSamples;
            const auto s1 = std::min(totalSamples_, gapEnd * kGapFrameSamples);
            if (s0 >= s1) continue;
            // A whole pass over the recording: made for the first hole that asks.
            if (!speechRmsThreshold) speechRmsThreshold = adaptiveSpeechRmsThreshold();
            if (speechLikeSeconds(s0, s1, *speechRmsThreshold) < 0.5) continue;
            attempted.insert(gapStart);
            ++attempts;
            // The first window begins at the hole, the second is centred on it. The second is
            // decoded only if the first yields nothing usable.
            for (const auto candidate : {s0, (s0 + s1) / 2 - windowSamples / 2}) {
                auto kept = decodeCandidate(T, j, gapStart, gapEnd, candidate);
                if (kept.empty()) continue;
                logger_.info("Seam-gap repair: recovered " + std::to_string(kept.size()) + " tokens in " + gapSeconds(gapStart) + "\u2013" +
                             gapSeconds(gapEnd) + " gap");
                found.insert(found.end(), kept.begin(), kept.end());
                break;
            }
        }
        if (found.empty()) break;
        result.insert(result.end(), found.begin(), found.end());
        // The next pass relies on time order. Being stable, the sort leaves existing tokens ahead
        // of new ones with the same timestamp.
        std::stable_sort(result.begin(), result.end(), [](const ChunkToken& x, const ChunkToken& y) { return x.timestamp < y.timestamp; });
    }
    return result;
}

}  // namespace nimbrel
