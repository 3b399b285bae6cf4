/*
 * Turns a stream of audio into text with token times and debounced end-of-utterance events.
 * Incoming buffers are converted and appended to one sample buffer, and a loop cuts overlapping
 * chunks from it; each chunk goes through mel features, the encoder with its caches, and the RNNT
 * decoder, and the results are added to the running transcript. Models must be loaded before a
 * whole chunk is processed. finish() closes an utterance but lets the stream run on, while reset()
 * starts a new stream. Public calls that touch stream state take mutex_, and the private helpers
 * expect it to be held.
 */
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelFiles.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

constexpr int kSampleRate = 16000;
constexpr std::string_view kFusedFile = "decoder_joint_decision_fused.mlmodelc";
// Shapes of the two encoder caches that are the same for every chunk size; only the pre-cache
// length varies with it. They feed the encoder's cache inputs, so they have to agree with the
// model.
const std::vector<std::int64_t> kChannelShape{17, 1, 70, 512};
const std::vector<std::int64_t> kTimeShape{17, 1, 512, 8};

// Lets the caller decide what a missing output means: a missing cache output keeps the previous
// cache, while a missing encoded_output fails the chunk.
std::optional<ml::MLMultiArray> outputArray(const ml::MLDictionaryFeatureProvider& output, const std::string& name) {
    const auto* value = output.find(name);
    if (!value) return std::nullopt;
    return value->multiArrayValue();
}

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(MLModelConfiguration configuration, StreamingChunkSize chunkSize, int eouDebounceMs,
                                               bool debugFeatures)
    : melProcessor_(kSampleRate, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive, false),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(parameters(chunkSize_).durationMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(parameters(chunkSize_).durationMs) + "ms)";
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

// Works out the model folder for the chosen chunk size and hands ModelHub a callback that loads
// from it. A configuration passed here replaces the stored one and stays in force for later loads,
// even if this load fails.
void StreamingEouAsrManager::loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        // The lock covers just this assignment. loadModelsFrom takes mutex_ itself, and other
        // calls need not wait while files are fetched.
        std::lock_guard lock(mutex_);
        configuration_ = *configuration;
    }
    const auto base = baseDirectory ? *baseDirectory : MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
    const auto modelRepo = repo(chunkSize_);
    const auto folder = base / std::string(RepoInfo::folderName(modelRepo));
    const std::function<bool()> load = [&] {
        loadModelsFrom(folder);
        return true;
    };
    ModelHub::loadWithRecovery<bool>(modelRepo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                                     DownloadConfig::defaultConfig(), progressHandler, load);
}

// Builds the encoder context of a stream that has heard nothing, for both loading and resetting.
// The pre-cache length follows the chunk size: 16 for ms160 and 9 for ms320.
StreamingEouAsrManager::Caches StreamingEouAsrManager::makeInitialCaches() const {
    auto preCache = EncoderCacheManager::createZeroArray({1, 128, parameters(chunkSize_).preCacheSize}, ml::MLMultiArrayDataType::float32);
    auto initial = EncoderCacheManager::createInitialCaches({kChannelShape, kTimeShape, {1}});
    return Caches{std::move(preCache), std::move(initial.channel), std::move(initial.time), std::move(initial.len)};
}

void StreamingEouAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading models from " + folder.string() + "...");
    namespace names = ModelNames::ParakeetEOU;
    StreamingModelFiles::requireAll(folder, {std::string(names::encoderFile), std::string(names::decoderFile),
                                             std::string(names::jointFile), std::string(names::vocab)});
    // Everything is built aside and committed at the end: a failed load
    // leaves the recogniser exactly as it was (unloaded, or whole with the
    // previous folder's set), never a mix of two folders.
    auto encoder = MLModel::load(folder / std::string(names::encoderFile), configuration_);
    auto decoder = MLModel::load(folder / std::string(names::decoderFile), configuration_);
    auto joint = MLModel::load(folder / std::string(names::jointFile), configuration_);
    Tokenizer tokenizer(folder / std::string(names::vocab));

    std::optional<MLModel> fused;
    // The fused model is opt-in, and the variable must be exactly "1". Its file is not among the
    // required ones, so its absence only logs a warning and the separate decoder and joint are
    // used.
    const char* fusedSwitch = std::getenv("NIMB_EOU_FUSED");
    if (fusedSwitch && std::string_view(fusedSwitch) == "1") {
        const auto fusedPath = folder / std::string(kFusedFile);
        std::error_code ec;
        if (std::filesystem::exists(fusedPath, ec)) {
            fused = MLModel::load(fusedPath, configuration_);
            logger_.info("NIMB_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("NIMB_EOU_FUSED=1 set but " + std::string(kFusedFile) + " not found in " + folder.string() +
                            "; using reference decoder+joint path");
        }
    }
    // Has to come before the commit below, which moves decoder and joint into their members.
    RnntDecoder rnnt(decoder, joint, std::move(fused));
    auto caches = makeInitialCaches();

    streamingEncoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    tokenizer_.emplace(std::move(tokenizer));
    // Token ids gathered before a reload are kept, so the text is rebuilt from them with the new
    // tokenizer.
    accumulatedText_.clear();
    accumulatedText_.append(accumulatedTokenIds_, *tokenizer_);
    rnntDecoder_.emplace(std::move(rnnt));
    caches_ = std::move(caches);
    // Buffered audio is dropped but consumedSamples_ is not reset. The next chunk would therefore
    // start exactly one shift after the last one and look like its continuation, so the stored mel
    // has to be forgotten too, or frames of the dropped audio would be reused.
    audioBuffer_.clear();
    forgetChunkMel();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) { setPartialCallback(std::move(callback)); }

std::vector<int> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<int> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

// Expects mutex_ to be held, since both the locking getter and the chunk code call it. Without a
// tokenizer the text is empty.
std::string StreamingEouAsrManager::decodedText() const {
    return tokenizer_ ? accumulatedText_.text() : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return decodedText();
}

// Only converts and buffers; nothing is decoded until process(), processBufferedAudio() or
// finish() runs.
void StreamingEouAsrManager::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// The returned string is always empty. Text reaches the caller through the partial callback,
// getPartialTranscript() or finish().
std::string StreamingEouAsrManager::process(const orvanta::platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    runChunkLoop();
    return "";
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    runChunkLoop();
}

// Decodes whole chunks while enough samples remain, moving on by the shift rather than the chunk
// length. With ms160 and 5000 samples buffered, chunks start at 0 and 1280; then 2440 samples
// remain, less than the 2560 needed, and stay for the next call.
void StreamingEouAsrManager::runChunkLoop() {
    const auto& p = parameters(chunkSize_);
    const auto chunk = static_cast<std::size_t>(p.chunkSamples);
    // One erase per call rather than per chunk; a failing chunk still leaves
    // itself and everything after it buffered.
    std::size_t consumed = 0;
    try {
        while (audioBuffer_.size() - consumed >= chunk) {
            // The start position is counted from the beginning of the stream, not of the buffer,
            // so chunkMel can tell how far this chunk lies from the previous one.
            processChunkAndDecode(std::span<const float>(audioBuffer_).subspan(consumed, chunk),
                                  consumedSamples_ + static_cast<long long>(consumed), false);
            consumed += std::min<std::size_t>(static_cast<std::size_t>(p.shiftSamples), audioBuffer_.size() - consumed);
        }
    } catch (...) {
        // Chunks that did succeed are still removed and counted before the error goes on, so a
        // retry starts at the failed chunk and decodes nothing twice.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
        consumedSamples_ += static_cast<long long>(consumed);
        throw;
    }
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumedSamples_ += static_cast<long long>(consumed);
}

// Flushes what is buffered, returns the utterance's text and clears the transcript. Encoder
// caches, decoder state and the chunk counters are left alone, so later audio continues the same
// stream and its token times keep rising. With audio buffered but no models loaded it throws
// NotInitialized.
std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // Whole chunks go through the normal loop (with its overlap); only the
    // remainder is padded, so nothing buffered is dropped.
    runChunkLoop();
    // A chunk decodes only its first shift of audio, so the padded remainder
    // advances by shifts too; one padded chunk would drop what lies past it.
    const auto& p = parameters(chunkSize_);
    std::vector<float> padded(static_cast<std::size_t>(p.chunkSamples));
    // With 2440 samples left and ms160, the first pass decodes all 2440 plus zeros and drops 1280.
    // The second decodes the last 1160 plus zeros and empties the buffer.
    while (!audioBuffer_.empty()) {
        const std::size_t taken = std::min(padded.size(), audioBuffer_.size());
        // The same vector serves every pass, so the fill also wipes samples left over from the
        // pass before.
        std::fill(std::copy_n(audioBuffer_.begin(), taken, padded.begin()), padded.end(), 0.0f);
        processChunkAndDecode(padded, consumedSamples_, true);
        const std::size_t shift = std::min(static_cast<std::size_t>(p.shiftSamples), audioBuffer_.size());
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(shift));
        consumedSamples_ += static_cast<long long>(shift);
    }
    // The utterance is closed: the stream that goes on may confirm its own
    // end of utterance, or it never could before a reset.
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    if (!tokenizer_) return "";
    auto text = decodedText();
    accumulatedTokenIds_.clear();
    accumulatedText_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    // Checked before the cast below, as converting a negative, infinite or NaN value to size_t is
    // undefined. Half a second appends 8000 zeros, which wait in the buffer until the next
    // processing call.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600)
        throw std::invalid_argument("injectSilence: the duration must be between 0 and 3600 seconds");
    std::lock_guard lock(mutex_);
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
}

// Places chunk-relative frames on the stream's time line. With ms320, chunk index 3 has base frame
// 12, so a token at frame 1 with 80 ms frames lands at (12 + 1) * 80 = 1040 ms.
std::vector<int> StreamingEouAsrManager::computeTokenTimestampsMs(int baseFrame, std::span<const int> tokenFrames, int frameDurationMs) {
    std::vector<int> times;
    times.reserve(tokenFrames.size());
    for (int frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

// Computes the mel features of one chunk as a [1, bins, frames] array, copying frames that the
// previous overlapping chunk already computed. Only frames untouched by either chunk's edges are
// copied, so the result should match a full computation. With hop 160, window 400 and FFT 512, a
// chunk of 2560 samples gives (2560 + 512 - 400) / 160 + 1 = 17 frames.
StreamingEouAsrManager::MLMultiArray StreamingEouAsrManager::chunkMel(std::span<const float> chunk, long long startSample, bool padded) {
    const long long count = static_cast<long long>(chunk.size());
    const long long hop = melProcessor_.hopLength();
    const long long pad = melProcessor_.nFFT() / 2;
    const long long offset = (melProcessor_.nFFT() - melProcessor_.winLength()) / 2;
    const long long frames = (count + 2 * pad - melProcessor_.winLength()) / hop + 1;
    const auto bins = static_cast<std::size_t>(melProcessor_.nMels());
    // Too short for a single frame, or empty: the general routine decides the frame count, and
    // nothing is kept for reuse.
    if (frames <= 0 || chunk.empty()) {
        forgetChunkMel();
        auto mel = melProcessor_.computeFlat(chunk, 0.0f);
        ml::MLMultiArray signal({1, static_cast<std::int64_t>(bins), mel.numFrames}, ml::MLMultiArrayDataType::float32);
        std::memcpy(signal.dataPointer(), mel.mel.data(), mel.mel.size() * sizeof(float));
        return signal;
    }
    // Frame t reads the chunk's samples [t * hop + offset - pad, ... + winLength),
    // and pre-emphasis also the one before; the chunk's first sample is
    // emphasised against 0 rather than the stream's previous sample. Frames
    // [interiorBegin, interiorEnd) read only samples that are the stream's own.
    const long long interiorBegin = std::max<long long>(0, (1 + pad - offset + hop - 1) / hop);
    // For 2560 samples pad is 256 and offset 56, so interiorBegin is 2: frame 1 would start at
    // sample -40, frame 2 at 120. lastStart is 2360 and interiorEnd 15: frame 14 ends at sample
    // 2440, while frame 15 would run to 2600, past the chunk.
    const long long lastStart = count + pad - offset - melProcessor_.winLength();
    const long long interiorEnd = lastStart < 0 ? 0 : std::min(lastStart / hop + 1, frames);

    // A padded chunk reads zeros where later audio may arrive: what follows
    // it must not take its frames over. The padded chunks of one finish read
    // the same zero-extended buffer, and a full chunk's samples before them
    // are all still buffered, so those may.
    long long reuseBegin = 0, reuseEnd = 0, shiftFrames = 0;
    // Retrying a failed chunk gives a shift of 0, which the test below rejects, so its features
    // are computed afresh.
    const long long shift = startSample - lastMelStart_;
    // The shift must be a whole number of hops, or the old frames would sit between the new ones.
    // The table's shifts of 1280, 5120 and 20480 samples are 8, 32 and 128 hops.
    if (lastMelValid_ && !(lastMelPadded_ && !padded) && shift > 0 && shift % hop == 0 &&
        lastMel_.size() == bins * static_cast<std::size_t>(frames)) {
        shiftFrames = shift / hop;
        reuseBegin = interiorBegin;
        // The copied frames must be interior in both chunks. For ms160 that is 2 up to 15 - 8 = 7,
        // so new frames 2 to 6 come from old frames 10 to 14. For ms1280 the chunks do not
        // overlap, the range is empty and every frame is computed.
        reuseEnd = std::max(reuseBegin, interiorEnd - shiftFrames);
    }
    // Cleared until the new frames are complete, so an exception further down cannot leave a stale
    // mel marked as valid.
    lastMelValid_ = false;

    const auto stride = static_cast<std::size_t>(frames);
    ml::MLMultiArray signal({1, static_cast<std::int64_t>(bins), frames}, ml::MLMultiArrayDataType::float32);
    float* out = static_cast<float*>(signal.dataPointer());
    // Each bin is one row of `frames` values, so the copy goes row by row. Without reuse the range
    // is empty and nothing is copied.
    for (std::size_t b = 0; b < bins; ++b) {
        const float* from = lastMel_.data() + b * stride + static_cast<std::size_t>(reuseBegin + shiftFrames);
        std::copy(from, from + (reuseEnd - reuseBegin), out + b * stride + static_cast<std::size_t>(reuseBegin));
    }
    // Fills in the frames on both sides of the copied range. Without reuse both bounds are 0, this
    // call is skipped and the next one computes the whole chunk.
    if (reuseBegin > 0) melProcessor_.computeFrameRange(chunk, 0.0f, 0, reuseBegin, out, 1, stride);
    melProcessor_.computeFrameRange(chunk, 0.0f, reuseEnd, frames, out + reuseEnd, 1, stride);

    lastMel_.assign(out, out + bins * stride);
    lastMelStart_ = startSample;
    lastMelPadded_ = padded;
    lastMelValid_ = true;
    return signal;
}

// Runs one chunk through mel, encoder and decoder, then commits the results and updates the
// end-of-utterance state. Caches and transcript change only after decoding has succeeded.
// Callbacks run while mutex_ is held, so a slow one holds up other threads' calls.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk, long long startSample, bool padded) {
    if (!streamingEncoder_ || !caches_ || !rnntDecoder_) throw ASRError(ASRError::NotInitialized{});
    const auto& p = parameters(chunkSize_);

    // Pre-emphasis starts afresh in every chunk.
    const auto signal = chunkMel(chunk, startSample, padded);
    ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    length.setValue(0, chunk.empty() ? 0 : static_cast<int>(signal.shape()[2]));

    ml::MLDictionaryFeatureProvider input;
    input.set("audio_signal", ml::MLFeatureValue(signal));
    input.set("audio_length", ml::MLFeatureValue(length));
    input.set("pre_cache", ml::MLFeatureValue(caches_->preCache));
    input.set("cache_last_channel", ml::MLFeatureValue(caches_->channel));
    input.set("cache_last_time", ml::MLFeatureValue(caches_->time));
    input.set("cache_last_channel_len", ml::MLFeatureValue(caches_->channelLen));
    const auto output = streamingEncoder_->prediction(input);

    // The new caches are staged and only kept once the chunk is decoded: a
    // retry of a failed chunk must see the caches it saw the first time.
    Caches next = *caches_;
    // An output the model does not return leaves the old cache in place, as next began as a copy.
    if (auto v = outputArray(output, "new_pre_cache")) next.preCache = std::move(*v);
    if (auto v = outputArray(output, "new_cache_last_channel")) next.channel = std::move(*v);
    if (auto v = outputArray(output, "new_cache_last_time")) next.time = std::move(*v);
    if (auto v = outputArray(output, "new_cache_last_channel_len")) next.channelLen = std::move(*v);

    const auto encoded = outputArray(output, "encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");
    // The decoder puts its own state back when it fails.
    const auto result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, p.validOutputLen);

    std::vector<std::string> pieces;
    if (tokenizer_) {
        for (int id : result.tokenIds) {
            auto piece = tokenizer_->piece(id);
            // An id the tokenizer does not know still gets an entry, which keeps the raw strings
            // aligned one to one with token ids and times.
            pieces.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
        }
    }
    // Spreads the shift, not the chunk length, over the decoded frames, since each chunk advances
    // the stream by one shift. For ms320 that is 5120 * 1000 / (4 * 16000) = 80 ms per frame.
    const int frameMs = static_cast<int>(std::lround(static_cast<float>(p.shiftSamples) * 1000.0f /
                                                     static_cast<float>(p.validOutputLen * kSampleRate)));
    const auto times = computeTokenTimestampsMs(processedChunks_ * p.validOutputLen, result.tokenFrames, frameMs);

    // Commit.
    caches_ = std::move(next);
    if (debugFeatures_) {
        const auto* values = static_cast<const float*>(signal.dataPointer());
        // Whole chunks are appended, so frames shared by overlapping chunks appear more than once.
        // The buffer grows until reset.
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), values, values + signal.count());
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (tokenizer_) accumulatedText_.append(result.tokenIds, *tokenizer_);
    accumulatedRawTokenStrings_.insert(accumulatedRawTokenStrings_.end(), pieces.begin(), pieces.end());
    accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
    const bool emitted = !result.tokenIds.empty();
    if (partialCallback_ && tokenizer_ && emitted) partialCallback_(decodedText());
    // A padded chunk also counts as a full shift, even when less audio was left, so this can run
    // ahead of consumedSamples_.
    totalSamplesProcessed_ += p.shiftSamples;

    const long long now = totalSamplesProcessed_;
    // Any new token means speech went on, so a pending end of utterance is dropped and the
    // debounce starts over.
    if (emitted) {
        eouFirstDetectedAt_.reset();
    } else if (eouDetected_) {
        // Already confirmed: the callback does not fire again until finish() or a reset clears the
        // flag.
        if (!eouFirstDetectedAt_ && result.eouDetected) eouFirstDetectedAt_ = now;
    } else if (eouFirstDetectedAt_ || result.eouDetected) {
        // Once an end has been signalled, later chunks without tokens keep the clock running even
        // if they do not signal it again. With ms160 (80 ms per shift) and a 200 ms debounce, a
        // first signal at 12800 samples is confirmed three chunks later, after 240 ms, and
        // recorded at 1040 ms. A debounce of 0 confirms at once.
        const long long start = eouFirstDetectedAt_.value_or(now);
        eouFirstDetectedAt_ = start;
        const long long elapsedMs = (now - start) * 1000 / kSampleRate;
        if (elapsedMs >= eouDebounceMs_) {
            eouDetected_ = true;
            const int at = static_cast<int>(now * 1000 / kSampleRate);
            logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(at) + "ms)");
            accumulatedEouTimestampsMs_.push_back(at);
            if (eouCallback_ && tokenizer_) eouCallback_(decodedText());
        }
    }
    ++processedChunks_;
}

// Returns to the start of a stream while keeping models, callbacks and configuration. The caller
// holds mutex_.
void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedText_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    consumedSamples_ = 0;
    forgetChunkMel();
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    if (rnntDecoder_) rnntDecoder_->resetState();
    // Fresh caches only matter while models are loaded; a failure to make
    // them is reported, since the next stream would otherwise start from the
    // last stream's encoder context.
    if (!caches_) return;
    try {
        caches_ = makeInitialCaches();
    } catch (const std::exception& error) {
        // With no caches the next chunk throws NotInitialized instead of decoding with the old
        // context. Further resets skip this step, so only loading the models again brings the
        // caches back.
        caches_.reset();
        logger_.error(std::string("Failed to reset encoder caches: ") + error.what());
        throw;
    }
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Clears the stream and releases models, tokenizer and caches. Callbacks and configuration stay,
// so the object can be loaded again.
void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (...) {
        // Releasing everything below is what matters here.
    }
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    caches_.reset();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& file) const {
    std::lock_guard lock(mutex_);
    nlohmann::json json;
    json["mel_features"] = debugFeatureBuffer_;
    // Counts single float values, not frames.
    json["count"] = debugFeatureBuffer_.size();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    out << json.dump(2);
    // Buffered writes may fail only when flushed, so the file is closed first and the stream state
    // checked afterwards.
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

// Applies from the next chunk. A pending end of utterance keeps its first-detected time, so a
// shorter value can confirm it sooner.
void StreamingEouAsrManager::setEouDebounceMs(int value) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = value;
}

StreamingEouAsrManager::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::size_t StreamingEouAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

// Includes the padded chunks decoded by finish(), which does not set the count back; only a reset
// does.
int StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

}  // namespace nimbrel
