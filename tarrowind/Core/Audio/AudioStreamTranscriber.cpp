/*
 * Runs a loop on the caller's thread that, while recording lasts, decodes the audio captured since
 * the last confirmed segment and sorts the resulting segments into confirmed and open ones.
 * Capture and decoding callbacks don't change state themselves; they post their updates to a
 * serial queue that runs on the shared worker pool. State changes go through assign, which holds
 * one recursive mutex and reports the old and new state to the optional callback. Clearing
 * isRecording ends the loop, but only after the pass in progress returns.
 */
#include "tarrowind/Core/Audio/AudioStreamTranscriber.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "pellomar/Utilities/Logging.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Tarrowind.hpp"
#include "tarrowind/Utilities/Extensions.hpp"
#include "tarrowind/Utilities/TextUtilities.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

using pellomar::Logging;

namespace {

// Characters (code points) of a UTF-8 text.
std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so a character counts once, by
    // its first byte: "é" is C3 A9 and counts as 1.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

// Runs posted work one item at a time, in posting order, on the shared pool.
class AudioStreamTranscriber::SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    // A post that finds a drain under way only adds its item. The drain clears draining_ under the
    // same lock in which it finds the queue empty, so an item is either seen by the running drain
    // or starts a new one.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
            if (draining_) return;
            draining_ = true;
        }
        // The posted task holds a shared reference, so the queue outlives its transcriber until
        // the drain is done.
        auto self = shared_from_this();
        if (!orvanta::platform::WorkerPool::shared().post([self] { self->drain(); })) {
            std::lock_guard lock(mutex_);
            draining_ = false;
        }
    }

private:
    void drain() {
        while (true) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    draining_ = false;
                    return;
                }
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            // Run without the lock, so that posting threads, the capture thread among them, don't
            // wait for the work, and the work itself may post.
            work();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    bool draining_ = false;
};

AudioStreamTranscriber::AudioStreamTranscriber(std::shared_ptr<TranscribeTask> transcribeTask,
                                               std::shared_ptr<AudioProcessing> audioProcessor,
                                               DecodingOptions decodingOptions, Options options)
    : transcribeTask_(std::move(transcribeTask)), audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)), options_(std::move(options)),
      queue_(std::make_shared<SerialQueue>()) {}

// Ownership by a shared_ptr is needed: weak_from_this yields an empty pointer otherwise, and the
// capture and progress callbacks would then do nothing.
std::shared_ptr<AudioStreamTranscriber> AudioStreamTranscriber::make(std::shared_ptr<TranscribeTask> transcribeTask,
                                                                     std::shared_ptr<AudioProcessing> audioProcessor,
                                                                     DecodingOptions decodingOptions, Options options) {
    return std::make_shared<AudioStreamTranscriber>(std::move(transcribeTask), std::move(audioProcessor),
                                                    std::move(decodingOptions), std::move(options));
}

// Runs the callback under the lock, on the thread that made the change, so changes are reported in
// order; the recursive mutex lets the callback call state() there. Even an assignment that leaves
// the state equal is reported.
template <typename Change>
void AudioStreamTranscriber::assign(Change&& change) {
    std::lock_guard lock(actor_);
    const State old = state_;
    std::forward<Change>(change)(state_);
    if (options_.stateChangeCallback) options_.stateChangeCallback(old, state_);
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
    std::lock_guard lock(actor_);
    return state_;
}

bool AudioStreamTranscriber::isRecording() const {
    std::lock_guard lock(actor_);
    return state_.isRecording;
}

// The permission is asked for without holding the lock, so this first test is only a shortcut; the
// test under the lock in startRecordingAndTranscribing decides between two simultaneous starts.
void AudioStreamTranscriber::startStreamTranscription() {
    if (isRecording()) return;
    const bool granted = options_.requestRecordPermission ? options_.requestRecordPermission()
                                                          : AudioProcessor::requestRecordPermission();
    if (!granted) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    startRecordingAndTranscribing();
}

void AudioStreamTranscriber::startRecordingAndTranscribing() {
    std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
    std::weak_ptr<SerialQueue> queue = queue_;
    // Recording shows as started only once the recorder runs: a stop that
    // comes meanwhile waits for the start, then stops the recorder too,
    // instead of leaving it running behind an ended transcription. Of two
    // starts that meet here, the second returns: one loop per recording.
    std::unique_lock turn(actor_);
    if (state_.isRecording) return;
    assign([](State& s) { s.isRecording = true; });
    try {
        // Weak references keep the recorder's callback from owning the transcriber, which itself
        // holds the recorder; a late capture then finds nothing to update.
        audioProcessor_->startRecordingLive(options_.inputDeviceID, [weak, queue](const std::vector<float>&) {
            // The capture thread only posts the refresh; it never waits on the transcriber.
            if (auto q = queue.lock()) {
                q->post([weak] {
                    if (auto self = weak.lock()) {
                        auto energy = self->audioProcessor_->relativeEnergy();
                        self->assign([&](State& s) { s.bufferEnergy = std::move(energy); });
                    }
                });
            }
        });
    } catch (...) {
        assign([](State& s) { s.isRecording = false; });
        throw;
    }
    // The loop must run without the lock: a stop from another thread needs it to clear the flag
    // that ends the loop.
    turn.unlock();
    Logging::info("Realtime transcription has started");
    while (isRecording()) {
        try {
            transcribeCurrentBuffer();
        } catch (...) {
            Logging::error("Error: " + localizedDescription(std::current_exception()));
            stopStreamTranscription();
            break;
        }
    }
}

void AudioStreamTranscriber::stopStreamTranscription() {
    assign([](State& s) { s.isRecording = false; });
    audioProcessor_->stopRecording();
    Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::sleepBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void AudioStreamTranscriber::transcribeCurrentBuffer() {
    // The count only: the recording grows for as long as it runs, and a copy
    // of it all every 100 ms would cost time under the recorder's lock and
    // memory without end. A pass copies what it decodes.
    const auto recorded = static_cast<std::int64_t>(audioProcessor_->audioSampleCount());
    const auto lastBufferSize = static_cast<std::int64_t>(state().lastBufferSize);
    const std::int64_t newSamples = recorded - lastBufferSize;
    const float newSeconds = static_cast<float>(newSamples) / static_cast<float>(Tarrowind::sampleRate);
    // Leaves lastBufferSize alone, so the audio passed over stays counted as new: after 0.6 s and
    // then another 0.6 s, newSeconds is 1.2 and the length test passes. Text already there isn't
    // replaced.
    auto waitForSpeech = [&] {
        assign([](State& s) {
            if (s.currentText.empty()) s.currentText = kWaitingText;
        });
        sleepBriefly();
    };
    if (newSeconds <= 1.0F) {
        waitForSpeech();
        return;
    }
    const bool voice = !options_.useVAD || AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(), newSeconds,
                                                                            options_.silenceThreshold);
    if (!voice) {
        Logging::debug("No voice detected, skipping transcribe");
        waitForSpeech();
        return;
    }
    // Set before decoding, so audio captured during the pass counts as new for the next one.
    assign([&](State& s) { s.lastBufferSize = static_cast<int>(recorded); });
    const TranscriptionResultRef result = transcribeAudioSamples(recorded);
    assign([](State& s) { s.currentText.clear(); });
    assign([](State& s) { s.unconfirmedText.clear(); });
    const std::vector<TranscriptionSegment> segments = result ? result->segments() : std::vector<TranscriptionSegment>{};
    const auto keep = static_cast<std::size_t>(std::max(options_.requiredSegmentsForConfirmation, 0));
    // With requiredSegmentsForConfirmation at 2, a pass of 5 segments confirms the first 3 and
    // keeps 2 open; a pass of 2 confirms none. Since the size exceeds keep, toConfirm has at least
    // one segment and back() is valid.
    if (segments.size() > keep) {
        const std::vector<TranscriptionSegment> toConfirm(segments.begin(), segments.end() - static_cast<std::ptrdiff_t>(keep));
        const std::vector<TranscriptionSegment> remaining(segments.end() - static_cast<std::ptrdiff_t>(keep), segments.end());
        // A batch ending no later than the last confirmed time isn't confirmed again; when the end
        // does advance, the next pass takes its clip start from there.
        if (toConfirm.back().end > state().lastConfirmedSegmentEndSeconds) {
            assign([&](State& s) { s.lastConfirmedSegmentEndSeconds = toConfirm.back().end; });
            const auto confirmed = state().confirmedSegments;
            const bool already =
                std::search(confirmed.begin(), confirmed.end(), toConfirm.begin(), toConfirm.end()) != confirmed.end();
            if (!already) {
                assign([&](State& s) { s.confirmedSegments.insert(s.confirmedSegments.end(), toConfirm.begin(), toConfirm.end()); });
            }
        }
        assign([&](State& s) { s.unconfirmedSegments = remaining; });
    } else {
        assign([&](State& s) { s.unconfirmedSegments = segments; });
    }
}

TranscriptionResultRef AudioStreamTranscriber::transcribeAudioSamples(std::int64_t recorded) {
    DecodingOptions options = decodingOptions_;
    options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
    // The pass decodes from its clip's start, where the task puts it: what
    // lies before, confirmed already, is neither copied nor held, and the
    // task keeps times on the recording's time line.
    const std::int64_t origin = std::clamp<std::int64_t>(prepareSeekClips(options, recorded).front().start, 0, recorded);
    const std::vector<float> samples =
        audioProcessor_->audioSamples(static_cast<std::size_t>(origin), static_cast<std::size_t>(recorded));
    std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
    std::weak_ptr<SerialQueue> queue = queue_;
    // The stop answer is returned at once and needs no lock, since it reads only settings that
    // stay fixed after construction. The state update does need the lock, so it is queued with its
    // own copy of the progress.
    return transcribeTask_->run(samples, origin, options, [weak, queue](const TranscriptionProgress& progress) -> std::optional<bool> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        if (auto q = queue.lock()) {
            q->post([weak, progress] {
                if (auto s = weak.lock()) s->onProgressCallback(progress);
            });
        }
        return self->shouldStopEarly(progress);
    });
}

std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress) const {
    const auto window = static_cast<std::size_t>(std::max(options_.compressionCheckWindow, 0));
    // With a window of 60, the test starts at 61 tokens and looks at the last 60 only.
    if (progress.tokens.size() > window && decodingOptions_.compressionRatioThreshold) {
        const std::vector<int> recent(progress.tokens.end() - static_cast<std::ptrdiff_t>(window), progress.tokens.end());
        if (TextUtilities::compressionRatio(recent) > *decodingOptions_.compressionRatioThreshold) return false;
    }
    if (progress.avgLogprob && decodingOptions_.logProbThreshold &&
        *progress.avgLogprob < *decodingOptions_.logProbThreshold) {
        return false;
    }
    return std::nullopt;
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
    std::lock_guard lock(actor_);
    const int fallbacks = static_cast<int>(progress.timings.totalDecodingFallbacks);
    // A text shorter than the current one is taken as a fresh start. With the fallback count
    // unchanged the old text is saved: "hello there" (11) followed by "so" (2) puts "hello there"
    // into unconfirmedText. If the count differs, the old text is dropped with a log line.
    if (characterCount(progress.text) < characterCount(state_.currentText)) {
        if (fallbacks == state_.currentFallbacks) {
            const std::string previous = state_.currentText;
            assign([&](State& s) { s.unconfirmedText.push_back(previous); });
        } else {
            Logging::info("Fallback occured: " + std::to_string(fallbacks));
        }
    }
    assign([&](State& s) { s.currentText = progress.text; });
    assign([&](State& s) { s.currentFallbacks = fallbacks; });
}

}  // namespace tarrowind
