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
const std::vector<std::int64_t> kChannelShape{17, 1, 70, 512};
const std::vector<std::int64_t> kTimeShape{17, 1, 512, 8};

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

void StreamingEouAsrManager::loadModels(const std::optional<std::filesystem::path>& baseDirectory,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    if (configuration) {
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
    RnntDecoder rnnt(decoder, joint, std::move(fused));
    auto caches = makeInitialCaches();

    streamingEncoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    tokenizer_.emplace(std::move(tokenizer));
    accumulatedText_.clear();
    accumulatedText_.append(accumulatedTokenIds_, *tokenizer_);
    rnntDecoder_.emplace(std::move(rnnt));
    caches_ = std::move(caches);
    audioBuffer_.clear();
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

std::string StreamingEouAsrManager::decodedText() const {
    return tokenizer_ ? accumulatedText_.text() : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return decodedText();
}

void StreamingEouAsrManager::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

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

void StreamingEouAsrManager::runChunkLoop() {
    const auto& p = parameters(chunkSize_);
    const auto chunk = static_cast<std::size_t>(p.chunkSamples);
    // One erase per call rather than per chunk; a failing chunk still leaves
    // itself and everything after it buffered.
    std::size_t consumed = 0;
    try {
        while (audioBuffer_.size() - consumed >= chunk) {
            processChunkAndDecode(std::span<const float>(audioBuffer_).subspan(consumed, chunk));
            consumed += std::min<std::size_t>(static_cast<std::size_t>(p.shiftSamples), audioBuffer_.size() - consumed);
        }
    } catch (...) {
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
        throw;
    }
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // Whole chunks go through the normal loop (with its overlap); only the
    // remainder is padded, so nothing buffered is dropped.
    runChunkLoop();
    // A chunk decodes only its first shift of audio, so the padded remainder
    // advances by shifts too; one padded chunk would drop what lies past it.
    const auto& p = parameters(chunkSize_);
    std::vector<float> padded(static_cast<std::size_t>(p.chunkSamples));
    while (!audioBuffer_.empty()) {
        const std::size_t taken = std::min(padded.size(), audioBuffer_.size());
        std::fill(std::copy_n(audioBuffer_.begin(), taken, padded.begin()), padded.end(), 0.0f);
        processChunkAndDecode(padded);
        const std::size_t shift = std::min(static_cast<std::size_t>(p.shiftSamples), audioBuffer_.size());
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(shift));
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
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600)
        throw std::invalid_argument("injectSilence: the duration must be between 0 and 3600 seconds");
    std::lock_guard lock(mutex_);
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
}

std::vector<int> StreamingEouAsrManager::computeTokenTimestampsMs(int baseFrame, std::span<const int> tokenFrames, int frameDurationMs) {
    std::vector<int> times;
    times.reserve(tokenFrames.size());
    for (int frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk) {
    if (!streamingEncoder_ || !caches_ || !rnntDecoder_) throw ASRError(ASRError::NotInitialized{});
    const auto& p = parameters(chunkSize_);

    // Pre-emphasis starts afresh in every chunk.
    auto mel = melProcessor_.computeFlat(chunk, 0.0f);
    ml::MLMultiArray signal({1, 128, mel.numFrames}, ml::MLMultiArrayDataType::float32);
    std::memcpy(signal.dataPointer(), mel.mel.data(), mel.mel.size() * sizeof(float));
    ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    length.setValue(0, mel.melLength);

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
            pieces.push_back(piece ? *piece : "<id:" + std::to_string(id) + ">");
        }
    }
    const int frameMs = static_cast<int>(std::lround(static_cast<float>(p.shiftSamples) * 1000.0f /
                                                     static_cast<float>(p.validOutputLen * kSampleRate)));
    const auto times = computeTokenTimestampsMs(processedChunks_ * p.validOutputLen, result.tokenFrames, frameMs);

    // Commit.
    caches_ = std::move(next);
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (tokenizer_) accumulatedText_.append(result.tokenIds, *tokenizer_);
    accumulatedRawTokenStrings_.insert(accumulatedRawTokenStrings_.end(), pieces.begin(), pieces.end());
    accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
    const bool emitted = !result.tokenIds.empty();
    if (partialCallback_ && tokenizer_ && emitted) partialCallback_(decodedText());
    totalSamplesProcessed_ += p.shiftSamples;

    const long long now = totalSamplesProcessed_;
    if (emitted) {
        eouFirstDetectedAt_.reset();
    } else if (eouDetected_) {
        if (!eouFirstDetectedAt_ && result.eouDetected) eouFirstDetectedAt_ = now;
    } else if (eouFirstDetectedAt_ || result.eouDetected) {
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
        caches_.reset();
        logger_.error(std::string("Failed to reset encoder caches: ") + error.what());
        throw;
    }
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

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
    json["count"] = debugFeatureBuffer_.size();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    out << json.dump(2);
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

int StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

}  // namespace nimbrel
