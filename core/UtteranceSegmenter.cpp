#include "core/UtteranceSegmenter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvanta {
namespace {

// Trailing silence left on a finished utterance, whatever the configuration.
constexpr std::int64_t kKeepTrailingMs = 200;
// Speech that runs into the maximum is cut in the quietest stretch of this
// length within the last stretch of the utterance: long enough to tell a
// pause between words from the closure of a stop inside one.
constexpr std::int64_t kPauseMs = 200;
constexpr std::int64_t kPauseSearchMs = 8000;

std::int64_t samplesFor(std::int64_t sampleRate, std::int64_t ms, const char* field) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(sampleRate, ms, &product))
        throw std::invalid_argument(std::string("UtteranceSegmenter: ") + field + " is too large for the sample rate");
    return product / 1000;
}

// Frame level in dB: one pass of squares summed in 32-bit float. A frame of
// NaN reads as digital silence rather than poisoning the noise floor.
float rmsDB(std::span<const float> frame) noexcept {
    float sum = 0.0f;
    for (float x : frame) sum += x * x;
    const float n = frame.empty() ? 1.0f : static_cast<float>(frame.size());
    float rms = std::sqrt(sum / n);
    if (!(rms > 1e-7f)) rms = 1e-7f;
    return 20.0f * std::log10(rms);
}

}  // namespace

UtteranceSegmenter::UtteranceSegmenter() : UtteranceSegmenter(Config{}) {}

UtteranceSegmenter::UtteranceSegmenter(Config config) : cfg_(config) {
    if (cfg_.sampleRate <= 0) throw std::invalid_argument("UtteranceSegmenter: sampleRate must be positive");
    if (cfg_.frameMs <= 0) throw std::invalid_argument("UtteranceSegmenter: frameMs must be positive");
    frameSize_ = samplesFor(cfg_.sampleRate, cfg_.frameMs, "frameMs");
    if (frameSize_ < 1) throw std::invalid_argument("UtteranceSegmenter: a frame must hold at least one sample");

    prerollSamples_ = static_cast<std::size_t>(std::max<std::int64_t>(0, samplesFor(cfg_.sampleRate, cfg_.prerollMs, "prerollMs")));
    silenceEndFrames_ = cfg_.silenceEndMs / cfg_.frameMs;
    pausePartialFrames_ = cfg_.pausePartialMs > 0 ? std::max<std::int64_t>(1, cfg_.pausePartialMs / cfg_.frameMs) : 0;
    partialEverySamples_ = samplesFor(cfg_.sampleRate, cfg_.partialEveryMs, "partialEveryMs");
    minSamples_ = samplesFor(cfg_.sampleRate, cfg_.minUtteranceMs, "minUtteranceMs");
    maxSamples_ = samplesFor(cfg_.sampleRate, cfg_.maxUtteranceMs, "maxUtteranceMs");
    keepTrailingSamples_ = samplesFor(cfg_.sampleRate, kKeepTrailingMs, "sampleRate");

    preroll_.resize(prerollSamples_);
    carry_.reserve(static_cast<std::size_t>(frameSize_));
}

std::vector<UtteranceSegmenter::Event> UtteranceSegmenter::process(std::span<const float> samples) {
    std::vector<Event> events;
    const auto frame = static_cast<std::size_t>(frameSize_);
    std::size_t pos = 0;

    // Complete the frame left over from the last call first; the rest is read
    // straight from the input, and only the new remainder is kept.
    if (!carry_.empty()) {
        const std::size_t need = frame - carry_.size();
        if (samples.size() < need) {
            carry_.insert(carry_.end(), samples.begin(), samples.end());
            return events;
        }
        carry_.insert(carry_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(need));
        pos = need;
        handle(carry_, events);
        carry_.clear();
    }
    while (samples.size() - pos >= frame) {
        handle(samples.subspan(pos, frame), events);
        pos += frame;
    }
    carry_.assign(samples.begin() + static_cast<std::ptrdiff_t>(pos), samples.end());
    return events;
}

std::vector<UtteranceSegmenter::Event> UtteranceSegmenter::flush() {
    std::vector<Event> events;
    if (inSpeech_) finish(events);
    return events;
}

void UtteranceSegmenter::handle(std::span<const float> frame, std::vector<Event>& events) {
    const float level = rmsDB(frame);
    const float threshold = std::max(cfg_.minSpeechDB, noiseFloorDB_ + cfg_.marginDB);
    const bool voiced = level > threshold;

    if (!inSpeech_) {
        // The floor follows quieter frames quickly and creeps up slowly,
        // never above -35 dB; it only moves between utterances.
        if (level < noiseFloorDB_)
            noiseFloorDB_ = 0.1f * level + 0.9f * noiseFloorDB_;
        else
            noiseFloorDB_ = std::min({level, noiseFloorDB_ + 0.02f, -35.0f});

        pushPreroll(frame);
        speechFrames_ = voiced ? speechFrames_ + 1 : 0;
        if (speechFrames_ >= cfg_.startFrames) {
            inSpeech_ = true;
            utterance_.clear();
            const std::size_t firstRun = std::min(prerollCount_, prerollSamples_ - prerollHead_);
            utterance_.insert(utterance_.end(), preroll_.begin() + static_cast<std::ptrdiff_t>(prerollHead_),
                              preroll_.begin() + static_cast<std::ptrdiff_t>(prerollHead_ + firstRun));
            utterance_.insert(utterance_.end(), preroll_.begin(),
                              preroll_.begin() + static_cast<std::ptrdiff_t>(prerollCount_ - firstRun));
            prerollHead_ = 0;
            prerollCount_ = 0;
            silentFrames_ = 0;
            lastPartialAt_ = static_cast<std::int64_t>(utterance_.size());
            speechSamplesInUtterance_ = cfg_.startFrames * frameSize_;
            levels_.clear();
            levelsOrigin_ = static_cast<std::int64_t>(utterance_.size());
            speechSincePartial_ = true;
            events.emplace_back(Started{});
        }
        return;
    }

    utterance_.insert(utterance_.end(), frame.begin(), frame.end());
    levels_.push_back(level);
    if (voiced) {
        silentFrames_ = 0;
        speechSamplesInUtterance_ += frameSize_;
        speechSincePartial_ = true;
    } else {
        silentFrames_ += 1;
    }

    const auto length = static_cast<std::int64_t>(utterance_.size());
    if (silentFrames_ >= silenceEndFrames_) {
        finish(events);
        return;
    }
    if (length >= maxSamples_) {
        cutAtPause(events);
        return;
    }
    // A pause hands out the utterance so far if there was speech since the
    // last partial (not again when the cadence just did, in the same pause).
    const bool pause = pausePartialFrames_ > 0 && silentFrames_ == pausePartialFrames_ && speechSincePartial_;
    if (length - lastPartialAt_ >= partialEverySamples_ || pause) {
        speechSincePartial_ = false;
        lastPartialAt_ = length;
        events.emplace_back(Partial{utterance_, static_cast<std::size_t>(length - silentFrames_ * frameSize_)});
    }
}

void UtteranceSegmenter::finish(std::vector<Event>& events) {
    const auto length = static_cast<std::int64_t>(utterance_.size());
    const std::int64_t trailing = silentFrames_ * frameSize_;
    if (speechSamplesInUtterance_ >= minSamples_) {
        const std::int64_t excess = std::max<std::int64_t>(0, trailing - keepTrailingSamples_);
        const std::int64_t n = std::clamp<std::int64_t>(std::max(length - excess, minSamples_), 0, length);
        const auto speechEnd = static_cast<std::size_t>(std::clamp<std::int64_t>(length - trailing, 0, n));
        events.emplace_back(Final{std::vector<float>(utterance_.begin(), utterance_.begin() + n), speechEnd});
    } else {
        // Below the minimum the utterance was noise and is dropped; its owner
        // is told, as it may have shown partials of it.
        events.emplace_back(Dropped{static_cast<std::size_t>(std::max<std::int64_t>(0, length - trailing))});
    }
    // The noise floor and the partial mark stay as they are.
    inSpeech_ = false;
    utterance_.clear();
    speechSamplesInUtterance_ = 0;
    speechFrames_ = 0;
    silentFrames_ = 0;
}

void UtteranceSegmenter::cutAtPause(std::vector<Event>& events) {
    const auto length = static_cast<std::int64_t>(utterance_.size());
    const auto frameCount = static_cast<std::int64_t>(levels_.size());
    const auto frameMs = cfg_.frameMs;
    const std::int64_t window = std::clamp<std::int64_t>(kPauseMs / frameMs, 1, std::max<std::int64_t>(frameCount, 1));
    // Candidates: every stretch of `window` frames that starts in the last
    // kPauseSearchMs (at most the second half of the frames), never the very
    // first frames, so the part handed out keeps some speech.
    const std::int64_t searchFrames = std::min(kPauseSearchMs / frameMs, frameCount / 2);
    std::int64_t cutFrame = frameCount;  // no pause found: cut at the end, as before
    if (searchFrames >= 1 && frameCount >= window) {
        double best = std::numeric_limits<double>::infinity();
        const std::int64_t firstStart = std::max<std::int64_t>(1, frameCount - searchFrames);
        std::vector<double> power(static_cast<std::size_t>(frameCount));
        for (std::int64_t i = 0; i < frameCount; ++i) power[static_cast<std::size_t>(i)] = std::pow(10.0, levels_[static_cast<std::size_t>(i)] / 10.0);
        std::vector<double> sums;
        for (std::int64_t start = firstStart; start + window <= frameCount; ++start) {
            double sum = 0;
            for (std::int64_t i = start; i < start + window; ++i) sum += power[static_cast<std::size_t>(i)];
            sums.push_back(sum);
        }
        // The quietest stretch (the latest of equals: the longer part goes
        // now), then the middle of the quiet around it: the stretches within
        // 1 dB of it, half a second either side at most.
        std::size_t bestAt = 0;
        for (std::size_t k = 0; k < sums.size(); ++k) {
            if (sums[k] <= best) {
                best = sums[k];
                bestAt = k;
            }
        }
        if (!sums.empty()) {
            const double quiet = best * 1.2589;  // +1 dB
            const auto reach = static_cast<std::size_t>(std::max<std::int64_t>(1, 500 / frameMs));
            std::size_t from = bestAt, to = bestAt;
            while (from > 0 && bestAt - from < reach && sums[from - 1] <= quiet) --from;
            while (to + 1 < sums.size() && to - bestAt < reach && sums[to + 1] <= quiet) ++to;
            cutFrame = firstStart + static_cast<std::int64_t>(from + to) / 2 + window / 2;
        }
    }
    const std::int64_t cut = std::clamp<std::int64_t>(levelsOrigin_ + cutFrame * frameSize_, 0, length);

    // The noise floor stands still during speech, and so does the threshold.
    const float threshold = std::max(cfg_.minSpeechDB, noiseFloorDB_ + cfg_.marginDB);
    // The speech before the cut goes out as is (no trailing silence to trim:
    // the cut is inside the pause).
    std::int64_t lastVoicedEnd = levelsOrigin_;
    for (std::int64_t i = 0; i < cutFrame && i < frameCount; ++i) {
        if (levels_[static_cast<std::size_t>(i)] > threshold) lastVoicedEnd = levelsOrigin_ + (i + 1) * frameSize_;
    }
    events.emplace_back(Final{std::vector<float>(utterance_.begin(), utterance_.begin() + cut),
                              static_cast<std::size_t>(std::min(lastVoicedEnd, cut))});

    // The rest opens the next utterance at once: speech goes on.
    utterance_.erase(utterance_.begin(), utterance_.begin() + cut);
    levels_.erase(levels_.begin(), levels_.begin() + std::min(cutFrame, frameCount));
    levelsOrigin_ = 0;
    speechSamplesInUtterance_ = 0;
    silentFrames_ = 0;
    for (const float l : levels_) {
        if (l > threshold) {
            speechSamplesInUtterance_ += frameSize_;
            silentFrames_ = 0;
        } else {
            silentFrames_ += 1;
        }
    }
    lastPartialAt_ = static_cast<std::int64_t>(utterance_.size());
    speechSincePartial_ = true;
    events.emplace_back(Started{});
}

void UtteranceSegmenter::pushPreroll(std::span<const float> frame) {
    const std::size_t capacity = prerollSamples_;
    if (capacity == 0) return;
    if (frame.size() > capacity) frame = frame.last(capacity);

    const std::size_t tail = (prerollHead_ + prerollCount_) % capacity;
    const std::size_t firstRun = std::min(frame.size(), capacity - tail);
    std::copy_n(frame.begin(), firstRun, preroll_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(firstRun), frame.end(), preroll_.begin());

    prerollCount_ += frame.size();
    if (prerollCount_ > capacity) {
        prerollHead_ = (prerollHead_ + prerollCount_ - capacity) % capacity;
        prerollCount_ = capacity;
    }
}

}  // namespace orvanta
