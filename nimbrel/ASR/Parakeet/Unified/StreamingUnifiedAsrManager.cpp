#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace streaming_unified {

const std::string kDecoderFile(ModelNames::ParakeetUnified::decoderFile);
const std::string kJointFile(ModelNames::ParakeetUnified::jointDecisionFile);
const std::string kVocabFile(ModelNames::ParakeetUnified::vocab);

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string replaceWordMarks(const std::string& piece) {
    static const std::string mark = "\xE2\x96\x81";  // U+2581
    std::string out;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, mark.size(), mark) == 0) {
            out += ' ';
            i += mark.size();
        } else {
            out += piece[i++];
        }
    }
    return out;
}

void requireFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw ASRError::processingFailed("Missing unified model file: " + path.string());
}

}  // namespace streaming_unified

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                                       UnifiedEncoderPrecision encoderPrecision)
    : logger(AppLogger::defaultSubsystem(), "UnifiedStreaming"),
      config_(config),
      encoderPrecision_(encoderPrecision),
      windower(config),
      mlConfiguration(configuration ? *configuration
                                    : MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine)) {}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& baseDirectory,
                                            std::optional<ml::MLModelConfiguration> configuration,
                                            const DownloadProgressHandler& progressHandler) {
    if (configuration) {
        std::lock_guard lock(mutex_);
        mlConfiguration = *configuration;
    }
    const fs::path base = baseDirectory ? *baseDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path modelDirectory = ModelHub::modelFolder(Repo::parakeetUnified, base);
    const std::set<std::string> required{
        ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), streaming_unified::kDecoderFile, streaming_unified::kJointFile,
        streaming_unified::kVocabFile};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    DownloadConfig download;
    download.timeout = 1800;
    download.minStallBytes = 1048576;
    download.stallWindow = 120;
    download.maxConcurrentFiles = 4;
    ModelHub::loadWithRecovery<bool>(Repo::parakeetUnified, base, required, variant, download, progressHandler, [&] {
        loadModels(modelDirectory);
        return true;
    });
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& directory) {
    std::lock_guard lock(mutex_);
    logger.info("Loading Parakeet Unified CoreML models from " + directory.string() + "...");

    ml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = ml::MLComputeUnits::cpuOnly;
    ml::MLModelConfiguration encoderConfiguration = mlConfiguration;
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && mlConfiguration.computeUnits == ml::MLComputeUnits::all) {
        encoderConfiguration = ml::MLModelConfiguration{};
        encoderConfiguration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    }

    const fs::path encoderPath = directory / ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix());
    const fs::path decoderPath = directory / streaming_unified::kDecoderFile;
    const fs::path jointPath = directory / streaming_unified::kJointFile;
    const fs::path vocabPath = directory / streaming_unified::kVocabFile;
    for (const auto& path : {encoderPath, decoderPath, jointPath, vocabPath}) streaming_unified::requireFile(path);

    // The new set is built aside and replaces the old one only once complete,
    // so a failed load never mixes models of two folders.
    std::optional<ml::MLModel> newEncoder;
    try {
        newEncoder = ml::MLModel::load(encoderPath, encoderConfiguration);
    } catch (const std::exception& error) {
        if (encoderPrecision_ == UnifiedEncoderPrecision::int8)
            logger.error(unifiedInt8LoadFailureMessage(error.what()));
        throw;
    }
    auto newDecoder = ml::MLModel::load(decoderPath, cpuOnly);
    auto newJoint = ml::MLModel::load(jointPath, cpuOnly);
    Tokenizer newTokenizer(vocabPath);
    auto newRnnt = std::make_unique<UnifiedRnntDecoder>(newDecoder, newJoint, config_);
    UnifiedMelExtractor newMel(UnifiedMelExtractor::makeMelSpectrogram(config_), config_.melFeatures, config_.windowSamples());

    encoder = std::move(newEncoder);
    decoder = std::move(newDecoder);
    jointDecision = std::move(newJoint);
    tokenizer = std::move(newTokenizer);
    rnntDecoder = std::move(newRnnt);
    melExtractor = std::move(newMel);
    logger.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    auto converted = audioConverter.resampleBuffer(buffer);
    samples.insert(samples.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    while (auto plan = windower.nextWindow(samplesGlobalStart + static_cast<std::int64_t>(samples.size()), isFinal)) {
        processWindow(*plan);
        trimSamples();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    if (!melExtractor || !encoder || !decoder || !jointDecision) throw ASRError(ASRError::NotInitialized{});
    runWindows(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!tokenizer || !melExtractor || !encoder || !decoder || !jointDecision) throw ASRError(ASRError::NotInitialized{});
    // Ordinary windows first, then the last one up to the final sample, so
    // nothing buffered is left unheard.
    runWindows(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
    if (!melExtractor || !encoder || !rnntDecoder) throw ASRError(ASRError::NotInitialized{});
    const std::int64_t localStart = plan.startSample - samplesGlobalStart;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples.size()))
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");

    const std::int64_t count = std::min<std::int64_t>(localEnd - localStart, config_.windowSamples());
    // A full window is read in place; only a short last one is copied and padded.
    std::vector<float> padded;
    std::span<const float> window = std::span<const float>(samples).subspan(static_cast<std::size_t>(localStart), static_cast<std::size_t>(count));
    if (count < config_.windowSamples()) {
        padded.assign(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
        std::copy(window.begin(), window.end(), padded.begin());
        window = padded;
    }
    auto [mel, melLength] = melExtractor->features(window, count);

    const auto outputs = encoder->prediction(UnifiedEncoderFeatureProvider(std::move(mel), std::move(melLength)));
    const auto encodedValue = outputs.featureValue("encoder");
    const auto lengthValue = outputs.featureValue("encoder_length");
    const auto encoded = encodedValue ? encodedValue->multiArrayValue() : std::nullopt;
    const auto length = lengthValue ? lengthValue->multiArrayValue() : std::nullopt;
    if (!encoded || !length || encoded->shape().size() < 3 || length->count() < 1)
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    const std::int64_t validFrames = std::min<std::int64_t>(encoded->shape()[2], static_cast<std::int64_t>(length->value(0)));
    const std::int64_t commitEnd = validFrames - plan.rightContextFrames;
    std::int64_t firstFrame = windower.decodedFrames - plan.startFrame;
    if (firstFrame < 0) {
        // Frames left behind by failed windows are gone from the buffer;
        // decode on from here rather than stall the stream for good.
        logger.warning("Unified streaming skipped " + std::to_string(-firstFrame) + " undecoded frames");
        firstFrame = 0;
    }

    std::vector<UnifiedRnntDecoder::Emission> emissions;
    if (firstFrame < commitEnd) {
        emissions = rnntDecoder->decode(*encoded, firstFrame, commitEnd, plan.startFrame);
        // Only after a successful decode, so a failed window's frames are
        // decoded by the next one instead of being skipped.
        windower.decodedFrames = plan.startFrame + commitEnd;
    }

    const double frameDuration = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    for (const auto& emission : emissions) {
        accumulatedTokenIds_.push_back(emission.token);
        if (!tokenizer) continue;
        const auto piece = tokenizer->piece(static_cast<int>(emission.token));
        if (!piece) continue;
        const std::string text = streaming_unified::replaceWordMarks(*piece);
        const double start = frameDuration * static_cast<double>(emission.frame);
        if (!pendingTokenTimings.empty() && start < pendingTokenTimings.back().endTime)
            pendingTokenTimings.back().endTime = std::max(pendingTokenTimings.back().startTime, start);
        pendingTokenTimings.push_back(TokenTiming{text, emission.token, start, start + frameDuration, emission.prob});
        transcriptCache += text;
    }

    ++processedChunks_;
    if (!emissions.empty() && partialCallback) partialCallback(currentTranscript());
}

std::string StreamingUnifiedAsrManager::currentTranscript() const { return streaming_unified::trimSpacesAndTabs(transcriptCache); }

void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower.consumedSamples - config_.windowSamples();
    if (keepFrom <= samplesGlobalStart) return;
    const std::int64_t drop = keepFrom - samplesGlobalStart;
    if (static_cast<std::int64_t>(samples.size()) < drop) return;
    samples.erase(samples.begin(), samples.begin() + drop);
    samplesGlobalStart = keepFrom;
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback = std::move(callback);
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    std::lock_guard lock(mutex_);
    return buildWordTimings(std::exchange(pendingTokenTimings, {}));
}

std::vector<std::int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenIds_;
}

std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

void StreamingUnifiedAsrManager::resetLocked() {
    samples.clear();
    samplesGlobalStart = 0;
    windower.reset();
    accumulatedTokenIds_.clear();
    transcriptCache.clear();
    pendingTokenTimings.clear();
    processedChunks_ = 0;
    // A failure here is passed on: the next stream must not run on old state.
    if (rnntDecoder) rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (const std::exception& error) {
        logger.warning(std::string("Unified streaming reset failed during cleanup: ") + error.what());
    }
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    tokenizer.reset();
    melExtractor.reset();
    logger.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace nimbrel
