/*
 * Moves audio through two overlapping queues: samples, resampled where needed, enter audioQueue_,
 * whole blocks of them become normalised mel frames in melQueue_, and emitNextChunk loads one mel
 * window and its mask slice into the input object. Methods ending in Unlocked expect the caller to
 * hold lock_, which is not recursive. The resampler's tail must reach audioQueue_ ahead of
 * whatever follows it in the stream, so model-rate audio, file audio, closing silence and
 * snapshots flush it first. Queues, running mean and mask position describe one point in the
 * stream, so snapshots and rollbacks carry them together.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include "nimbrel/Shared/StreamResampler.hpp"

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/Samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace nimbrel {

namespace audio = orvanta::platform::audio;

namespace {

// Largest audio block (and flush) in samples: over 17 minutes at 16 kHz, far
// beyond any real chunk, and small enough that the queues stay allocatable.
constexpr std::int64_t kMaxBlockSamples = std::int64_t{1} << 24;

// Silence that ends a stream: it completes the last real frame's window,
// supplies the right mel context and pushes the model's convDelay frames of
// delay out. When the mel windows reach past their chunk (a positive right
// context), the chunk holding the last delayed frame also needs mel frames of
// the next audio block, which rounding to whole blocks alone does not bring:
// whole blocks of silence are added for it, or those frames would be dropped.
std::int64_t flushSamples(const LSEENDMetadata& m) {
    // With hopLength 160, contextSize 7, convDelay 9, subsampling 10, chunkSize 10 and an FFT of
    // 512, base is 160 * (7 + 90) + 256 = 15776 samples. The right context is then 7 - 10 + 1 = -2
    // and adds no block; with contextSize 12 it is 3, which rounds up to one block of 100 frames,
    // or 16000 samples.
    const std::int64_t base = m.hopLength * (m.contextSize + m.convDelay * m.subsampling) + m.nFFT() / 2;
    const std::int64_t rightContext = m.contextSize - m.subsampling + 1;
    const std::int64_t chunkFrames = m.subsampling * m.chunkSize;
    const std::int64_t extraBlocks = rightContext > 0 ? (rightContext + chunkFrames - 1) / chunkFrames : 0;
    return base + extraBlocks * m.hopLength * chunkFrames;
}

[[noreturn]] void unusable(const std::string& detail) {
    throw LSEENDError(LSEENDError::InitializationFailed{"Invalid LS-EEND metadata: " + detail});
}

// The front end's own requirements on top of the metadata's range checks,
// all before the first allocation.
const LSEENDMetadata& checkedGeometry(const LSEENDMetadata& m) {
    m.validate();
    const std::int64_t nFFT = m.nFFT();
    // The audio queue's right context is nFFT / 2 - hopLength, which a larger hop would make
    // negative.
    if (m.hopLength > nFFT / 2) {
        unusable("hopLength " + std::to_string(m.hopLength) + " exceeds half the FFT size " + std::to_string(nFFT));
    }
    // A mel window spans subsampling * chunkSize + 2 * contextSize + 1 - subsampling frames, so it
    // covers its own chunk only if 2 * contextSize + 1 reaches subsampling.
    if (2 * m.contextSize + 1 < m.subsampling) {
        unusable("contextSize " + std::to_string(m.contextSize) + " leaves the mel windows shorter than a chunk");
    }
    // validate() has bounded each factor by now, so these 64-bit products cannot overflow.
    const std::int64_t block = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t flush = flushSamples(m);
    if (block > kMaxBlockSamples || flush > kMaxBlockSamples) {
        unusable("audio chunks of " + std::to_string(block) + " samples are too large");
    }
    return m;
}

}  // namespace


// metadata_ is declared first in the class, so checkedGeometry runs before the other members are
// sized from the same numbers.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom)
    : metadata_(checkedGeometry(metadata)),
      melSpectrogram_(static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels), static_cast<int>(metadata.nFFT()),
                      static_cast<int>(metadata.hopLength), static_cast<int>(metadata.winLength), 0.0f, 1, 1e-10f,
                      AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(AudioConverter::withSampleRate(static_cast<double>(metadata.sampleRate))),
      resampler_(std::make_unique<StreamResampler>(static_cast<double>(metadata.sampleRate))),
      melQueue_(metadata.subsampling * metadata.chunkSize, metadata.contextSize, metadata.contextSize - metadata.subsampling + 1,
                metadata.nMels),
      audioQueue_(metadata.hopLength * metadata.subsampling * metadata.chunkSize, metadata.nFFT() / 2,
                  metadata.nFFT() / 2 - metadata.hopLength, 1),
      cmnMean_(static_cast<std::size_t>(metadata.nMels), 0.0f),
      flushSampleCount_(flushSamples(metadata)),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {
    // The mask is convDelay zeros followed by chunkSize ones. A window of chunkSize entries slides
    // over it once and then stays on the ones.
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.insert(decoderMask_.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0f);
    // maskEndBeforeLastChunk_ is not restored, so unreadLastChunk returns false until this object
    // has emitted a chunk itself.
    if (restoringFrom) {
        melQueue_ = restoringFrom->melQueue;
        audioQueue_ = restoringFrom->audioQueue;
        cmnMean_ = restoringFrom->cmnMean;
        cmnCount_ = restoringFrom->cmnCount;
        decoderMaskEnd_ = restoringFrom->decoderMaskEnd;
        input_ = std::make_unique<LSEENDInput>(metadata_, restoringFrom->state);
    } else {
        input_ = std::make_unique<LSEENDInput>(metadata_);
    }
}

// Defined here because the header only forward-declares StreamResampler, and unique_ptr needs the
// complete type to delete it.
LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    if (!sampleRate || *sampleRate == static_cast<double>(metadata_.sampleRate)) {
        // Audio already at the model rate continues after whatever the resampler still holds.
        if (!samples.empty()) {
            flushResamplerUnlocked();
            audioQueue_.append(samples);
        }
    } else if (!samples.empty()) {
        resampled_.clear();
        // Nothing reaches audioQueue_ until convert has returned, so a failure leaves the queue as
        // it was.
        try {
            resampler_->convert(samples, *sampleRate, resampled_);
        } catch (...) {
            resampled_.clear();
            throw;
        }
        audioQueue_.append(resampled_);
    }
    // This also runs for an empty span, so a call without samples can still turn queued audio into
    // mel frames.
    if (eagerPreprocessing) processAudioQueueUnlocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& path) {
    // Reading and converting happen before the lock is taken, so other calls are not held up by a
    // long file. appendConverted locks for itself; holding lock_ here would deadlock.
    const std::vector<float> samples = converter_.resampleAudioFile(path);
    appendConverted(samples);
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::appendConverted(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    flushResamplerUnlocked();
    audioQueue_.append(samples);
    processAudioQueueUnlocked();
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    // The resampler's tail is real audio: it goes in before the silence.
    flushResamplerUnlocked();
    audioQueue_.append(flushSampleCount_, 0.0f);
    const std::int64_t chunk = audioQueue_.chunkFloats;
    // Only the audio beyond the context has to fill whole chunks. With a chunk of 16000 and 35000
    // samples beyond the context, r is 3000 and 13000 zeros follow; when r is 0 the outer modulo
    // appends nothing instead of a full extra chunk.
    const std::int64_t beyond = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats);
    const std::int64_t r = beyond % chunk;
    audioQueue_.append((chunk - r) % chunk, 0.0f);
    if (flush) processAudioQueueUnlocked();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    // Audio queued without eager preprocessing becomes mel frames here, before the queue is asked
    // for a window.
    processAudioQueueUnlocked();
    const auto window = melQueue_.popNextChunk();
    if (!window) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // With convDelay 9 and chunkSize 10 the mask has 19 entries. The first chunk takes entries 0
    // to 9 and has 19 - 10 = 9 warm-up frames; the second stops at 19, takes entries 9 to 18, all
    // ones, and has none. Later chunks repeat that last slice.
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    maskEndBeforeLastChunk_ = decoderMaskEnd_;
    decoderMaskEnd_ = end;
    const std::int64_t start = end - chunkFrames_;
    const std::int64_t warmup = std::min(chunkFrames_, maskCount - end);
    input_->loadInputs(*window, std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start),
                                                                             static_cast<std::size_t>(chunkFrames_)),
                       warmup);
    return input_.get();
}

bool LSEENDFeatureProvider::unreadLastChunk() {
    std::lock_guard guard(lock_);
    // A head smaller than one chunk means the samples to step back over are no longer in the
    // queue. Clearing the saved mask end below limits the undo to one chunk. The running mean
    // needs no undo, since the mel frames stay in the queue already normalised.
    if (!maskEndBeforeLastChunk_ || melQueue_.head < melQueue_.chunkFloats) return false;
    melQueue_.head -= melQueue_.chunkFloats;
    decoderMaskEnd_ = *maskEndBeforeLastChunk_;
    maskEndBeforeLastChunk_.reset();
    return true;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() {
    std::lock_guard guard(lock_);
    LSEENDState state = input_->state().copy();
    // The flush appends to audioQueue_, so it has to come before the queue is copied into the
    // snapshot.
    flushResamplerUnlocked();
    return Snapshot{std::move(state), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(const Snapshot& to, bool keepingState) {
    std::lock_guard guard(lock_);
    maskEndBeforeLastChunk_.reset();
    if (!keepingState) input_->setState(to.state);
    melQueue_ = to.melQueue;
    audioQueue_ = to.audioQueue;
    cmnMean_ = to.cmnMean;
    cmnCount_ = to.cmnCount;
    decoderMaskEnd_ = to.decoderMaskEnd;
    // The snapshot's audio queue already includes the resampler's tail from that moment, so
    // whatever the resampler holds now came later and is dropped.
    resampler_->reset();
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    maskEndBeforeLastChunk_.reset();
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_->resetState();
    resampler_->reset();
}

// decoderMaskEnd_ stays as well: once the warm-up has passed, the first chunk after the restart
// discards no frames.
void LSEENDFeatureProvider::restartKeepingState() {
    std::lock_guard guard(lock_);
    maskEndBeforeLastChunk_.reset();
    melQueue_.reset();
    audioQueue_.reset();
    resampler_->reset();
}

// Returns by value, because a reference would be read after the lock is released.
std::vector<float> LSEENDFeatureProvider::cmnMean() const {
    std::lock_guard guard(lock_);
    return cmnMean_;
}
std::int64_t LSEENDFeatureProvider::cmnCount() const {
    std::lock_guard guard(lock_);
    return cmnCount_;
}
std::int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
    std::lock_guard guard(lock_);
    return decoderMaskEnd_;
}
StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard guard(lock_);
    return melQueue_;
}
StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard guard(lock_);
    return audioQueue_;
}

// Ends the resampler's current run and queues its tail. resampled_ is shared scratch, so it is
// cleared before use.
void LSEENDFeatureProvider::flushResamplerUnlocked() {
    if (!resampler_->active()) return;
    resampled_.clear();
    resampler_->finish(resampled_);
    audioQueue_.append(resampled_);
}

void LSEENDFeatureProvider::processAudioQueueUnlocked() {
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    // The slice already carries its overlap from the queue, hence the prePadded mode.
    auto result = melSpectrogram_.computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const std::size_t bands = static_cast<std::size_t>(nMels_);
    const std::size_t frames = static_cast<std::size_t>(std::max(0, result.melLength));
    float* mel = result.mel.data();
    // The factor is 1 / ln 10, which converts natural logarithms to base 10.
    for (std::size_t i = 0; i < frames * bands; ++i) mel[i] *= log10Scale_;
    // Running mean over every frame since the reset, the current one included.
    for (std::size_t f = 0; f < frames; ++f) {
        // The mean is updated before it is subtracted, so the first frame of a stream becomes all
        // zeros. For band values 2 and then 4, the mean goes 2, 3 and the outputs are 0 and 1.
        // Frames must therefore pass through once and in order.
        ++cmnCount_;
        const float weight = 1.0f / static_cast<float>(cmnCount_);
        float* frame = mel + f * bands;
        for (std::size_t b = 0; b < bands; ++b) {
            cmnMean_[b] = cmnMean_[b] + weight * (frame[b] - cmnMean_[b]);
            frame[b] -= cmnMean_[b];
        }
    }
    melQueue_.append(std::span<const float>(mel, frames * bands));
}

}  // namespace nimbrel
