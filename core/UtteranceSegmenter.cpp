#include "core/UtteranceSegmenter.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace orvanta {
namespace {

// Trailing silence left on a finished utterance, whatever the configuration.
constexpr std::int64_t kKeepTrailingMs = 200;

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
            events.emplace_back(Started{});
        }
        return;
    }

    utterance_.insert(utterance_.end(), frame.begin(), frame.end());
    if (voiced) {
        silentFrames_ = 0;
        speechSamplesInUtterance_ += frameSize_;
    } else {
        silentFrames_ += 1;
    }

    const auto length = static_cast<std::int64_t>(utterance_.size());
    if (silentFrames_ >= silenceEndFrames_ || length >= maxSamples_) {
        finish(events);
        return;
    }
    if (length - lastPartialAt_ >= partialEverySamples_) {
        lastPartialAt_ = length;
        events.emplace_back(Partial{utterance_});
    }
}

void UtteranceSegmenter::finish(std::vector<Event>& events) {
    if (speechSamplesInUtterance_ >= minSamples_) {
        const auto length = static_cast<std::int64_t>(utterance_.size());
        const std::int64_t trailing = silentFrames_ * frameSize_;
        const std::int64_t excess = std::max<std::int64_t>(0, trailing - keepTrailingSamples_);
        const std::int64_t n = std::clamp<std::int64_t>(std::max(length - excess, minSamples_), 0, length);
        events.emplace_back(Final{std::vector<float>(utterance_.begin(), utterance_.begin() + n)});
    }
    // Below the minimum the utterance was noise and is dropped. The noise
    // floor and the partial mark stay as they are.
    inSpeech_ = false;
    utterance_.clear();
    speechSamplesInUtterance_ = 0;
    speechFrames_ = 0;
    silentFrames_ = 0;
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
