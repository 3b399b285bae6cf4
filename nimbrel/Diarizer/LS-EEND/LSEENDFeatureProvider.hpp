#pragma once

#include "nimbrel/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDState.hpp"
#include "nimbrel/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel {

class StreamResampler;

// Turns a stream of samples into ready LS-EEND model inputs, one chunk at a
// time: resampling to the model rate, overlapping audio blocks, log10-mel
// frames with a running mean removed, overlapping mel windows and the
// decoder-mask slice of each chunk. It owns the model's recurrent state (in
// its input), flushes the stream with silence, and snapshots and rolls back
// everything it holds. Every public operation takes its one lock.
class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;  // a deep copy
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // Metadata the front end cannot work with (or whose audio blocks would
    // be unreasonably large) throws LSEENDError initializationFailed before
    // anything is allocated. With a snapshot, its state tensors are used as
    // they are.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);
    ~LSEENDFeatureProvider();
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // Chunks that can be emitted from mel frames already computed.
    std::int64_t readyChunks() const;

    // Appends samples; with a source rate other than the model's they are
    // resampled by a stream resampler whose filter carries over between
    // calls, so a stream cut into any blocks gives the same samples. With
    // `eagerPreprocessing` the new audio becomes mel frames at once.
    // Resampling errors pass through and append nothing.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // Reads and converts a whole file (errors pass through), appends it and
    // turns it into mel frames; returns the samples appended.
    std::int64_t enqueueAudioFile(const std::filesystem::path& path);
    // Appends the silence that completes the last real frame's window and
    // pushes the model's delay out, then rounds the audio up to whole chunks;
    // with `flush` they become mel frames at once.
    void drainRightContextWithSilence(bool flush);
    // The next ready input, or null. The object is this provider's own: valid
    // until the next call, which the caller makes only after running it.
    LSEENDInput* emitNextChunk();
    // Puts the chunk last emitted back (for a model call that failed, which
    // left the state as it was), so the next emitNextChunk gives it again.
    // False when the queue has dropped it since.
    bool unreadLastChunk();

    // A deep copy of everything the stream holds. Audio still inside the
    // resampler is moved into the audio queue first so the copy holds it.
    Snapshot takeSnapshot();
    // Unless `keepingState`, the input takes the snapshot's state tensors
    // themselves (a snapshot serves one such rollback).
    void rollback(const Snapshot& to, bool keepingState);
    // A new stream with the same model.
    void reset();
    // A new stream that goes on from the current state: the queues go back
    // to their leading zeros (the flush silence still in them belongs to no
    // stream), the recurrent state and the running mean stay.
    void restartKeepingState();

    const AudioConverter& converter() const noexcept { return converter_; }
    std::int64_t flushSampleCount() const noexcept { return flushSampleCount_; }
    std::int64_t chunkFrames() const noexcept { return chunkFrames_; }
    std::int64_t nMels() const noexcept { return nMels_; }
    const std::vector<float>& decoderMask() const noexcept { return decoderMask_; }
    // Copies of the stream state, for callers that check it.
    std::vector<float> cmnMean() const;
    std::int64_t cmnCount() const;
    std::int64_t decoderMaskEnd() const;
    StreamingChunkQueue melQueue() const;
    StreamingChunkQueue audioQueue() const;

    // Appends already-converted samples and turns them into mel frames, under
    // the lock (the file form of a whole-recording run).
    void appendConverted(std::span<const float> samples);

private:
    void processAudioQueueUnlocked();
    void flushResamplerUnlocked();

    static constexpr float log10Scale_ = 0.43429446f;
    const LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    std::unique_ptr<StreamResampler> resampler_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    std::optional<std::int64_t> maskEndBeforeLastChunk_;
    mutable std::mutex lock_;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_ = 0;
    std::int64_t chunkFrames_ = 0;
    std::int64_t nMels_ = 0;
    std::vector<float> resampled_;  // scratch of the resampler's output
};

}  // namespace nimbrel
