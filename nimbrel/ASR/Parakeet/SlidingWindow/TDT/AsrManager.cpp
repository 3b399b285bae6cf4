/*
 * Turns audio from a sample span, a PCM buffer or a file into an ASRResult. Buffers, and files
 * that stay in memory, are resampled to floats and meet in the span overload, which runs
 * transcribeWithState inside withProgress: up to 240000 samples are padded into one window, more
 * goes to transcribeLong. A file estimated above the streaming threshold is read through a
 * disk-backed source and a ChunkProcessor instead. The loaded models sit behind a shared pointer
 * that mutex_ guards; readers copy the pointer under the lock and use that set after releasing it.
 * Models must be given to the constructor or to loadModels first, or transcription throws
 * NotInitialized.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/Shared/ASRConstants.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/Shared/MLArrayCache.hpp"
#include "platform/Audio/AudioFile.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel {

namespace {

// At 16 kHz this is 15 seconds. Long jobs are chosen with a strict greater-than, so audio of
// exactly 240000 samples still counts as one window.
constexpr std::int64_t kWindowSamples = 240000;

// Widens the int ids to the 64-bit type that token sequences use; the set also drops duplicates.
std::set<std::int64_t> punctuationIdsOf(const Vocabulary& vocabulary) {
    std::set<std::int64_t> ids;
    for (int id : ASRConstants::punctuationTokenIds(vocabulary)) ids.insert(id);
    return ids;
}

}  // namespace

// The comma expression runs validate before the argument is moved into config_. As config_ is
// const, this is the one point where a bad configuration can be refused.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : config_((config.validate(), std::move(config))) {
    if (models) loadModels(std::move(*models));
    // The audio window, its length and the decoder state are ready before the
    // first call. Shapes the shared cache already holds are left alone, so
    // worker copies made per long job do not churn it.
    using orvanta::platform::ml::MLMultiArrayDataType;
    std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> missing;
    // The loop variable is a copy because elements of a braced list are const, and the move into
    // missing needs something it may empty.
    for (auto shape : {std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>{{1, kWindowSamples}, MLMultiArrayDataType::float32},
                       std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>{{1}, MLMultiArrayDataType::int32},
                       std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>{{2, 1, 640}, MLMultiArrayDataType::float32}})
        if (sharedMLArrayCache().cachedCount(shape.first, shape.second) == 0) missing.push_back(std::move(shape));
    if (!missing.empty()) sharedMLArrayCache().prewarm(missing);
    (void)progressEmitter_.ensureSession();
}

ProgressStream AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

BatchAsrResult AsrManager::recognise(std::span<const float> samples) {
    // Nothing carries over from one recording to the next.
    auto decoderState = TdtDecoderState::make(decoderLayerCount());
    return BatchAsrResult::from(transcribe(samples, decoderState));
}

BatchAsrResult AsrManager::transcribeBatch(const std::filesystem::path& file) {
    auto decoderState = TdtDecoderState::make(decoderLayerCount());
    return BatchAsrResult::from(transcribe(file, decoderState));
}

// Runs the job and hands on its result or exception unchanged. 240000 samples leave the emitter
// untouched; 240001 open a session, which then ends through either finishSession or failSession.
template <class Job>
ASRResult AsrManager::withProgress(std::int64_t sampleCount, Job&& job) {
    const bool longJob = sampleCount > kWindowSamples;
    if (longJob) (void)progressEmitter_.ensureSession();
    try {
        ASRResult result = job();
        if (longJob) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        // The session is told of the error before the bare throw passes the same exception object
        // on to the caller.
        if (longJob) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

void AsrManager::loadModels(AsrModels models) {
    logger_.info("Loading AsrManager with provided models");
    // Copied while models is still whole, since models is moved into Loaded two lines on. Loaded
    // keeps this copy beside the one inside its models.
    Vocabulary vocabulary = models.vocabulary;
    auto punctuation = punctuationIdsOf(vocabulary);
    auto next = std::make_shared<const Loaded>(std::move(models), std::move(vocabulary), std::move(punctuation));
    {
        // The new set is built before the lock is taken, so the locked part is two pointer
        // assignments. A call that already holds the old set finishes on it.
        std::lock_guard lock(mutex_);
        loaded_ = next;
        vocabularySource_ = next;
    }
    logger_.info("AsrManager loaded successfully with provided models");
}

// The returned copy keeps the set alive for the caller even if loadModels or cleanup runs
// meanwhile. It is null before the first load and after cleanup.
std::shared_ptr<const AsrManager::Loaded> AsrManager::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

std::optional<AsrModels> AsrManager::asrModels() const {
    auto current = loaded();
    if (!current) return std::nullopt;
    return current->models;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    auto current = loaded();
    if (!current) return std::nullopt;
    return current->models.version;
}

std::shared_ptr<const AsrManager::SeamVocabulary> AsrManager::seamVocabulary() const {
    auto current = loaded();
    if (!current) {
        // SeamVocabulary holds references, so these empty objects need static storage to outlive
        // the call.
        static const Vocabulary noVocabulary;
        static const std::optional<std::set<std::int64_t>> noIds;
        static const std::optional<std::unordered_map<std::int64_t, std::int64_t>> noVariants;
        return std::make_shared<const SeamVocabulary>(SeamVocabulary{noVocabulary, noIds, noVariants});
    }
    // Jobs that start together wait here while one of them builds the tables. If building throws,
    // the flag stays unset and the next call tries again. The tables are mutable members because
    // the set is held as const.
    std::call_once(current->seamTablesMade, [&] {
        current->spliceSafeTokenIds = ChunkProcessor::spliceSafeTokenIds(current->vocabulary);
        current->caseVariantIds = ChunkProcessor::caseVariantCanonicalIds(current->vocabulary);
    });
    // The view keeps the model set, and so its tables, alive.
    struct Held {
        std::shared_ptr<const Loaded> loaded;
        SeamVocabulary view;
    };
    auto held = std::make_shared<const Held>(Held{current, {current->vocabulary, current->spliceSafeTokenIds, current->caseVariantIds}});
    // The aliasing constructor points at the view but shares ownership of held, which in turn owns
    // the model set. A caller may thus keep reading the references after cleanup.
    return std::shared_ptr<const SeamVocabulary>(held, &held->view);
}

bool AsrManager::isAvailable() const {
    // A held model set carries all its models; the encoder only for split front ends.
    auto current = loaded();
    return current && (!current->models.usesSplitFrontend() || current->models.encoder.has_value());
}

// Must agree with the layers column of the version table behind decoderLayers: 1 for tdtCtc110m, 2
// for the others. Without models it answers 2.
int AsrManager::decoderLayerCount() const {
    auto current = loaded();
    return current && current->models.version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

// A configured override wins whatever is loaded. Otherwise the v3 family gives false, and other
// versions or no models give true.
bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    auto current = loaded();
    return !current || !isV3Family(current->models.version);
}

void AsrManager::reset() { sharedMLArrayCache().clear(); }

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        // From here on isAvailable is false, while convertTokensToText still finds its pieces
        // through vocabularySource_.
        loaded_.reset();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState& decoderState, std::optional<Language> language,
                                 std::stop_token stop) {
    // withProgress calls the job once, so the lambda may move the stop token out of the variable
    // it captured by reference.
    return withProgress(static_cast<std::int64_t>(samples.size()),
                        [&] { return transcribeWithState(samples, decoderState, language, std::move(stop)); });
}

ASRResult AsrManager::transcribe(const orvanta::platform::audio::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const std::vector<float> samples = AudioConverter().resampleBuffer(buffer);
    return transcribe(std::span<const float>(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState, std::optional<Language> language,
                                 std::stop_token stop) {
    if (config_.streamingEnabled) {
        const orvanta::platform::audio::AudioFile input(file);
        const double rate = input.processingFormat().sampleRate;
        // Needs just the file's rate and frame count, so nothing is converted yet. With a
        // configured rate of 16000, a 32000 Hz file of 100001 frames gives 0.5 * 100001 = 50000.5,
        // rounded up to 50001. An estimate equal to the threshold stays in memory.
        const auto estimate =
            static_cast<std::int64_t>(std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(input.length())));
        if (estimate > config_.streamingThreshold) return transcribeDiskBacked(file, decoderState, language, std::move(stop));
    }
    const std::vector<float> samples = AudioConverter().resampleAudioFile(file);
    return transcribe(std::span<const float>(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState&, std::optional<Language> language,
                                           std::stop_token stop) {
    if (!isAvailable()) throw ASRError(ASRError::NotInitialized{});
    const auto start = std::chrono::steady_clock::now();
    const AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(file, static_cast<int>(config_.sampleRate));
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(made.source));
    // The temporary file holds call audio: it goes whatever happens next.
    struct RemoveTemporary {
        // Declared after source, so it is destroyed first and cleanup runs on a live object, also
        // when a later line throws.
        const DiskBackedAudioSampleSource& source;
        ~RemoveTemporary() { source.cleanup(); }
    } removeTemporary{*source};
    const std::int64_t count = source->sampleCount();
    // 0.3 seconds: at 16000 Hz, 4799 samples are refused and 4800 are accepted. The check stands
    // before withProgress, so a refused file opens no progress session.
    const auto minimum = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * 0.3);
    if (count < minimum) throw ASRError(ASRError::InvalidAudioData{});
    return withProgress(count, [&] {
        const ChunkProcessor processor(source, count);
        return processor.process(*this, start, [this](double fraction) { progressEmitter_.report(fraction); }, language, std::move(stop));
    });
}

ASRResult AsrManager::transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState, std::optional<Language> language,
                                          std::stop_token stop) {
    if (!isAvailable()) throw ASRError(ASRError::NotInitialized{});
    const auto minimum = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * 0.3);
    if (static_cast<std::int64_t>(samples.size()) < minimum) throw ASRError(ASRError::InvalidAudioData{});
    const auto start = std::chrono::steady_clock::now();
    // The caller's decoder state is not handed to the long road, so it stays as it was; the
    // single-window path below does use it.
    if (static_cast<std::int64_t>(samples.size()) > kWindowSamples) return transcribeLong(samples, language, start, std::move(stop));

    AlignedAudio aligned = frameAlignedAudio(samples, true);
    // Shorter audio is filled with zeros to the full window. The frame-aligned length goes into
    // originalLength because the vector's size no longer tells it.
    if (static_cast<std::int64_t>(aligned.samples.size()) < kWindowSamples) aligned.samples.resize(kWindowSamples, 0.0f);
    WindowOptions options;
    options.originalLength = aligned.frameAlignedLength;
    options.isLastChunk = true;
    options.language = language;
    const WindowResult window = executeMLInferenceWithTimings(aligned.samples, decoderState, options, std::move(stop));
    // Takes the caller's sample count, not the padded one: 80000 samples at 16000 Hz report 5
    // seconds, not 15.
    return makeResult(window.hypothesis, static_cast<std::int64_t>(samples.size()), start);
}

ASRResult AsrManager::makeResult(const TdtHypothesis& hypothesis, std::int64_t sampleCount, std::chrono::steady_clock::time_point start) const {
    ASRResult result;
    result.text = convertTokensToText(hypothesis.ySequence);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences, hypothesis.tokenDurations);
    // all_of is true for an empty range, so text without characters counts as empty just as blank
    // text does.
    const bool isEmpty = std::all_of(result.text.begin(), result.text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    result.confidence = calculateConfidence(hypothesis.ySequence.size(), isEmpty, hypothesis.tokenConfidences);
    result.duration = static_cast<double>(sampleCount) / static_cast<double>(config_.sampleRate);
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

orvanta::platform::ml::MLDictionaryFeatureProvider AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                                        std::optional<std::int64_t> validLength) const {
    using orvanta::platform::ml::MLFeatureValue;
    using orvanta::platform::ml::MLMultiArray;
    using orvanta::platform::ml::MLMultiArrayDataType;
    const auto n = static_cast<std::int64_t>(samples.size());
    MLMultiArray audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
    // A straight copy fits only when the elements lie next to each other in memory.
    if (audio.isContiguous()) {
        std::copy(samples.begin(), samples.end(), audio.data<float>());
    } else {
        // Cached arrays may be padded: write through the strides.
        orvanta::platform::ml::copyElements(
            MLMultiArray(const_cast<float*>(samples.data()), {1, n}, MLMultiArrayDataType::float32, {n, 1}, nullptr), audio);
    }
    return preprocessorInputOver(audio, validLength.value_or(n));
}

orvanta::platform::ml::MLDictionaryFeatureProvider AsrManager::preprocessorInputOver(const orvanta::platform::ml::MLMultiArray& audio,
                                                                                     std::int64_t validLength) {
    using orvanta::platform::ml::MLFeatureValue;
    using orvanta::platform::ml::MLMultiArray;
    using orvanta::platform::ml::MLMultiArrayDataType;
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    *length.data<std::int32_t>() = static_cast<std::int32_t>(validLength);
    orvanta::platform::ml::MLDictionaryFeatureProvider input;
    input.set("audio_signal", MLFeatureValue(audio));
    input.set("audio_length", MLFeatureValue(length));
    return input;
}

std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& tokenIds) const {
    if (tokenIds.empty()) return {};
    std::shared_ptr<const Loaded> source;
    {
        std::lock_guard lock(mutex_);
        source = vocabularySource_;
    }
    if (!source) return {};
    std::string joined;
    for (std::int64_t id : tokenIds) {
        // An id the vocabulary lacks adds nothing to the text and raises no error.
        const auto piece = source->vocabulary.find(static_cast<int>(id));
        if (piece != source->vocabulary.end()) joined += piece->second;
    }
    // A word mark on the first piece turns into a leading space, which the trim takes off.
    return std::string(orvanta::platform::trimmedBlanks(replacingWordMarks(joined, " ")));
}

}  // namespace nimbrel
