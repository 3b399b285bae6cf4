/*
 * Records live audio into a growing store of 16 kHz mono samples and measures the energy of each
 * buffer. A capture source delivers device buffers, which are resampled if needed, zeroed while
 * input is suppressed, appended with their energies and then passed to the callback. controlMutex_
 * is held through a whole start, resume, pause or stop, and mutex_ only for short accesses to the
 * state. controlMutex_ is taken first, and mutex_ is released before a source is started, paused
 * or stopped, because buffer delivery takes it too.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "pellomar/Utilities/Logging.hpp"
#include "platform/Audio/Samples.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Tarrowind.hpp"
#include "tarrowind/Utilities/NumberText.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace audio = orvanta::platform::audio;
using pellomar::Logging;

namespace {

// Full scale 1.0 gives 0 dB, 0.1 gives -20 dB, and 0 gives minus infinity.
float decibels(float value) {
    return 20.0F * std::log10(value);
}

// Places the energy on a decibel scale where the reference is 0 and full scale is 1. With a
// reference of 0.001 (-60 dB) and an energy of 0.1 (-20 dB), the result is 40 / 60, about 0.67.
float relativeEnergyAgainst(std::span<const float> samples, float reference) {
    const float energy = rootMeanSquare(samples);
    const float relative = (decibels(energy) - decibels(reference)) / (0.0F - decibels(reference));
    // Tested before the clamp, which would pass NaN through. It arises from 0 / 0 when energy and
    // reference are both 1, and from an infinite reference.
    if (std::isnan(relative)) return 0;
    return std::clamp(relative, 0.0F, 1.0F);
}

}  // namespace

// One running capture: the device's source and the converter to 16 kHz mono,
// whose filter state runs from one buffer to the next.
struct AudioProcessor::Capture {
    std::unique_ptr<AudioCaptureSource> source;
    std::unique_ptr<FormatConverter> converter;
    // Output space for one converter pass, reused for each buffer.
    std::optional<PcmBuffer> scratch;
    // False while paused, although the capture is still held. Guarded by mutex_ once the capture
    // is stored in the processor.
    bool running = false;
};

AudioProcessor::AudioProcessor(std::shared_ptr<AudioCaptureBackend> backend) : backend_(std::move(backend)) {}

// The weak pointers to this object have expired by now, so a buffer that still arrives is dropped.
// The source is stopped before the capture is freed, because its callback holds a raw pointer to
// it.
AudioProcessor::~AudioProcessor() {
    std::unique_ptr<Capture> capture;
    {
        std::lock_guard lock(mutex_);
        capture = std::move(capture_);
    }
    if (capture) capture->source->stop();
}

std::shared_ptr<AudioCaptureBackend> AudioProcessor::backendOrShared() const {
    return backend_ ? backend_ : AudioCaptureBackend::shared();
}

float AudioProcessor::calculateAverageEnergy(std::span<const float> samples) {
    return rootMeanSquare(samples);
}

SampleEnergy AudioProcessor::calculateEnergy(std::span<const float> samples) {
    SampleEnergy energy;
    energy.avg = rootMeanSquare(samples);
    if (!samples.empty()) {
        // Starts at infinity so that the first sample replaces it; for samples 0.5 and -0.25, max
        // is 0.5 and min 0.25. Empty input skips this and reports zeros.
        energy.min = std::numeric_limits<float>::infinity();
        for (float s : samples) {
            energy.max = std::max(energy.max, std::fabs(s));
            energy.min = std::min(energy.min, std::fabs(s));
        }
    }
    return energy;
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> samples, std::optional<float> relativeTo) {
    // The floor keeps the logarithm finite. A reference of 0 would be minus infinity in decibels,
    // and an ordinary energy would then come out as NaN and be reported as 0.
    const float reference = relativeTo ? std::max(*relativeTo, 1e-8F) : 0.001F;
    return relativeEnergyAgainst(samples, reference);
}

// Takes each energy as 0.1 s of audio and looks at the entries that cover the last
// nextBufferInSeconds. No energies, or a duration that is not positive, gives false.
bool AudioProcessor::isVoiceDetected(const std::vector<float>& energies, float nextBufferInSeconds,
                                     float silenceThreshold) {
    const float windows = nextBufferInSeconds / 0.1F;
    // The cap keeps the conversion to an integer defined for huge durations, and NaN fails the
    // comparison and gives 0.
    const std::size_t n = windows > 0 ? static_cast<std::size_t>(std::min(windows, 1e9F)) : 0;
    const std::size_t take = std::min(n, energies.size());
    const auto window = std::span<const float>(energies).last(take);
    // Leaves out up to ten entries at the end of the window but keeps the first ten if there are
    // that many. A window of 5 is searched whole, 15 entries are cut to the first 10, and 30 to
    // the first 20.
    const std::size_t kept = std::min(window.size(), std::max<std::size_t>(window.size() >= 10 ? window.size() - 10 : 0, 10));
    for (std::size_t i = 0; i < kept; ++i) {
        if (window[i] > silenceThreshold) return true;
    }
    return false;
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> samples, std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples,
                                                                 std::int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
    return energyVoiceActivity(samples, chunkCount, frameLengthSamples, frameOverlapSamples, energyThreshold);
}

std::vector<IndexRange> AudioProcessor::calculateNonSilentChunks(std::span<const float> samples) {
    return EnergyVAD().calculateActiveChunks(samples);
}

bool AudioProcessor::requestRecordPermission(const std::shared_ptr<AudioCaptureBackend>& backend) {
    auto chosen = backend ? backend : AudioCaptureBackend::shared();
    if (!chosen) {
        Logging::error("Microphone access denied");
        return false;
    }
    return chosen->requestRecordPermission();
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices(const std::shared_ptr<AudioCaptureBackend>& backend) {
    auto chosen = backend ? backend : AudioCaptureBackend::shared();
    // The caller gets the same empty list as for a backend without input devices; only the log
    // line tells them apart.
    if (!chosen) {
        Logging::error("Error: Unable to get the number of audio devices.");
        return {};
    }
    return chosen->inputDevices();
}

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(mutex_);
    return audioSamples_;
}

std::size_t AudioProcessor::audioSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioSamples_.size();
}

// The indices count from the current start of the store, so a purge shifts them. An end past the
// store is clamped, and an empty or reversed range gives no samples.
std::vector<float> AudioProcessor::audioSamples(std::size_t from, std::size_t to) const {
    std::lock_guard lock(mutex_);
    to = std::min(to, audioSamples_.size());
    if (from >= to) return {};
    return {audioSamples_.begin() + static_cast<std::ptrdiff_t>(from), audioSamples_.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A negative count is treated as 0 and empties the store. The energies are not trimmed with the
// samples.
void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast) {
    std::lock_guard lock(mutex_);
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(keepingLast, 0));
    if (audioSamples_.size() > keep) {
        audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(mutex_);
    return audioEnergy_;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(mutex_);
    std::vector<float> out;
    out.reserve(audioEnergy_.size());
    for (const auto& entry : audioEnergy_) out.push_back(entry.rel);
    return out;
}

int AudioProcessor::relativeEnergyWindow() const {
    std::lock_guard lock(mutex_);
    return relativeEnergyWindow_;
}

void AudioProcessor::setRelativeEnergyWindow(int window) {
    std::lock_guard lock(mutex_);
    relativeEnergyWindow_ = window;
}

int AudioProcessor::minBufferLength() const {
    std::lock_guard lock(mutex_);
    return minBufferLength_;
}

// setupEngine() reads this when it creates a capture, so a running one keeps its buffer size. A
// value of 0 or less makes the next setup throw.
void AudioProcessor::setMinBufferLength(int frames) {
    std::lock_guard lock(mutex_);
    minBufferLength_ = frames;
}

std::optional<std::uint32_t> AudioProcessor::lastInputDevice() const {
    std::lock_guard lock(mutex_);
    return lastInputDevice_;
}

bool AudioProcessor::isRecording() const {
    std::lock_guard lock(mutex_);
    return capture_ && capture_->running;
}

bool AudioProcessor::isInputSuppressed() const {
    std::lock_guard lock(mutex_);
    return isInputSuppressed_;
}

void AudioProcessor::setInputSuppressed(bool suppressed) {
    std::lock_guard lock(mutex_);
    isInputSuppressed_ = suppressed;
}

// Samples are zeroed rather than removed, so the store keeps growing in step with the recording.
// Must be called without mutex_, which isInputSuppressed() locks.
void AudioProcessor::suppressInputIfNeeded(std::vector<float>& samples) const {
    if (isInputSuppressed()) std::fill(samples.begin(), samples.end(), 0.0F);
}

void AudioProcessor::processBuffer(const std::vector<float>& samples) {
    AudioEnergy entry;
    BufferCallback callback;
    std::size_t stored = 0;
    std::int64_t logEvery = 0;
    {
        std::lock_guard lock(mutex_);
        audioSamples_.insert(audioSamples_.end(), samples.begin(), samples.end());
        // The reference is the quietest average among at most 20 buffers before this one. With no
        // earlier buffer it stays infinite, which leads to NaN and so to a relative energy of 0
        // for the first buffer.
        float reference = std::numeric_limits<float>::infinity();
        const std::size_t window = std::min<std::size_t>(20, audioEnergy_.size());
        for (std::size_t i = audioEnergy_.size() - window; i < audioEnergy_.size(); ++i) {
            reference = std::min(reference, audioEnergy_[i].avg);
        }
        // After digital silence the floor of 1e-8 (-160 dB) applies: a buffer at 0.01 (-40 dB)
        // then gets 120 / 160 = 0.75.
        entry.rel = relativeEnergyAgainst(samples, std::max(reference, 1e-8F));
        const SampleEnergy energy = calculateEnergy(samples);
        entry.avg = energy.avg;
        entry.max = energy.max;
        entry.min = energy.min;
        audioEnergy_.push_back(entry);
        // Copied under the lock and called after it is released, so the callback may use the
        // accessors that lock mutex_. A callback replaced meanwhile can therefore still receive
        // this one buffer.
        callback = audioBufferCallback_;
        stored = audioSamples_.size();
        // With the default values this is 1600 * 20 = 32000, so a line is logged whenever the
        // store size is an exact multiple of 32000 samples, 2 s of audio. The cast comes first so
        // that the product is not computed as int.
        logEvery = static_cast<std::int64_t>(minBufferLength_) * relativeEnergyWindow_;
    }
    if (callback) callback(samples);
    if (logEvery > 0 && stored % static_cast<std::size_t>(logEvery) == 0) {
        Logging::debug("Current audio size: " + std::to_string(stored) + " samples, most recent buffer: " +
                       std::to_string(samples.size()) + " samples, most recent energy: (" + shortestText(entry.rel) + ", " +
                       shortestText(entry.avg) + ", " + shortestText(entry.max) + ", " + shortestText(entry.min) + ")");
    }
}

void AudioProcessor::handleCapturedBuffer(const std::weak_ptr<AudioProcessor>& weak, Capture& capture,
                                          const PcmBuffer& buffer) {
    // Keeps the processor alive until this buffer is finished; once it is gone, buffers are
    // dropped.
    auto self = weak.lock();
    if (!self) return;
    std::vector<float> samples;
    if (buffer.format().sampleRate == Tarrowind::sampleRate) {
        samples.resize(buffer.frameLength());
        audio::readChannel(buffer, 0, 0, samples);
    } else {
        // Each buffer is handed to the converter once; its filter keeps
        // what it still needs, so nothing is converted twice.
        const FormatConverter::InputBlock block = FormatConverter::once(buffer, FormatConverter::InputStatus::noDataNow);
        std::string error;
        FormatConverter::OutputStatus status;
        // One pass yields at most the 4096 frames of scratch, so a buffer that converts to 10000
        // frames needs at least three passes.
        do {
            status = capture.converter->convert(*capture.scratch, block, &error);
            const auto converted = capture.scratch->floatChannel(0);
            samples.insert(samples.end(), converted.begin(), converted.end());
        } while (status == FormatConverter::OutputStatus::haveData);
        // On an error the whole buffer is dropped, including what earlier passes converted.
        if (status == FormatConverter::OutputStatus::error) {
            Logging::error("Failed to resample buffer: " + error);
            return;
        }
    }
    // Suppression comes after the conversion, so the converter's filter still sees the real input
    // while the store, energies and callback get zeros.
    self->suppressInputIfNeeded(samples);
    self->processBuffer(samples);
}

// Builds a capture and starts it, but leaves storing it to the caller. Must be called without
// mutex_, which minBufferLength() locks and the first buffers need. Errors from the backend or
// from starting the source pass through unchanged.
std::unique_ptr<AudioProcessor::Capture> AudioProcessor::setupEngine(std::optional<std::uint32_t> inputDeviceID) {
    auto backend = backendOrShared();
    if (!backend) throw WhisperError::microphoneUnavailable("No audio capture backend is installed");
    auto capture = std::make_unique<Capture>();
    const int bufferFrames = minBufferLength();
    if (bufferFrames <= 0) throw WhisperError::audioProcessingFailed("Failed to create node format");
    capture->source = backend->makeSource(inputDeviceID, static_cast<std::uint32_t>(bufferFrames));
    const audio::PcmFormat nodeFormat = capture->source->inputFormat();
    if (!nodeFormat.isValid()) throw WhisperError::audioProcessingFailed("Failed to create node format");
    const auto desired = audio::PcmFormat::standard(Tarrowind::sampleRate, 1);
    try {
        capture->converter = std::make_unique<FormatConverter>(nodeFormat, desired);
    } catch (const std::exception&) {
        throw WhisperError::audioProcessingFailed("Failed to create audio converter");
    }
    // The converter and scratch must be ready before start(), because buffers may arrive at once.
    capture->scratch = PcmBuffer::make(desired, 4096);
    if (!capture->scratch) throw WhisperError::audioProcessingFailed("Failed to create desired format");
    // The raw pointer stays good when the unique_ptr is moved into capture_, as the object itself
    // does not move. The source must be stopped before the capture is freed.
    Capture* raw = capture.get();
    // Weak, so that a running capture does not keep its own processor alive. If no shared_ptr owns
    // the processor, this is empty and the buffers are dropped.
    std::weak_ptr<AudioProcessor> weak = weak_from_this();
    capture->source->start([weak, raw](const PcmBuffer& buffer) { handleCapturedBuffer(weak, *raw, buffer); });
    capture->running = true;
    return capture;
}

void AudioProcessor::startRecordingLive(std::optional<std::uint32_t> inputDeviceID, BufferCallback callback) {
    std::lock_guard control(controlMutex_);
    std::unique_ptr<Capture> previous;
    BufferCallback before;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(capture_);
        audioSamples_.clear();
        audioEnergy_.clear();
        // Stored before the capture starts, so its first buffers reach it too.
        before = std::exchange(audioBufferCallback_, std::move(callback));
    }
    // A capture still held would append to the same store: stop it first.
    if (previous) previous->source->stop();
    std::unique_ptr<Capture> capture;
    try {
        capture = setupEngine(inputDeviceID);
    } catch (...) {
        // Only the callback is put back after a failed start; the earlier capture is already
        // stopped and its samples are cleared.
        std::lock_guard lock(mutex_);
        audioBufferCallback_ = std::move(before);
        throw;
    }
    std::lock_guard lock(mutex_);
    capture_ = std::move(capture);
    lastInputDevice_ = inputDeviceID;
}

// A failed start is not thrown: the stream is returned already finished with the error.
std::shared_ptr<AudioSampleStream> AudioProcessor::startStreamingRecordingLive(std::optional<std::uint32_t> inputDeviceID) {
    auto stream = std::make_shared<AudioSampleStream>();
    std::weak_ptr<AudioProcessor> weak = weak_from_this();
    // Ending the stream also ends the recording. The inner scope frees mutex_ before
    // stopRecording(), which locks it again.
    stream->setTerminationHandler([weak] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard lock(self->mutex_);
                self->audioBufferCallback_ = nullptr;
            }
            self->stopRecording();
        }
    });
    // The stored callback holds the stream weakly; otherwise the processor would keep it alive
    // after the caller has dropped it.
    std::weak_ptr<AudioSampleStream> weakStream = stream;
    try {
        startRecordingLive(inputDeviceID, [weakStream](const std::vector<float>& samples) {
            if (auto s = weakStream.lock()) s->yield(samples);
        });
    } catch (...) {
        stream->finish(std::current_exception());
    }
    return stream;
}

void AudioProcessor::resumeRecordingLive(std::optional<std::uint32_t> inputDeviceID, BufferCallback callback) {
    std::lock_guard control(controlMutex_);
    std::optional<std::uint32_t> last;
    Capture* held = nullptr;
    BufferCallback before;
    // Worked out before the callback is moved away. An empty callback leaves the current one in
    // place.
    const bool replacing = static_cast<bool>(callback);
    {
        std::lock_guard lock(mutex_);
        last = lastInputDevice_;
        // The pointer may be used after mutex_ is released, because the methods that replace or
        // free capture_ during recording also need controlMutex_.
        held = capture_.get();
        // A new callback is in place before capture goes on.
        if (replacing) before = std::exchange(audioBufferCallback_, std::move(callback));
    }
    try {
        // Two absent ids compare equal, so a recording started without an id is resumed without
        // one. A capture that is already running is left alone.
        if (inputDeviceID == last) {
            if (held && !held->running) {
                std::weak_ptr<AudioProcessor> weak = weak_from_this();
                held->source->start([weak, held](const PcmBuffer& buffer) { handleCapturedBuffer(weak, *held, buffer); });
                std::lock_guard lock(mutex_);
                // Set only after start() has returned, so a start that throws leaves the capture
                // paused.
                held->running = true;
            }
        } else {
            std::unique_ptr<Capture> previous;
            {
                std::lock_guard lock(mutex_);
                previous = std::move(capture_);
            }
            // Two captures must never append to one store.
            if (previous) previous->source->stop();
            auto capture = setupEngine(inputDeviceID);
            std::lock_guard lock(mutex_);
            capture_ = std::move(capture);
        }
    } catch (...) {
        if (replacing) {
            std::lock_guard lock(mutex_);
            audioBufferCallback_ = std::move(before);
        }
        throw;
    }
}

// The capture stays held with its converter, so resuming on the same device goes on with the same
// filter state. Without a capture this does nothing.
void AudioProcessor::pauseRecording() {
    std::lock_guard control(controlMutex_);
    Capture* held = nullptr;
    {
        std::lock_guard lock(mutex_);
        held = capture_.get();
    }
    if (!held) return;
    held->source->pause();
    std::lock_guard lock(mutex_);
    held->running = false;
}

// Frees the capture but keeps samples, energies and callback, so the recording can still be read.
// A second call finds no capture and does nothing.
void AudioProcessor::stopRecording() {
    std::lock_guard control(controlMutex_);
    std::unique_ptr<Capture> capture;
    {
        std::lock_guard lock(mutex_);
        capture = std::move(capture_);
    }
    if (capture) capture->source->stop();
}

std::optional<MLMultiArray> AudioProcessor::padOrTrim(std::span<const float> samples, std::int64_t startAt,
                                                      std::int64_t toLength) {
    return padOrTrimAudio(samples, startAt, toLength, false);
}

}  // namespace tarrowind
