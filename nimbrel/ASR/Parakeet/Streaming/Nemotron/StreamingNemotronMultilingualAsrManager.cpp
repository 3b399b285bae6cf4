/*
 * Owns one live speech stream: audio is buffered, cut into fixed-size chunks, decoded chunk by
 * chunk, and turned into text by the tokenizer. Models must be loaded first, since process() and
 * finish() refuse to run without an encoder, decode graphs and ready caches. appendAudio() just
 * buffers, process() also runs each whole chunk, and finish() pads and runs what is left and
 * returns the text. The public calls share one mutex, which a thread may take again from nested
 * calls, and the decoding_ flag stops a partial callback from starting another decode or a reset
 * inside the running one. reset() readies the object for a new stream, while cleanup() also drops
 * models, so a new load must follow it.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "platform/ML/MLFeatureValue.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <exception>
#include <limits>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

ASRError managerNotInitialized() { return ASRError(ASRError::NotInitialized{}); }

// Narrows an id to the 32 bits the model inputs take, throwing instead of wrapping: 2147483647
// passes and 2147483648 is refused. `what` names the value in the error text.
std::int32_t promptInt32(std::int64_t value, const std::string& what) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed(what + " " + std::to_string(value) + " does not fit 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

// Gives nullopt both when the output has no such name and when the value is not an array, so the
// caller has one case to handle.
std::optional<ml::MLMultiArray> seedOutput(const ml::MLFeatureProvider& output, const std::string& name) {
    if (const ml::MLFeatureValue* value = output.heldFeatureValue(name)) {
        if (const ml::MLMultiArray* array = value->multiArrayIfAny()) return *array;
    }
    return std::nullopt;
}

// Writes element 0 and nothing else, so the shape must hold exactly one element, as {1, 1} and {1}
// do.
ml::MLMultiArray seedInt32Array(std::int32_t value, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

}  // namespace

// Marks a decode as running until the scope ends, also when a chunk throws. The destructor sets
// false rather than the earlier value, so scopes must not nest; requireIdle() ahead of both uses
// sees to that.
StreamingNemotronMultilingualAsrManager::BusyScope::BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
StreamingNemotronMultilingualAsrManager::BusyScope::~BusyScope() { flag_ = false; }

// Sets up the ids and the compute settings without loading a model, so audio is refused until a
// load succeeds. A given configuration replaces the defaults as a whole: the neural engine and
// low-precision choices below are then not applied on top of it.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(std::optional<MLModelConfiguration> configuration)
    : logger(AppLogger::defaultSubsystem(), "NemotronMultilingualStreaming") {
    // The blank id stands as the last token while nothing has been decoded; both ways of loading
    // set it again from the new metadata.
    decoderState_.lastToken = promptInt32(models_.config.blankIdx, "blank id");
    language_.promptId = promptInt32(models_.config.defaultPromptId, "default prompt id");
    if (configuration) {
        models_.mlConfiguration = *configuration;
    } else {
        models_.mlConfiguration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
        models_.mlConfiguration.allowLowPrecisionAccumulationOnGPU = true;
    }
}

// ---- Guards ----

void StreamingNemotronMultilingualAsrManager::requireIdle() const {
    // Only reachable from inside a decode on the same thread (the partial
    // callback): other threads wait on the mutex.
    if (decoding_) throw ASRError::processingFailed("A decode is already running on this recogniser");
}

// Checks what a chunk needs before any audio is taken in. The tokenizer is not among it: tokens
// can be gathered without one, and finishLocked(), which needs text, checks for it itself.
void StreamingNemotronMultilingualAsrManager::requireDecodePath() const {
    if (!frontEnd_.melExtractor || !models_.encoder || !models_.hasDecodeGraphs()) throw managerNotInitialized();
    // After a failed reset the caches are gone: no stream may run on stale ones.
    if (!caches_.ready() || !decoderState_.hState || !decoderState_.cState) throw managerNotInitialized();
}

// ---- Settings ----

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    Lock lock(mutex_);
    // Replacing the callback while it runs would destroy it mid-call.
    requireIdle();
    partialCallback = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
    Lock lock(mutex_);
    // There is no idle check here, so a partial callback may change the language. With the forced
    // prefix on, the seeding that follows is then refused by requireIdle(), which is logged and
    // not thrown, and the new language stays set.
    language_.select(models_.config, std::move(code));
    logger.info("Prompt id set to " + std::to_string(language_.promptId) + " for language " + language_.languageCode.value_or("auto"));
    if (language_.forcedPrefix) applyForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    Lock lock(mutex_);
    // Switching off does not undo a seed already run through the decoder; that state lasts until
    // the decoder state is next reset.
    language_.forcedPrefix = enabled;
    logger.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) applyForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    Lock lock(mutex_);
    return language_.forcedPrefix;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
    Lock lock(mutex_);
    // The encoder indexes its prompt table with it: an id outside it is not a prompt.
    if (id < 0 || id >= models_.config.numPrompts || id > std::numeric_limits<std::int32_t>::max()) {
        // With 4 prompts, ids 0 to 3 pass and 4 throws, leaving the earlier id in place. The
        // separate 32-bit limit keeps the cast below from wrapping if the metadata names a larger
        // prompt count.
        throw ASRError::processingFailed("Prompt id " + std::to_string(id) + " outside 0..<" + std::to_string(models_.config.numPrompts));
    }
    // The language code is left alone, so a forced prefix still seeds the tag of the language
    // chosen before.
    language_.promptId = static_cast<std::int32_t>(id);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    Lock lock(mutex_);
    return language_.promptId;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    Lock lock(mutex_);
    return transcript_.firstDetectedLanguage;
}

// ---- Forced prefix ----

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLogged() {
    // Seeding is an extra: when it fails, the setting or reset that asked for it still stands, and
    // the failure goes to the log.
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    // The callers already hold this mutex, so it has to be one that the same thread can lock
    // again.
    Lock lock(mutex_);
    // Seeding inside a chunk would be overwritten by the chunk's own state.
    requireIdle();
    seedForcedPrefix();
}

// Runs the decoder for one step on the language's tag token, so decoding goes on as if the model
// had just emitted that tag. The tag is not added to the transcript's tokens here. It needs the
// separate decoder graph; a set holding just a fused graph returns here without a log line, as
// does a missing language, tokenizer or decoder state. The caller holds the mutex and has checked
// that no decode runs.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
    if (!language_.forcedPrefix || !language_.languageCode || !models_.tokenizer || !models_.decoder || !decoderState_.hState || !decoderState_.cState) return;
    const std::string code = *language_.languageCode;
    const std::optional<std::int64_t> tag = models_.tokenizer->langTagTokenId(code);
    if (!tag) {
        logger.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const std::int32_t tag32 = promptInt32(*tag, "language tag id");
    ml::MLDictionaryFeatureProvider input;
    // One stream with one token, hence the {1, 1} shape and a length of 1.
    input.set("token", ml::MLFeatureValue(seedInt32Array(tag32, {1, 1})));
    input.set("token_length", ml::MLFeatureValue(seedInt32Array(1, {1})));
    input.set("h_in", ml::MLFeatureValue(*decoderState_.hState));
    input.set("c_in", ml::MLFeatureValue(*decoderState_.cState));
    const auto output = models_.decoder->prediction(input, MLPredictionOptions{});
    auto h = seedOutput(output, "h_out");
    auto c = seedOutput(output, "c_out");
    // Both halves must come from the same step. Nothing has been stored yet, so returning here
    // keeps the old pair and its last token together.
    if (!h || !c) {
        logger.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    decoderState_.hState = std::move(*h);
    decoderState_.cState = std::move(*c);
    // Must change along with h and c: the next decode step starts from this token and that state.
    decoderState_.lastToken = tag32;
    // This language comes from the setting, not from the audio.
    transcript_.recordDetectedLanguage(code);
    logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(tag32) + " for " + code);
}

// ---- Resets ----

void StreamingNemotronMultilingualAsrManager::resetStates() {
    // Rebuilds caches and decoder state but leaves buffered audio and transcript alone; reset()
    // clears those. Loading calls it too, after the new config and encoder are in place, because
    // the caches are built from them.
    Lock lock(mutex_);
    requireIdle();
    resetStatesForRescue();
    // The rescue bookkeeping restarts from the transcript's current frame base, not from zero.
    rescue_.reset(transcript_.absoluteFrameBase);
}

// Takes no lock and makes no idle check, so it can run while decoding_ is set, where resetStates()
// would throw. The caller must hold the mutex.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    caches_.reset(models_.config, models_.encoder);
    decoderState_.reset(models_.config);
}

void StreamingNemotronMultilingualAsrManager::reset() {
    Lock lock(mutex_);
    requireIdle();
    // Audio and transcript are cleared before resetStates(), which reads the transcript's frame
    // base for the rescue bookkeeping.
    frontEnd_.clear();
    transcript_.clearStream();
    // A new stream must not inherit the previous one's run of quiet chunks.
    gate_.lowRun = 0;
    if (vocabulary_.bias) vocabulary_.bias->resetMatchState();
    // Holds the error so that the steps after the catch still run; it is thrown on at the end, and
    // the caller learns that the stream is not usable.
    std::exception_ptr failure;
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger.error(std::string("Failed to reset states: ") + error.what());
        // Half-reset caches must not carry into the next stream: drop them,
        // so audio is refused as not initialised until a reset succeeds.
        caches_.cacheChannel.reset();
        caches_.cacheTime.reset();
        caches_.cacheLen.reset();
        caches_.encoderState.reset();
        decoderState_.hState.reset();
        decoderState_.cState.reset();
        failure = std::current_exception();
    }
    // Comes after the reset, which would otherwise wipe the seeded state. After a failed reset h
    // and c are empty, so the seeding returns without doing anything.
    if (language_.forcedPrefix) applyForcedPrefixLogged();
    if (failure) std::rethrow_exception(failure);
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    Lock lock(mutex_);
    // Checked outside the try: reset() makes the same check, but there its error could be
    // swallowed, and the models would be dropped under a running decode.
    requireIdle();
    try {
        reset();
    } catch (const std::exception&) {
        // Already logged; the state is dropped below anyway.
    }
    // Without the mel extractor and encoder, requireDecodePath() refuses audio until the next
    // load. The config and the chosen language are kept.
    frontEnd_.melExtractor.reset();
    frontEnd_.prefetchMelExtractor.reset();
    models_.encoder.reset();
    models_.decoder.reset();
    models_.joint.reset();
    models_.tokenizer.reset();
    caches_.cacheChannel.reset();
    caches_.cacheTime.reset();
    caches_.cacheLen.reset();
    caches_.melCache.reset();
    decoderState_.hState.reset();
    decoderState_.cState.reset();
    logger.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---- Audio ----

void StreamingNemotronMultilingualAsrManager::appendAudio(const PcmBuffer& buffer) {
    const auto samples = frontEnd_.audioConverter.resampleBuffer(buffer);
    Lock lock(mutex_);
    // Nothing is decoded here; the samples wait for the next process(), processBufferedAudio() or
    // finish(). There is no idle check, so a partial callback may add audio, and this insert can
    // then move the buffer while a chunk is being decoded.
    frontEnd_.audioBuffer.insert(frontEnd_.audioBuffer.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const PcmBuffer& buffer) {
    const auto samples = frontEnd_.audioConverter.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    // The return value is empty on success; text comes from the partial callback,
    // getPartialTranscript() or finish(). Both checks run before the samples are stored, so
    // refused audio is not left in the buffer.
    Lock lock(mutex_);
    requireIdle();
    requireDecodePath();
    frontEnd_.audioBuffer.insert(frontEnd_.audioBuffer.end(), samples.begin(), samples.end());
    BusyScope busy(decoding_);
    processBufferedChunks();
    return {};
}

// Decodes whole chunks for as long as one is pending. With chunks of 1000 samples and 2500
// pending, the first round passes samples 0 to 999 with the next 1000 as look-ahead, the second
// passes 1000 to 1999 without any, and 500 stay buffered. The caller holds the mutex and has set
// decoding_.
void StreamingNemotronMultilingualAsrManager::processBufferedChunks() {
    const std::int64_t n = models_.config.chunkSamples();
    // A size of zero would make the loop condition true forever, and a negative one would turn
    // into a huge unsigned size.
    if (n <= 0) throw ASRError::processingFailed("Chunk size is zero");
    const auto chunkSize = static_cast<std::size_t>(n);
    while (frontEnd_.pendingSamples() >= chunkSize) {
        // Copies: the callback may append audio, which can move the buffer.
        const auto begin = frontEnd_.audioBuffer.begin() + static_cast<std::ptrdiff_t>(frontEnd_.audioBufferOffset);
        const std::vector<float> chunk(begin, begin + static_cast<std::ptrdiff_t>(chunkSize));
        std::optional<std::vector<float>> next;
        // Look-ahead is given just when a complete second chunk is waiting; a part of one is not
        // passed on.
        if (frontEnd_.pendingSamples() >= 2 * chunkSize) {
            next.emplace(begin + static_cast<std::ptrdiff_t>(chunkSize), begin + static_cast<std::ptrdiff_t>(2 * chunkSize));
        }
        // This call moves the buffer on, which is what ends the loop. If it throws while decoding,
        // the chunk has not been consumed and is still pending.
        runChunk(chunk, next ? std::optional<std::span<const float>>(*next) : std::nullopt, true);
    }
}

// Decodes one chunk and then takes it off the buffer, in that order, so a decode that throws loses
// no audio. `consumesFromBuffer` is false for the padded last chunk, which is longer than the
// samples really pending; the buffer is then cleared rather than advanced by the chunk's length.
void StreamingNemotronMultilingualAsrManager::runChunk(std::span<const float> chunk, std::optional<std::span<const float>> next,
                                                       bool consumesFromBuffer) {
    const auto consume = [&] {
        if (consumesFromBuffer) {
            frontEnd_.consume(chunk.size(), static_cast<std::size_t>(compactionChunks * models_.config.chunkSamples()));
        } else {
            frontEnd_.clear();
        }
    };
    // While a rescue is under way the frame cursor and spans stay untouched, so its decoding is
    // not counted as new audio of the stream.
    if (NemotronMultilingualBlankRescue::active() && !rescue_.inRescue) {
        // Taken before the cursor moves, since the span update needs the frame at which this chunk
        // began.
        const std::int64_t chunkStartFrame = rescue_.frameCursor;
        processChunk(chunk, next);
        // Consumed before the bookkeeping: a bookkeeping failure must not
        // have an already decoded chunk offered again.
        consume();
        // Integer division counts whole encoder frames: a chunk ten and a half frames long moves
        // the cursor by 10. A padded last chunk counts with its zeros.
        rescue_.frameCursor += static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
        updateRescueSpans(chunk, chunkStartFrame);
    } else {
        processChunk(chunk, next);
        consume();
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() {
    Lock lock(mutex_);
    return finishLocked();
}

// Shared by finish() and finishWithTokenTimings(), which hold the mutex. It runs the remaining
// audio, settles any open rescue span, decodes the text and then closes the utterance; each step
// relies on the one before it.
std::string StreamingNemotronMultilingualAsrManager::finishLocked() {
    requireIdle();
    requireDecodePath();
    if (!models_.tokenizer) throw managerNotInitialized();
    BusyScope busy(decoding_);
    // Every whole chunk first, so only the true remainder is padded.
    processBufferedChunks();
    // Less than one chunk, since the loop above ran until then, so the copy below fits. With
    // chunks of 1000 and 300 pending, the last chunk is those 300 samples followed by 700 zeros.
    const std::size_t remaining = frontEnd_.pendingSamples();
    if (remaining > 0) {
        // Padded in a copy: a failed final chunk leaves the buffer as it was,
        // with no zeros inside the stream.
        std::vector<float> finalChunk(static_cast<std::size_t>(models_.config.chunkSamples()), 0.0f);
        std::copy(frontEnd_.audioBuffer.begin() + static_cast<std::ptrdiff_t>(frontEnd_.audioBufferOffset), frontEnd_.audioBuffer.end(), finalChunk.begin());
        runChunk(finalChunk, std::nullopt, false);
    } else {
        // Nothing is pending, but samples already consumed may still sit in front of the read
        // offset.
        frontEnd_.clear();
    }
    // No later chunk will come to close this span. It has to happen before the tokens are decoded,
    // so that whatever it changes in them reaches the returned text.
    if (NemotronMultilingualBlankRescue::active() && rescue_.spanOpen) closeSpanAndMaybeRescue();

    NemotronMultilingualDecoded decoded = models_.tokenizer->decode(transcript_.accumulatedTokenIds);
    // A language found earlier in the stream wins; the one from the full decode just fills a gap.
    // It is set before closeUtterance(), and the punctuation step reads the closed utterance's
    // language afterwards.
    if (!transcript_.firstDetectedLanguage) transcript_.firstDetectedLanguage = decoded.detectedLanguage;
    transcript_.closeUtterance();
    // A phrase matched halfway at the end of this utterance must not go on matching in the next.
    if (vocabulary_.bias) vocabulary_.bias->resetMatchState();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, transcript_.lastFinishDetectedLanguage);
    // The text is a member of a local, which a plain return would copy, so it is moved explicitly.
    return std::move(decoded.text);
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    // Held across both steps, so no other thread can finish another utterance between the text and
    // its timings.
    Lock lock(mutex_);
    std::string text = finishLocked();
    return {std::move(text), transcript_.lastFinishTokenTimings};
}

NemotronMultilingualDecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    Lock lock(mutex_);
    return {transcript_.lastFinishTokenCount, transcript_.lastFinishDetectedLanguage, transcript_.lastFinishProcessedChunks};
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() const {
    Lock lock(mutex_);
    // Without a tokenizer this gives an empty text, where finish() throws.
    if (!models_.tokenizer) return {};
    NemotronMultilingualDecoded decoded = models_.tokenizer->decode(transcript_.accumulatedTokenIds);
    // A read that also records the language, so asking for partial text can be what first fills
    // detectedLanguage().
    if (!transcript_.firstDetectedLanguage) transcript_.firstDetectedLanguage = decoded.detectedLanguage;
    return std::move(decoded.text);
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    Lock lock(mutex_);
    // The timings gathered so far; those of a closed utterance come from finishWithTokenTimings().
    return transcript_.accumulatedTokenTimings;
}

// ---- Final text ----

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language) {
    // Trims outer white space, capitalises the first character and adds a final mark if there is
    // none: " hello world " becomes "Hello world.". The work is done in UTF-16, so the indexes
    // below count code units, and moveIndex32 steps over a surrogate pair as one character.
    const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::int32_t start = 0;
    std::int32_t end = whole.length();
    while (start < end && u_isUWhiteSpace(whole.char32At(start))) start = whole.moveIndex32(start, 1);
    while (end > start) {
        const std::int32_t before = whole.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(whole.char32At(before))) break;
        end = before;
    }
    // Empty or blank text goes back unchanged, so silence does not turn into a lone full stop.
    if (start == end) return std::string(text);

    const UChar32 first = whole.char32At(start);
    icu::UnicodeString result(first);
    // The root locale keeps the result independent of the system's language; under Turkish rules
    // "i" would become a dotted capital.
    result.toUpper(icu::Locale::getRoot());
    // The rest is measured by the original character, not by the result, because upper-casing can
    // lengthen it: "ß" becomes "SS".
    result.append(whole, start + U16_LENGTH(first), end - start - U16_LENGTH(first));
    std::string out;
    result.toUTF8String(out);

    // The escapes are the ideographic full stop, the full-width exclamation and question marks,
    // and the ellipsis. Comparing the trailing bytes is enough, since in UTF-8 one character's
    // encoding cannot match the middle of another's.
    static constexpr std::array<std::string_view, 7> finalMarks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    for (std::string_view mark : finalMarks) {
        if (out.ends_with(mark)) return out;
    }
    // Matching by prefix covers regional codes such as "zh-CN" and "ja-JP". With no known language
    // the ASCII full stop is used.
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    out += cjk ? "\u3002" : ".";
    return out;
}

// ---- Accessors ----

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    Lock lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool enabled) {
    Lock lock(mutex_);
    // Read when an utterance is finished, so it does not alter partial text.
    appendTerminalPunctuation_ = enabled;
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    Lock lock(mutex_);
    return models_.config;
}

StreamingNemotronMultilingualAsrManager::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    Lock lock(mutex_);
    return models_.mlConfiguration;
}

// Each getter locks for its own read. Two calls in a row can therefore fall on either side of a
// chunk, and their values need not belong together.
#define NIMBREL_STAT_GETTER(type, name, field)                   \
    type StreamingNemotronMultilingualAsrManager::name() const { \
        Lock lock(mutex_);                                       \
        return field;                                            \
    }
NIMBREL_STAT_GETTER(std::uint64_t, prepNanos, stats_.prepNanos)
NIMBREL_STAT_GETTER(std::uint64_t, encNanos, stats_.encNanos)
NIMBREL_STAT_GETTER(std::uint64_t, decNanos, stats_.decNanos)
NIMBREL_STAT_GETTER(std::int64_t, chunkCount, stats_.chunkCount)
NIMBREL_STAT_GETTER(std::int64_t, vadSkipCount, gate_.skipCount)
NIMBREL_STAT_GETTER(std::int64_t, specWindowsTotal, stats_.specWindowsTotal)
NIMBREL_STAT_GETTER(std::int64_t, specWindowsAllBlank, stats_.specWindowsAllBlank)
NIMBREL_STAT_GETTER(std::int64_t, specWindowsHitNonBlank, stats_.specWindowsHitNonBlank)
NIMBREL_STAT_GETTER(std::int64_t, detectedBlankSpanCount, rescue_.detectedBlankSpanCount)
NIMBREL_STAT_GETTER(std::int64_t, blankRescueCount, rescue_.blankRescueCount)
#undef NIMBREL_STAT_GETTER

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() { return NemotronMultilingualBlankRescue::enabled(); }
float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() { return NemotronMultilingualBlankRescue::rmsThreshold(); }
bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled(const std::optional<std::string>& disableValue) {
    return NemotronMultilingualBlankRescue::enabled(disableValue);
}
float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold(const std::optional<std::string>& thresholdValue) {
    return NemotronMultilingualBlankRescue::rmsThreshold(thresholdValue);
}
bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    return NemotronMultilingualBlankRescue::containsLexicalContent(text);
}

// ---- The common streaming face ----

std::string StreamingNemotronMultilingualAsrManager::displayName() const {
    Lock lock(mutex_);
    return "Nemotron Multilingual 0.6B (" + std::to_string(models_.config.chunkMs) + "ms)";
}

// Fetches and loads the variant for the current language and chunk length, with "auto" when no
// language is chosen.
void StreamingNemotronMultilingualAsrManager::loadModels() {
    std::string languageCode;
    std::int64_t chunkMs = 0;
    {
        Lock lock(mutex_);
        // Refuses a call from the partial callback before a download is started. The path overload
        // checks again, because the lock is released in between.
        requireIdle();
        languageCode = language_.languageCode.value_or("auto");
        chunkMs = models_.config.chunkMs;
    }
    // The download runs without the lock: it may take long and touches no state.
    loadModels(downloadVariant(languageCode, chunkMs));
}

// The empty span adds no samples, so this runs the whole chunks that appendAudio() has gathered; a
// shorter remainder stays for finish().
void StreamingNemotronMultilingualAsrManager::processBufferedAudio() { process(std::span<const float>{}); }

void StreamingNemotronMultilingualAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    // Goes through the same setter, so it too throws when called from inside a running callback.
    setPartialCallback(std::move(callback));
}

void StreamingNemotronMultilingualAsrManager::setChunkProcessorForTesting(ChunkProcessorForTesting processor) {
    Lock lock(mutex_);
    // While set, processChunk() commits this function's result instead of running the models; an
    // empty function restores the normal path. The checks in process() and finish() still apply.
    chunkProcessorForTesting_ = std::move(processor);
}

void StreamingNemotronMultilingualAsrManager::setRescueBookkeepingForTesting(RescueBookkeepingForTesting bookkeeping) {
    Lock lock(mutex_);
    rescueBookkeepingForTesting_ = std::move(bookkeeping);
}

}  // namespace nimbrel
