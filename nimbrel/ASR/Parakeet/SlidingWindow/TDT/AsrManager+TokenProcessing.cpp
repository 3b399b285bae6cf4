/*
 * Turns decoder tokens into timed text and a single confidence score. Timings are built from token
 * ids, frame timestamps and optional durations, shifted earlier by a configurable emission delay
 * and converted to seconds. The vocabulary is shared state, so it is picked up under the mutex.
 * Confidence is a bounded mean with fixed values for input that cannot be averaged.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "nimbrel/Shared/ASRConstants.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace nimbrel {

namespace {

constexpr double kFrameSeconds = 0.08;

}  // namespace

// Reads the environment on each call. Unset, empty, malformed or overflowing values give 1; a
// negative value is accepted and moves tokens later.
std::int64_t AsrManager::emissionDelayFrames() {
    const char* raw = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!raw || !*raw) return 1;
    std::string_view text(raw);
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text rejects trailing characters, so "2x" gives 1 rather
    // than 2.
    if (error != std::errc() || end != text.data() + text.size()) return 1;
    return value;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<std::int64_t>& tokenIds, const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const {
    const std::size_t n = tokenIds.size();
    if (n == 0 || timestamps.size() != n || confidences.size() != n) return {};
    const bool durationsSupplied = !tokenDurations.empty();
    struct Record {
        std::int64_t id;
        std::int64_t timestamp;
        float confidence;
        std::int64_t duration;
    };
    std::vector<Record> records;
    // A duration list shorter than the token list shortens the result: tokens without a duration
    // are left out.
    const std::size_t usable = durationsSupplied ? std::min(n, tokenDurations.size()) : n;
    for (std::size_t i = 0; i < usable; ++i)
        records.push_back({tokenIds[i], timestamps[i], confidences[i], durationsSupplied ? tokenDurations[i] : 0});
    // Each end time may come from the next record, so records must be in time order. The stable
    // sort keeps tokens on the same frame in their decoded order.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.timestamp < b.timestamp; });
    const std::int64_t delay = emissionDelayFrames();
    std::shared_ptr<const Loaded> source;
    {
        // The copied pointer keeps the vocabulary alive after the lock is released, so the lookups
        // below run without holding it.
        std::lock_guard lock(mutex_);
        source = vocabularySource_;
    }
    std::vector<TokenTiming> timings;
    timings.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        // With a delay of 1, frames 10 and 14 start at 0.72 and 1.04 seconds. Without durations
        // the first token ends at 1.04; with a duration of 3 it ends at 0.96. Frame 0 is held at
        // zero instead of going negative.
        const double start = static_cast<double>(std::max<std::int64_t>(0, record.timestamp - delay)) * kFrameSeconds;
        double end = 0;
        if (durationsSupplied && record.duration > 0) {
            end = start + std::max(static_cast<double>(record.duration) * kFrameSeconds, kFrameSeconds);
        } else if (i + 1 < records.size()) {
            end = std::max(static_cast<double>(std::max<std::int64_t>(0, records[i + 1].timestamp - delay)) * kFrameSeconds, start + kFrameSeconds);
        } else {
            end = start + kFrameSeconds;
        }
        end = std::max(end, start + 0.001);
        std::string piece;
        const auto found = source ? source->vocabulary.find(static_cast<int>(record.id)) : Vocabulary::const_iterator{};
        if (source && found != source->vocabulary.end()) piece = found->second;
        else piece = "token_" + std::to_string(record.id);
        // Word marks become spaces, so a leading space in the text still shows where a word
        // begins.
        timings.push_back(TokenTiming{replacingWordMarks(piece, " "), record.id, start, end, record.confidence});
    }
    return timings;
}

float AsrManager::calculateConfidence(std::size_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const {
    if (isEmpty) return 0.1f;
    if (tokenConfidences.empty() || tokenConfidences.size() != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences) sum += confidence;
    const float mean = sum / static_cast<float>(tokenConfidences.size());
    // std::clamp passes NaN through, because its comparisons are false, so NaN needs its own test.
    if (std::isnan(mean)) return 0.1f;
    return std::clamp(mean, 0.1f, 1.0f);
}

}  // namespace nimbrel
