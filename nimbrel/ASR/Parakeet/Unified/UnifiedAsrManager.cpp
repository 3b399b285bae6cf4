/*
 * Transcribes whole recordings with the offline encoder. Samples are split by the layout into
 * windows, each window is decoded to tokens, and the merged tokens give text and timings, which a
 * vocabulary session may then rescore. Audio can be passed in one call or buffered with
 * appendAudio and transcribed by finish. Methods ending in Locked expect the mutex to be held by
 * the caller, which lets public methods combine them without locking twice.
 */
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelFiles.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

// Fields other than the compute units keep their defaults.
ml::MLModelConfiguration withComputeUnits(ml::MLComputeUnits units) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

// Built once, on first use; initialisation of a local static is thread-safe.
const ml::MLModelConfiguration& defaultEncoderConfiguration() {
    static const ml::MLModelConfiguration configuration = [] {
        auto c = withComputeUnits(ml::MLComputeUnits::cpuAndNeuralEngine);
        c.allowLowPrecisionAccumulationOnGPU = true;
        return c;
    }();
    return configuration;
}

}  // namespace

// The comma expression runs validate before the configuration is copied into config_.
UnifiedAsrManager::UnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : logger_(AppLogger::defaultSubsystem(), "UnifiedOffline"),
      audioConverter_(),
      config_((config.validate(), config)),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration ? *configuration : defaultEncoderConfiguration()) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

ml::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// Read only while loading, so models already in use keep the settings they were loaded with.
void UnifiedAsrManager::setMlConfiguration(ml::MLModelConfiguration configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = std::move(configuration);
}

void UnifiedAsrManager::loadModels(const fs::path& directory) {
    std::lock_guard lock(mutex_);
    loadModelsLocked(directory);
}

// Separate from the public overload so that the download path can call it while already holding
// the mutex.
void UnifiedAsrManager::loadModelsLocked(const fs::path& directory) {
    logger_.info("Loading Parakeet Unified offline models from " + directory.string() + "...");
    const auto cpuOnly = withComputeUnits(ml::MLComputeUnits::cpuOnly);
    const bool int8 = encoderPrecision_ == UnifiedEncoderPrecision::int8;
    // An int8 encoder set to all compute units is loaded for CPU and Neural Engine instead, with
    // the other options at their defaults. Any other setting is used as it stands.
    const ml::MLModelConfiguration encoderConfiguration = int8 && mlConfiguration_.computeUnits == ml::MLComputeUnits::all
                                                              ? withComputeUnits(ml::MLComputeUnits::cpuAndNeuralEngine)
                                                              : mlConfiguration_;

    // Checked before any model is loaded, so an incomplete folder is refused early.
    const std::string encoderName(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_));
    StreamingModelFiles::requireAll(directory, {encoderName, std::string(ModelNames::ParakeetUnified::decoderFile),
                                                std::string(ModelNames::ParakeetUnified::jointDecisionFile),
                                                std::string(ModelNames::ParakeetUnified::vocab)});
    const fs::path encoderPath = directory / encoderName;
    const fs::path decoderPath = directory / std::string(ModelNames::ParakeetUnified::decoderFile);
    const fs::path jointPath = directory / std::string(ModelNames::ParakeetUnified::jointDecisionFile);
    const fs::path vocabPath = directory / std::string(ModelNames::ParakeetUnified::vocab);

    // The new set is built aside and committed whole, so a failed reload
    // never mixes models of two folders.
    std::optional<ml::MLModel> encoder;
    try {
        encoder = ml::MLModel::load(encoderPath, encoderConfiguration);
    } catch (const std::exception& error) {
        // Only the extra log message depends on int8; the exception is passed on for both
        // precisions.
        if (int8)
            logger_.error(unifiedInt8LoadFailureMessage(error.what()));
        throw;
    }
    auto decoder = ml::MLModel::load(decoderPath, cpuOnly);
    auto joint = ml::MLModel::load(jointPath, cpuOnly);
    auto tokenizer = std::make_unique<Tokenizer>(vocabPath);
    // Must come before the moves below, which empty decoder and joint.
    auto rnntDecoder = std::make_unique<UnifiedRnntDecoder>(decoder, joint, config_);
    auto melExtractor = std::make_unique<UnifiedMelExtractor>(UnifiedMelExtractor::makeMelSpectrogram(config_), config_.melFeatures,
                                                              unifiedOfflineModelWindowSamples(config_), 160);

    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    jointDecision_ = std::move(joint);
    tokenizer_ = std::move(tokenizer);
    rnntDecoder_ = std::move(rnntDecoder);
    melExtractor_ = std::move(melExtractor);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& baseDirectory, std::optional<ml::MLModelConfiguration> configuration,
                                   const DownloadProgressHandler& progressHandler) {
    // Held through the download as well as the load, so other locking calls wait until both are
    // over. For this reason the callback uses loadModelsLocked: the public overload would lock the
    // same mutex again.
    std::lock_guard lock(mutex_);
    // Stays set even if the download or load fails afterwards.
    if (configuration) mlConfiguration_ = std::move(*configuration);
    const fs::path base = baseDirectory ? *baseDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path modelDirectory = base / std::string(RepoInfo::folderName(Repo::parakeetUnified));
    const std::set<std::string> required{std::string(ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_)),
                                         std::string(ModelNames::ParakeetUnified::decoderFile), std::string(ModelNames::ParakeetUnified::jointDecisionFile),
                                         std::string(ModelNames::ParakeetUnified::vocab)};
    // The variant goes with the encoder file chosen above, as both follow from the precision.
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
    DownloadConfig download;
    download.timeout = 1800;
    download.minStallBytes = 1048576;
    download.stallWindow = 120;
    download.maxConcurrentFiles = 4;
    (void)ModelHub::loadWithRecovery<bool>(Repo::parakeetUnified, base, required, variant, download, progressHandler, [&] {
        loadModelsLocked(modelDirectory);
        return true;
    });
}

void UnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void UnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<const VocabularyBoosting> session) {
    if (!session) throw std::invalid_argument("vocabulary boosting needs a session");
    // Read before the move below leaves session empty.
    const std::size_t terms = session->termCount();
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

// The helper calls the lambda with sample ranges taken from the layout and gets that window's
// tokens back. Only the tokenizer is checked here; the other parts go to the window function as
// pointers that are null when not loaded.
std::vector<ChunkToken> UnifiedAsrManager::decodedTokensLocked(const std::vector<float>& samples) {
    if (!tokenizer_) throw ASRError(ASRError::NotInitialized{});
    return unifiedDecodedTokens(samples, tokenizer_->vocabulary(), layout_, [&](std::int64_t start, std::int64_t end) {
        return transcribeUnifiedWindow(samples, start, end, config_, melExtractor_.get(), encoder_ ? &*encoder_ : nullptr,
                                       rnntDecoder_.get());
    });
}

// Needs a loaded tokenizer, which it does not check: callers either decode first, which throws
// without one, or test for it. The last argument is the length of the audio in seconds, so 32000
// samples at 16000 Hz would give 2.0.
std::vector<TokenTiming> UnifiedAsrManager::timingsLocked(const std::vector<ChunkToken>& tokens, std::size_t sampleCount) const {
    const double rate = static_cast<double>(config_.sampleRate);
    return unifiedTokenTimings(tokens, static_cast<double>(config_.frameSamples) / rate, tokenizer_->vocabulary(),
                               static_cast<double>(sampleCount) / rate);
}

std::string UnifiedAsrManager::textLocked(const std::vector<ChunkToken>& tokens) const {
    std::vector<int> ids;
    ids.reserve(tokens.size());
    // Ids outside int have no piece; Tokenizer::decode skips unknown ids anyway.
    for (const auto& token : tokens)
        if (token.token >= std::numeric_limits<int>::min() && token.token <= std::numeric_limits<int>::max())
            ids.push_back(static_cast<int>(token.token));
    return tokenizer_->decode(ids);
}

// Returns the text unchanged when there is no session or the session has no result. Timings are
// worked out only when a session will use them.
std::string UnifiedAsrManager::rescoreIfConfiguredLocked(const std::string& text, const std::vector<ChunkToken>& tokens,
                                                         const std::vector<float>& samples) const {
    if (!vocabularyBoosting_ || !tokenizer_) return text;
    const auto output = vocabularyBoosting_->rescore(text, timingsLocked(tokens, samples.size()), samples);
    return output ? output->text : text;
}

std::string UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples) {
    const auto tokens = decodedTokensLocked(samples);
    return rescoreIfConfiguredLocked(textLocked(tokens), tokens, samples);
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

// Computes the timings once for both the result and the session, which is why it does not go
// through rescoreIfConfiguredLocked. Rescoring replaces the text only: the timings remain those of
// the decoded tokens and may spell a different word.
UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    const auto tokens = decodedTokensLocked(samples);
    auto timings = timingsLocked(tokens, samples.size());
    std::string text = textLocked(tokens);
    if (vocabularyBoosting_)
        if (auto output = vocabularyBoosting_->rescore(text, timings, samples)) text = std::move(output->text);
    return {std::move(text), std::move(timings)};
}

// Takes no lock itself, because transcribeWithTimings does. The samples are copied since decoding
// works on a vector.
BatchAsrResult UnifiedAsrManager::recognise(std::span<const float> samples) {
    auto transcription = transcribeWithTimings(std::vector<float>(samples.begin(), samples.end()));
    BatchAsrResult result;
    result.text = std::move(transcription.text);
    result.tokenTimings = std::move(transcription.tokenTimings);
    return result;
}

std::string UnifiedAsrManager::transcribe(const orvanta::platform::audio::PcmBuffer& buffer) {
    // Converted before locking, so the conversion does not wait for a transcription in progress.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

void UnifiedAsrManager::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) {
    auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

std::string UnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    // Taken out first: audio buffered while this runs belongs to the next finish.
    std::vector<float> samples = std::move(bufferedSamples_);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    bufferedSamples_.clear();
    std::string text;
    try {
        text = transcribeLocked(samples);
    } catch (...) {
        // Puts the taken samples back in front of any newer ones, so the audio stays in order and
        // finish can be tried again.
        samples.insert(samples.end(), bufferedSamples_.begin(), bufferedSamples_.end());
        bufferedSamples_ = std::move(samples);
        throw;
    }
    // Set only after success, so a failed run leaves the earlier transcript in place.
    lastTranscript_ = text;
    // Called once for each successful finish, even with empty text, and with the mutex held: the
    // callback must not call back into a method that locks.
    if (partialCallback_) partialCallback_(text);
    return text;
}

// The decoder is reset last, so an exception from it leaves the buffer and transcript already
// cleared. Models, session and callback remain.
void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void UnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (const std::exception& error) {
        // The decoder goes away below, so its state no longer matters.
        logger_.warning(std::string("Unified decoder reset failed during cleanup: ") + error.what());
    }
    // After this, transcribing throws NotInitialized until models are loaded again; the session
    // and callback are kept.
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    melExtractor_.reset();
    tokenizer_.reset();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// The text of the last successful finish, empty after a reset. The transcribe methods do not
// change it.
std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

}  // namespace nimbrel
