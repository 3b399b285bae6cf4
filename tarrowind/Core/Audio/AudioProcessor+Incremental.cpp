/*
 * Loads an audio file on a background thread and hands it out as chunks through a bounded queue.
 * The producer reads short pieces, collects their samples until more than one maximum chunk is
 * pending, lets the chunker cut them and queues the chunks that need no further audio. A queued
 * chunk takes a slot from the controller, and the consumer's completion signal gives it back so
 * that reading can go on. Bad arguments throw in the caller, while later failures end the stream
 * and are kept for error().
 */
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Audio/IncrementalLoadController.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace {

// Ends the producer without an error when the stream was stopped.
struct ProducerStopped {};

class IncrementalStream : public IncrementalChunkStream {
public:
    explicit IncrementalStream(int maxBufferedChunks)
        : controller_(std::make_shared<IncrementalLoadController>(maxBufferedChunks)) {}

    // The producer works on this object by reference, so it must be stopped and joined before the
    // members go. cancel() also wakes it from a wait for a slot; without that the join could block
    // for ever.
    ~IncrementalStream() override {
        cancel();
        if (producer_.joinable()) producer_.join();
    }

    // Chunks queued before the end are still handed out after it, even after cancel(); nullopt
    // comes only once the queue is empty and the stream has ended.
    std::optional<IncrementalFileChunk> next() override {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || ended_; });
        if (items_.empty()) return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Null while the stream runs as well as after a normal end, so the answer counts only once
    // next() has returned nullopt.
    std::exception_ptr error() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

    void cancel() override { finish(nullptr); }

    void start(std::function<void(IncrementalStream&, std::stop_token)> body) {
        producer_ = std::jthread([this, body = std::move(body)](std::stop_token stop) { body(*this, stop); });
    }

    void yield(IncrementalFileChunk chunk) {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        items_.push_back(std::move(chunk));
        ready_.notify_one();
    }

    // Ends the stream (normally when `error` is null) and releases a
    // producer waiting for a slot.
    void finish(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            // The first call decides the outcome: an error raised after cancel() is dropped here
            // and error() stays null.
            if (ended_) return;
            ended_ = true;
            error_ = std::move(error);
            ready_.notify_all();
        }
        // Stop is requested before the wait is released, so the woken producer finds it at its
        // next check() and does not read on.
        if (producer_.joinable()) producer_.request_stop();
        controller_->resumeWaitingProducers();
    }

    const std::shared_ptr<IncrementalLoadController>& controller() const { return controller_; }

private:
    std::shared_ptr<IncrementalLoadController> controller_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<IncrementalFileChunk> items_;
    bool ended_ = false;
    std::exception_ptr error_;
    std::jthread producer_;
};

// position and duration are seconds in the file, while pending, consumed and maxChunkLength count
// converted samples.
void produce(IncrementalStream& stream, std::stop_token stop, const std::filesystem::path& path,
             const ChannelMode& channelMode, double chunkDurationSeconds, std::int64_t maxChunkLength,
             const std::shared_ptr<const VoiceActivityDetector>& vad) {
    auto check = [&] {
        if (stop.stop_requested()) throw ProducerStopped{};
    };
    AudioProcessor::AudioFile file(path);
    const double rate = file.processingFormat().sampleRate;
    const double duration = static_cast<double>(file.length()) / rate;
    VADAudioChunker chunker(16000, vad);
    std::vector<float> pending;
    std::int64_t consumed = 0;
    double position = 0;
    const auto& controller = stream.controller();

    while (true) {
        check();
        // Reads until pending holds more than one maximum chunk. With maxChunkLength 480000 and
        // pieces of 160000 samples, three pieces give exactly 480000, which is not enough, so a
        // fourth brings it to 640000.
        while (static_cast<std::int64_t>(pending.size()) <= maxChunkLength && position < duration) {
            // At least one frame per read, so tiny durations still move on.
            const double end = std::min(duration, std::max(position + chunkDurationSeconds, position + 1.0 / rate));
            {
                auto buffer = AudioProcessor::loadAudio(file, channelMode, position, end, std::nullopt);
                const auto samples = AudioProcessor::convertBufferToArray(buffer, 1024);
                pending.insert(pending.end(), samples.begin(), samples.end());
            }
            position = end;
        }
        if (pending.empty()) return;

        const auto chunks = chunker.chunkAll(pending, maxChunkLength, std::nullopt);
        const bool atEnd = position >= duration;
        std::size_t settled = chunks.size();
        // Before the end of the file, a chunk is settled only if a full maxChunkLength of audio
        // follows its start. With 640000 samples pending and a maximum of 480000, a chunk at 0 is
        // handed out, but one at 400000 would need 880000 and is cut again after the next read.
        if (!atEnd) {
            settled = 0;
            while (settled < chunks.size() &&
                   chunks[settled].seekOffsetIndex + maxChunkLength <= static_cast<std::int64_t>(pending.size())) {
                ++settled;
            }
            // Always move on by one chunk at least.
            settled = std::max<std::size_t>(settled, std::min<std::size_t>(1, chunks.size()));
        }
        for (std::size_t i = 0; i < settled; ++i) {
            check();
            // finish() also ends this wait, so stop is checked again before the chunk is queued.
            controller->requestChunkSlot();
            check();
            // Held weakly, so a consumer may signal a chunk after the stream is gone; the signal
            // then does nothing.
            std::weak_ptr<IncrementalLoadController> weak = controller;
            stream.yield(IncrementalFileChunk{
                AudioChunk{chunks[i].seekOffsetIndex + consumed, chunks[i].audioSamples},
                [weak] {
                    if (auto c = weak.lock()) c->signalChunkConsumed();
                }});
        }
        // Without a settled chunk pending would never shrink, and the loop would repeat the same
        // cut for ever.
        if (atEnd || settled == 0) return;
        const auto& last = chunks[settled - 1];
        // Drops everything up to the end of the last chunk handed out, clamped so that erase stays
        // inside pending. If that chunk covers 0 to 400000 of 640000 samples, 240000 remain and
        // consumed grows by 400000, which keeps later offsets relative to the start of the load.
        const std::int64_t processedEnd =
            std::min(last.seekOffsetIndex + static_cast<std::int64_t>(last.audioSamples.size()),
                     static_cast<std::int64_t>(pending.size()));
        pending.erase(pending.begin(), pending.begin() + processedEnd);
        consumed += processedEnd;
    }
}

}  // namespace

std::shared_ptr<IncrementalChunkStream> AudioProcessor::loadFileIncrementally(
    const std::filesystem::path& fromPath, const ChannelMode& channelMode, double chunkDurationSeconds,
    int maxBufferedChunks, std::int64_t maxChunkLength, std::shared_ptr<const VoiceActivityDetector> vad) {
    if (!std::isfinite(chunkDurationSeconds) || !(chunkDurationSeconds > 0)) {
        throw WhisperError::loadAudioFailed("Incremental chunk duration must be greater than 0");
    }
    if (maxBufferedChunks < 1) {
        throw WhisperError::loadAudioFailed("Incremental chunk buffer size must be greater than 0");
    }
    // With the error code overload, a path that cannot be examined is reported as not found
    // instead of throwing a filesystem error.
    std::error_code missing;
    if (!std::filesystem::exists(fromPath, missing)) {
        throw WhisperError::loadAudioFailed("Audio file not found at path: " + fromPath.string());
    }
    if (maxChunkLength < 1) {
        throw WhisperError::loadAudioFailed("Incremental chunk length must be greater than 0");
    }
    if (!vad) vad = std::make_shared<EnergyVAD>();
    auto stream = std::make_shared<IncrementalStream>(maxBufferedChunks);
    // The settings are captured by value because the thread outlives this call. The stream comes
    // in by reference: a shared pointer held by its own thread would keep it alive after the
    // caller drops it.
    stream->start([fromPath, channelMode, chunkDurationSeconds, maxChunkLength, vad](IncrementalStream& s,
                                                                                    std::stop_token stop) {
        try {
            produce(s, stop, fromPath, channelMode, chunkDurationSeconds, maxChunkLength, vad);
            s.finish(nullptr);
        } catch (const ProducerStopped&) {
            // A requested stop is a normal end, so it is neither logged nor recorded as an error.
            s.finish(nullptr);
        } catch (...) {
            auto error = std::current_exception();
            pellomar::Logging::error("Error loading audio file incrementally: " + localizedDescription(error));
            s.finish(error);
        }
    });
    return stream;
}

}  // namespace tarrowind
