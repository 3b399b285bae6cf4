/*
 * Turns a growing audio stream into text window by window. Audio is appended to a sample buffer,
 * the windower plans windows over it in stream-wide positions, and each window goes through mel
 * extraction, the encoder and the transducer decoder, whose tokens become text and timings. With a
 * vocabulary session set, tokens wait beside a second copy of the audio until a segment is
 * rescored and joins the fixed head of the transcript. Models must be loaded before audio is
 * processed, and reset separates one stream from the next. Methods that take the mutex call
 * private helpers that expect it to be held.
 */
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelFiles.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace streaming_unified {

// The download list and the folder check both use these names, so they ask for the same files.
const std::string kDecoderFile(ModelNames::ParakeetUnified::decoderFile);
const std::string kJointFile(ModelNames::ParakeetUnified::jointDecisionFile);
const std::string kVocabFile(ModelNames::ParakeetUnified::vocab);

// Text of nothing but blanks gives an empty string; line breaks are kept.
std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A token's timing after the earlier ones: a token in the same frame as the
// last one cuts the last one back to its own start.
void appendTiming(std::vector<TokenTiming>& timings, const TokenTiming& timing) {
    // With a last token of 1.00 to 1.08 s and a new one starting at 1.00, the last one shrinks to
    // 1.00 to 1.00. The max keeps an end from falling before its own start.
    if (!timings.empty() && timing.startTime < timings.back().endTime)
        timings.back().endTime = std::max(timings.back().startTime, timing.startTime);
    timings.push_back(timing);
}

// No separator is added, because a token that begins a word carries its own leading space.
std::string joinedText(const std::vector<TokenTiming>& timings) {
    std::string out;
    for (const auto& timing : timings) out += timing.token;
    return out;
}

// The mark is three bytes long and becomes one space. Other bytes are copied singly, so other
// multi-byte characters come through whole, and a mark cut short at the end of the piece does not
// compare equal and is copied too.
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

}  // namespace streaming_unified

// The comma expression validates the configuration before it is stored. Members are built in the
// order the class declares them, and config_ stands before windower, so the windower is built only
// after validation.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                                       UnifiedEncoderPrecision encoderPrecision)
    : logger(AppLogger::defaultSubsystem(), "UnifiedStreaming"),
      config_((config.validate(), config)),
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
    // The lock covers this assignment only: the folder overload called below takes the same
    // non-recursive mutex, and holding it here would deadlock. The new configuration stays in
    // place even if the download or the load then fails.
    if (configuration) {
        std::lock_guard lock(mutex_);
        mlConfiguration = *configuration;
    }
    const fs::path base = baseDirectory ? *baseDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path modelDirectory = ModelHub::modelFolder(Repo::parakeetUnified, base);
    // The encoder's file name depends on both the precision and the context sizes, so another
    // configuration needs another file.
    const std::set<std::string> required{
        ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), streaming_unified::kDecoderFile, streaming_unified::kJointFile,
        streaming_unified::kVocabFile};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    const DownloadConfig& download = DownloadConfig::defaultConfig();
    // The callback has no result of its own to hand back, so it returns true. If it throws, the
    // models in use are still the previous ones.
    ModelHub::loadWithRecovery<bool>(Repo::parakeetUnified, base, required, variant, download, progressHandler, [&] {
        loadModels(modelDirectory);
        return true;
    });
}

// Holds the mutex for the whole load, so audio calls wait for it. Buffered audio, transcript and
// counters are left as they are; reset clears those.
void StreamingUnifiedAsrManager::loadModels(const fs::path& directory) {
    std::lock_guard lock(mutex_);
    logger.info("Loading Parakeet Unified models from " + directory.string() + "...");

    ml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = ml::MLComputeUnits::cpuOnly;
    ml::MLModelConfiguration encoderConfiguration = mlConfiguration;
    // The int8 encoder is not loaded with all compute units: that setting is swapped for CPU and
    // Neural Engine in a fresh configuration, which also drops the caller's other options. Any
    // other choice, such as CPU only, is kept, and mlConfiguration itself does not change.
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && mlConfiguration.computeUnits == ml::MLComputeUnits::all) {
        encoderConfiguration = ml::MLModelConfiguration{};
        encoderConfiguration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    }

    const std::string encoderName = ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix());
    StreamingModelFiles::requireAll(directory, {encoderName, streaming_unified::kDecoderFile, streaming_unified::kJointFile,
                                                streaming_unified::kVocabFile});
    const fs::path encoderPath = directory / encoderName;
    const fs::path decoderPath = directory / streaming_unified::kDecoderFile;
    const fs::path jointPath = directory / streaming_unified::kJointFile;
    const fs::path vocabPath = directory / streaming_unified::kVocabFile;

    // The new set is built aside and replaces the old one only once complete,
    // so a failed load never mixes models of two folders.
    std::optional<ml::MLModel> newEncoder;
    // An int8 failure is logged with its own message first; the exception goes on to the caller
    // for either precision.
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
    // Built while newDecoder and newJoint still hold their models, since both are moved from
    // below.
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

// The term count is read before the session is moved into the member, after which the parameter is
// empty.
void StreamingUnifiedAsrManager::configureVocabularyBoosting(std::shared_ptr<const VocabularyBoosting> session) {
    if (!session) throw std::invalid_argument("vocabulary boosting needs a session");
    const std::size_t terms = session->termCount();
    std::lock_guard lock(mutex_);
    vocabularyBoosting = std::move(session);
    // Only audio from now on is kept for rescoring.
    vocabAudio.clear();
    // The kept audio begins at the next sample to arrive: with samplesGlobalStart 16000 and 8000
    // samples buffered, that is 24000. Tokens from earlier audio, including what is buffered but
    // not yet decoded, start before this point, so a segment that holds one keeps its decoded
    // text.
    vocabAudioGlobalStart_ = samplesGlobalStart + static_cast<std::int64_t>(samples.size());
    // Text decoded so far has no kept audio: it stays as it is, at the head.
    rescoredTranscript += transcriptCache;
    transcriptCache.clear();
    logger.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

// Both buffers get the same converted samples. While a session is set, samplesGlobalStart plus
// samples.size() therefore equals vocabAudioGlobalStart_ plus vocabAudio.size(), and the trimming
// helpers keep this true by moving each start along with its buffer.
void StreamingUnifiedAsrManager::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    auto converted = audioConverter.resampleBuffer(buffer);
    samples.insert(samples.end(), converted.begin(), converted.end());
    if (vocabularyBoosting) vocabAudio.insert(vocabAudio.end(), converted.begin(), converted.end());
}

// The windower is told the stream's total length, not the buffer's, so trimming does not disturb
// its plan. Trimming follows each window, because a window must be read before its samples may go.
// An exception from a window ends the loop.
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
    maybeRescoreSegment(false);
}

// Leaves the stream's state in place, so the transcript and timings can still be fetched; call
// reset before feeding a new stream.
std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    if (!tokenizer || !melExtractor || !encoder || !decoder || !jointDecision) throw ASRError(ASRError::NotInitialized{});
    // Ordinary windows first, then the last one up to the final sample, so
    // nothing buffered is left unheard.
    runWindows(true);
    // Forced, so the last word is rescored too, however little audio is waiting.
    maybeRescoreSegment(true);
    return currentTranscript();
}

// Runs one planned window through the models and commits its new frames. The caller holds the
// mutex. State changes only after the encoder and decoder have succeeded, apart from what those
// objects keep themselves.
void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
    if (!melExtractor || !encoder || !rnntDecoder) throw ASRError(ASRError::NotInitialized{});
    // Plans use stream positions and the buffer starts at samplesGlobalStart: a start of 40000
    // with samplesGlobalStart 32000 is index 8000.
    const std::int64_t localStart = plan.startSample - samplesGlobalStart;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples.size()))
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");

    const std::int64_t count = std::min<std::int64_t>(localEnd - localStart, config_.windowSamples());
    // A full window is read in place; only a short last one is copied and padded.
    std::vector<float> padded;
    // The span points into samples, which must not grow or be trimmed while it is in use.
    std::span<const float> window = std::span<const float>(samples).subspan(static_cast<std::size_t>(localStart), static_cast<std::size_t>(count));
    if (count < config_.windowSamples()) {
        padded.assign(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
        std::copy(window.begin(), window.end(), padded.begin());
        // Here the span points into padded, which is declared outside this block so that it lives
        // as long as the span.
        window = padded;
    }
    // count is the real length without the padding, and plan.startSample places the window in the
    // stream.
    auto [mel, melLength] = melExtractor->streamFeatures(window, count, plan.startSample);

    const auto outputs = encoder->prediction(UnifiedEncoderFeatureProvider(std::move(mel), std::move(melLength)));
    const auto encodedValue = outputs.featureValue("encoder");
    const auto lengthValue = outputs.featureValue("encoder_length");
    const auto encoded = encodedValue ? encodedValue->multiArrayValue() : std::nullopt;
    const auto length = lengthValue ? lengthValue->multiArrayValue() : std::nullopt;
    // The shape is checked before index 2 and the count before element 0 are read below.
    if (!encoded || !length || encoded->shape().size() < 3 || length->count() < 1)
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    // The encoder's reported length may be shorter than its output array, and the smaller of the
    // two counts.
    const std::int64_t validFrames = std::min<std::int64_t>(encoded->shape()[2], static_cast<std::int64_t>(length->value(0)));
    // The last rightContextFrames serve only as look-ahead and are left to a later window. With
    // 100 valid frames and 13 of look-ahead, commitEnd is 87.
    const std::int64_t commitEnd = validFrames - plan.rightContextFrames;
    // Turns the stream-wide count of decoded frames into an index in this window: 150 decoded and
    // a window starting at frame 80 give 70. With a commitEnd of 87, frames 70 to 86 are decoded
    // and decodedFrames becomes 167.
    std::int64_t firstFrame = windower.decodedFrames - plan.startFrame;
    if (firstFrame < 0) {
        // Frames left behind by failed windows are gone from the buffer;
        // decode on from here rather than stall the stream for good.
        logger.warning("Unified streaming skipped " + std::to_string(-firstFrame) + " undecoded frames");
        firstFrame = 0;
    }

    std::vector<UnifiedRnntDecoder::Emission> emissions;
    // When no new frame is ready, nothing is decoded and decodedFrames does not move back.
    if (firstFrame < commitEnd) {
        emissions = rnntDecoder->decode(*encoded, firstFrame, commitEnd, plan.startFrame);
        // Only after a successful decode, so a failed window's frames are
        // decoded by the next one instead of being skipped.
        windower.decodedFrames = plan.startFrame + commitEnd;
    }

    // Seconds per encoder frame: 1280 samples at 16000 Hz would be 0.08 s, so an emission at frame
    // 25 would start at 2.0 s.
    const double frameDuration = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    for (const auto& emission : emissions) {
        // The id is recorded before the lookup, so a token without a piece still counts here
        // though it adds no text and no timing.
        accumulatedTokenIds_.push_back(emission.token);
        if (!tokenizer) continue;
        const auto piece = tokenizer->piece(static_cast<int>(emission.token));
        if (!piece) continue;
        const std::string text = streaming_unified::replaceWordMarks(*piece);
        const double start = frameDuration * static_cast<double>(emission.frame);
        const TokenTiming timing{text, emission.token, start, start + frameDuration, emission.prob};
        // Two lists are needed because the consume methods empty the pending one, while
        // vocabTimings must wait for rescoring.
        streaming_unified::appendTiming(pendingTokenTimings, timing);
        if (vocabularyBoosting) streaming_unified::appendTiming(vocabTimings, timing);
        else transcriptCache += text;
    }

    ++processedChunks_;
    // The callback runs with the mutex held, so it must not call a method of this object that
    // locks; the current text is passed to it instead.
    if (!emissions.empty() && partialCallback) partialCallback(currentTranscript());
}

// The caller holds the mutex. With a session, the text is the finished head followed by the tokens
// still waiting, so partial text appears before it is rescored.
std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting) return streaming_unified::trimSpacesAndTabs(transcriptCache);
    return streaming_unified::trimSpacesAndTabs(rescoredTranscript + streaming_unified::joinedText(vocabTimings));
}

// Moves waiting tokens into the fixed head, rescored where possible, once enough audio is kept or
// when forced. The caller holds the mutex.
void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting) return;
    const auto windowSamples = static_cast<std::size_t>(config_.windowSamples());
    if (vocabTimings.empty()) {
        // Nothing waits for this audio: keep one window, enough for a word
        // that starts in the next one.
        if (vocabAudio.size() > windowSamples) dropVocabAudio(static_cast<std::int64_t>(vocabAudio.size() - windowSamples));
        return;
    }
    const auto rate = static_cast<double>(config_.sampleRate);
    // 15 s at 16000 Hz would be 240000 samples. The length of the kept audio decides, not the time
    // the waiting tokens span.
    if (!force && static_cast<std::int64_t>(vocabAudio.size()) < static_cast<std::int64_t>(rate * vocabSegmentSeconds)) return;
    const auto cut = vocabSegmentCut(vocabTimings, force);
    // A single unfinished word gives no cut, so it waits and the audio goes on growing.
    if (!cut) return;

    const std::vector<TokenTiming> segment(vocabTimings.begin(), vocabTimings.begin() + static_cast<std::ptrdiff_t>(*cut));
    const std::string segmentText = streaming_unified::joinedText(segment);
    // The session sees only the kept audio, so token times must count from its first sample rather
    // than from the start of the stream.
    const auto local = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / rate);
    std::string newText = segmentText;
    // A token that began before the kept audio cannot be aligned with it.
    if (local.size() == segment.size()) {
        // Without a result the decoded text stands.
        if (auto output = vocabularyBoosting->rescore(segmentText, local, vocabAudio)) {
            // Restores the space in front of the segment's first word; without it the word could
            // run into the head of the transcript.
            newText = (!segmentText.empty() && segmentText.front() == ' ' ? " " : "") + output->text;
        }
    }
    rescoredTranscript += newText;
    vocabTimings.erase(vocabTimings.begin(), vocabTimings.begin() + static_cast<std::ptrdiff_t>(*cut));

    if (vocabTimings.empty()) {
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio.size()));
    } else {
        // Keeps one second before the first waiting token. If it starts at 14.5 s, keepFrom is
        // 13.5 s, or 216000 samples at 16000 Hz. A token in the first second gives a negative
        // value, and nothing is dropped.
        const auto keepFrom = static_cast<std::int64_t>((vocabTimings.front().startTime - vocabPreRollSeconds) * rate);
        if (keepFrom > vocabAudioGlobalStart_)
            dropVocabAudio(std::min(keepFrom - vocabAudioGlobalStart_, static_cast<std::int64_t>(vocabAudio.size())));
    }
    // Reported only when rescoring changed the text, since moving unchanged tokens to the head
    // leaves the transcript the same.
    if (newText != segmentText && partialCallback) partialCallback(currentTranscript());
}

// The start index moves with the erased samples, or later token times would point at the wrong
// audio. The count must not exceed the buffer's size.
void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0) return;
    vocabAudio.erase(vocabAudio.begin(), vocabAudio.begin() + count);
    vocabAudioGlobalStart_ += count;
}

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    // Scans back for the last token with a leading space: " hel", "lo", " wor", "ld" gives 2, so
    // "world" waits. Index 0 is not tried, as a cut there would make an empty segment.
    for (std::size_t i = timings.size(); i-- > 1;)
        if (!timings[i].token.empty() && timings[i].token.front() == ' ') return i;
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> out;
    for (const auto& timing : timings) {
        // Left out rather than clamped, so the caller can tell from the smaller size that a token
        // precedes the audio. With a segment start of 10.0 s, a token at 12.5 moves to 2.5 and one
        // at 9.9 is dropped.
        if (timing.startTime < segmentStartSeconds) continue;
        TokenTiming shifted = timing;
        shifted.startTime = timing.startTime - segmentStartSeconds;
        shifted.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        out.push_back(std::move(shifted));
    }
    return out;
}

void StreamingUnifiedAsrManager::trimSamples() {
    // Keeps one full window before the consumed position as left context for the next one. With
    // 100000 samples consumed and a window of 80000, everything before 20000 goes.
    const std::int64_t keepFrom = windower.consumedSamples - config_.windowSamples();
    if (keepFrom <= samplesGlobalStart) return;
    const std::int64_t drop = keepFrom - samplesGlobalStart;
    // Leaves the buffer alone rather than erase past its end.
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

// Hands each timing out once. A token already taken can no longer be cut back by a later one in
// the same frame.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings, {});
}

// Draws on the same list as consumeTokenTimings, so tokens taken by one are gone for the other.
// Only tokens waiting now form words.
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

std::size_t StreamingUnifiedAsrManager::vocabAudioCount() const {
    std::lock_guard lock(mutex_);
    return vocabAudio.size();
}

std::int64_t StreamingUnifiedAsrManager::vocabAudioGlobalStart() const {
    std::lock_guard lock(mutex_);
    return vocabAudioGlobalStart_;
}

// Clears the stream but keeps the models, the session and the callback. The caller holds the
// mutex. The decoder comes last because its reset may throw, and by then all else is cleared.
void StreamingUnifiedAsrManager::resetLocked() {
    samples.clear();
    samplesGlobalStart = 0;
    // The next stream's samples are new at the same positions.
    if (melExtractor) melExtractor->forgetStream();
    windower.reset();
    accumulatedTokenIds_.clear();
    transcriptCache.clear();
    pendingTokenTimings.clear();
    rescoredTranscript.clear();
    vocabTimings.clear();
    vocabAudio.clear();
    processedChunks_ = 0;
    vocabAudioGlobalStart_ = 0;
    // A failure here is passed on: the next stream must not run on old state.
    if (rnntDecoder) rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // A failed decoder reset is only logged here, because the decoder itself is destroyed just
    // below.
    try {
        resetLocked();
    } catch (const std::exception& error) {
        logger.warning(std::string("Unified streaming reset failed during cleanup: ") + error.what());
    }
    // From here processing and finish throw NotInitialized until models are loaded again.
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    tokenizer.reset();
    melExtractor.reset();
    logger.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace nimbrel
