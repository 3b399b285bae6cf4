/*
 * Turns one window of encoder output into text tokens by running a decoder model step by step over
 * a key-value cache. DecodingInputs holds the token, masks and caches that a step reads;
 * predictions return new cache columns, which are copied back before the next step. A prompt is
 * built first, then decodeText passes each step's logits through the filters and the sampler until
 * a stop condition, and cuts the result out of the token lists. An optional prompt model reads
 * several forced tokens in one prediction. Inputs must start at position 0, freshly made or reset,
 * because the loop counts positions from there.
 */
#include "tarrowind/Core/TextDecoder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/Foundation/Uuid.hpp"
#include "platform/ML/MLFeatureValue.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"
#include "tarrowind/Utilities/Logging+Signposts.hpp"
#include "tarrowind/Utilities/TextUtilities.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace ml = orvanta::platform::ml;

namespace {

// Written to the padding mask for positions that attention must ignore; 0 opens a position. The
// value is finite and exact in half precision, the type of that mask.
constexpr double kMaskedPosition = -10000;

// Seconds on the monotonic clock. Only differences between two readings mean anything, and a
// change of the system time does not disturb them.
double decoderNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds on the system clock, for firstTokenTime, which is a point in time and not a duration.
double decoderWallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Strips the set's characters from both ends and leaves those in the middle alone. A text made up
// of nothing else gives an empty string, since there is then no first character to keep.
std::string trimSpecialCharacters(std::string text) {
    const auto first = text.find_first_not_of(Constants::specialTokenCharacters);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(Constants::specialTokenCharacters);
    return text.substr(first, last - first + 1);
}

// Hands progress reports to the caller's callback on a thread of their own,
// in order, so a slow callback does not hold up decoding. Drained and joined
// when the window ends, so no callback outlives its window.
class ProgressReporter {
public:
    // The thread starts in the constructor body, when the queue, mutex and condition variable
    // already exist. Without a callback no thread is made, and report and finish return at once.
    ProgressReporter(DecodingCallback callback, std::shared_ptr<pellomar::EarlyStopActor> actor,
                     orvanta::platform::Uuid windowId)
        : callback_(std::move(callback)), actor_(std::move(actor)), windowId_(windowId) {
        if (callback_) worker_ = std::thread([this] { drain(); });
    }
    ~ProgressReporter() { finish(); }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Called from the decoding thread. The queue has no upper limit, so this does not wait for a
    // slow callback. The lock is released before the notification so that the woken worker does
    // not run straight into a held mutex.
    void report(TranscriptionProgress progress, bool isPrefill) {
        if (!callback_) return;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({std::move(progress), isPrefill});
        }
        ready_.notify_one();
    }

    // Blocks until the queued reports have been delivered. After the join the thread is no longer
    // joinable, which makes a second call harmless: decodeText calls this itself and the
    // destructor calls it again.
    void finish() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        worker_.join();
    }

private:
    struct Item {
        TranscriptionProgress progress;
        bool isPrefill = false;
    };

    // The wait ends when there is work or the reporter is closed, so an empty queue after it means
    // closed. Closing therefore does not drop reports that are still queued. The callback runs
    // outside the lock, or report would block for as long as the callback takes.
    void drain() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            std::optional<bool> answer;
            try {
                answer = callback_(item.progress);
            } catch (...) {
                // A failing callback is the caller's problem; decoding goes on.
                answer = std::nullopt;
            }
            // An empty answer does not compare equal to false, so only an explicit false asks for
            // a stop. Answers to prefill reports are ignored, because at that point the forced
            // prompt is still being read.
            if (answer == false && !item.isPrefill) {
                Logging::debug(std::string("Early stopping"));
                actor_->set(true, windowId_);
            }
        }
    }

    DecodingCallback callback_;
    std::shared_ptr<pellomar::EarlyStopActor> actor_;
    orvanta::platform::Uuid windowId_;
    // Guards queue_ and closed_, the two members that both threads change.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> queue_;
    bool closed_ = false;
    std::thread worker_;
};

// Copies one element into a half-precision tensor: raw two-byte copies from
// half-precision slices, converted from single-precision ones.
void copyElement(const MLMultiArray& from, std::int64_t fromOffset, const MLMultiArray& to, std::int64_t toOffset) {
    // Offsets count elements, not bytes, hence the factor 2 for half precision. The target is
    // written although its handle is const: the const covers the array object, not the storage it
    // points to.
    if (to.dataType() != ml::MLMultiArrayDataType::float16) throw WhisperError::decodingFailed("Invalid model output");
    auto* target = static_cast<char*>(to.dataPointer()) + toOffset * 2;
    switch (from.dataType()) {
    case ml::MLMultiArrayDataType::float16:
        std::memcpy(target, static_cast<const char*>(from.dataPointer()) + fromOffset * 2, 2);
        return;
    case ml::MLMultiArrayDataType::float32: {
        const Float16 half(static_cast<const float*>(from.dataPointer())[fromOffset]);
        std::memcpy(target, &half, 2);
        return;
    }
    default:
        throw WhisperError::decodingFailed("Invalid model output");
    }
}

// Writes columns [0, columns) of every row of `from` ([1, rows', 1, C]) into
// columns [index, index + columns) of the half-precision `to` ([1, E, 1, S]).
// The type is settled once per tensor, not per element: this runs every step
// over the whole cache width.
void copyColumns(const MLMultiArray& from, const MLMultiArray& to, std::int64_t rows, std::int64_t columns, std::int64_t index) {
    // Dimensions 0 and 2 have size 1, so strides 1 and 3 are enough to address an element. With
    // target strides {8, 4, 4, 1}, row 1 and index 2, the first column lands on element 1 * 4 + 2
    // * 1 = 6. Using the strides rather than a running offset lets source and target differ in
    // layout. The target type is not checked here; updateKVCache does that before the call.
    const auto& f = from.strides();
    const auto& t = to.strides();
    auto* target = static_cast<Float16*>(to.dataPointer());
    switch (from.dataType()) {
    case ml::MLMultiArrayDataType::float16: {
        const auto* source = static_cast<const Float16*>(from.dataPointer());
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t j = 0; j < columns; ++j) target[r * t[1] + (index + j) * t[3]] = source[r * f[1] + j * f[3]];
        }
        return;
    }
    case ml::MLMultiArrayDataType::float32: {
        const auto* source = static_cast<const float*>(from.dataPointer());
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t j = 0; j < columns; ++j) target[r * t[1] + (index + j) * t[3]] = Float16(source[r * f[1] + j * f[3]]);
        }
        return;
    }
    default:
        throw WhisperError::decodingFailed("Invalid model output");
    }
}

// The id of a token text, or none when the vocabulary lacks it (the
// tokenizer answers an unknown text with its unknown-token id).
std::optional<int> exactTokenId(const WhisperTokenizer& tokenizer, const std::string& text) {
    const auto id = tokenizer.convertTokenToId(text);
    if (!id || tokenizer.convertIdToToken(*id) != text) return std::nullopt;
    return id;
}

}  // namespace

DecodingInputs DecodingInputs::make(std::vector<int> prompt, std::int64_t embedDim, std::int64_t sequenceLength,
                                    std::int64_t windowSize) {
    // The entries are positional, and the arrays all share one C++ type, so two of them in the
    // wrong order would still compile. The sizes have to agree with what the model reports, which
    // prepareDecoderInputs looks up.
    DecodingInputs inputs{
        std::move(prompt),
        MLMultiArray({1}, ml::MLMultiArrayDataType::int32),
        MLMultiArray({1}, ml::MLMultiArrayDataType::int32),
        MLMultiArray({1, embedDim, 1, sequenceLength}, ml::MLMultiArrayDataType::float16),
        MLMultiArray({1, embedDim, 1, sequenceLength}, ml::MLMultiArrayDataType::float16),
        MLMultiArray({sequenceLength, windowSize}, ml::MLMultiArrayDataType::float16),
        MLMultiArray({1, sequenceLength}, ml::MLMultiArrayDataType::int32),
        MLMultiArray({1, sequenceLength}, ml::MLMultiArrayDataType::float16),
    };
    // Starting state: position 0 is the one to be written and the only one open to attention. For
    // a length of 4 the padding mask reads 0, -10000, -10000, -10000.
    inputs.kvCacheUpdateMask.setValue(0, 1);
    for (std::int64_t i = 1; i < sequenceLength; ++i) inputs.decoderKeyPaddingMask.setValue(i, kMaskedPosition);
    inputs.decoderKeyPaddingMask.setValue(0, 0);
    return inputs;
}

// Puts the length and the first n mask positions back to the starting state so that the arrays can
// serve another window. The key and value caches and the alignment weights keep their old
// contents. Positions from n on are left as they are, and a count below 1 resets the length alone.
void DecodingInputs::reset(std::int64_t maxTokenContext) {
    const auto n = std::min(maxTokenContext, kvCacheUpdateMask.count());
    cacheLength.setValue(0, 0);
    if (n < 1) return;
    decoderKeyPaddingMask.setValue(0, 0);
    kvCacheUpdateMask.setValue(0, 1);
    for (std::int64_t i = 1; i < n; ++i) {
        decoderKeyPaddingMask.setValue(i, kMaskedPosition);
        kvCacheUpdateMask.setValue(i, 0);
    }
}

// Asks the model for its three sizes and reports by name the first one it cannot give. The prompt
// is stored as passed; prefillDecoderInputs replaces it with the full sequence of forced tokens.
DecodingInputs TextDecoding::prepareDecoderInputs(const std::vector<int>& prompt) {
    const auto embedDim = kvCacheEmbedDim();
    if (!embedDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const auto sequenceLength = kvCacheMaxSequenceLength();
    if (!sequenceLength) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    const auto frames = windowSize();
    if (!frames) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
    // The step loop writes masks up to position 223.
    if (*sequenceLength < Constants::maxTokenContext) {
        throw WhisperError::prepareDecoderInputsFailed("kvCacheMaxSequenceLength must be at least " +
                                                       std::to_string(Constants::maxTokenContext));
    }
    if (*embedDim < 1 || *frames < 1) throw WhisperError::prepareDecoderInputsFailed("Decoder model dimensions must be positive");
    return DecodingInputs::make(prompt, *embedDim, *sequenceLength, *frames);
}

// Builds the forced tokens in this order: previous-text marker and prompt text, start of
// transcript, language, task, timestamp choice, prefix. Without options the result is the start
// token alone. The order matters to decodeText, which later cuts off everything before the start
// token and treats a timestamp at the very end as replaceable.
DecodingInputs TextDecoding::prefillDecoderInputs(DecodingInputs inputs, const std::optional<DecodingOptions>& options) {
    const auto whisperTokenizer = tokenizer();
    if (!whisperTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto special = whisperTokenizer->specialTokens();
    std::vector<int> prefill{special.startOfTranscriptToken};
    if (options) {
        if (isModelMultilingual()) {
            const auto languageText = "<|" + options->language.value_or(std::string(Constants::defaultLanguageCode)) + "|>";
            // A language the vocabulary does not know falls back to the English token instead of
            // failing; the task below falls back to transcribe in the same way.
            const auto language = exactTokenId(*whisperTokenizer, languageText).value_or(special.englishToken);
            const auto task =
                exactTokenId(*whisperTokenizer, options->task == DecodingTask::transcribe ? "<|transcribe|>" : "<|translate|>")
                    .value_or(special.transcribeToken);
            prefill.push_back(language);
            prefill.push_back(task);
        }
        // With timestamps on and no prefix, the prompt ends on timeTokenBegin. decodeText may
        // replace that token by the timestamp it predicts one step earlier.
        prefill.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
        if (options->promptTokens) {
            const auto& prompt = *options->promptTokens;
            // Keeps the end of the prompt, the part nearest to the new text. The cut comes before
            // special tokens are filtered out, so fewer than 111 can remain: of 150 tokens the
            // first 39 go, and if 5 of the rest are special, 106 are kept.
            const auto from = prompt.size() > 111 ? prompt.end() - 111 : prompt.begin();
            std::vector<int> kept;
            std::copy_if(from, prompt.end(), std::back_inserter(kept), [&](int t) { return t < special.specialTokenBegin; });
            // The marker goes in only when some text is left; otherwise the sequence would open
            // with a marker that introduces nothing.
            if (!kept.empty()) {
                kept.insert(kept.begin(), special.startOfPreviousToken);
                prefill.insert(prefill.begin(), kept.begin(), kept.end());
            }
        }
        if (options->prefixTokens) {
            const auto& prefix = *options->prefixTokens;
            // Limits the whole sequence to 222 tokens and the prefix to 112. After a full prompt,
            // 1 + 111 + 4 = 116 tokens are in place and 222 - 116 = 106 remain; after 4 tokens the
            // cap of 112 applies. The subtraction is signed so that a negative result can be
            // clamped to 0 rather than wrap around.
            const auto room = static_cast<std::size_t>(
                std::min<std::int64_t>(std::max<std::int64_t>(222 - static_cast<std::int64_t>(prefill.size()), 0), 112));
            const auto from = prefix.size() > room ? prefix.end() - static_cast<std::ptrdiff_t>(room) : prefix.begin();
            std::copy_if(from, prefix.end(), std::back_inserter(prefill), [&](int t) { return t < special.specialTokenBegin; });
        }
    }
    // Only position 0 of the masks is set here. Inputs that have already been through a window
    // need DecodingInputs::reset for the positions after it.
    inputs.initialPrompt = std::move(prefill);
    inputs.kvCacheUpdateMask.setValue(0, 1);
    inputs.decoderKeyPaddingMask.setValue(0, 0);
    return inputs;
}

// Copies the new columns of one prediction into both caches, starting at column index. A single
// step brings one column; a prompt prediction brings one for each token, so 4 columns at index 0
// fill columns 0 to 3. The slices may have more rows than the cache, and the extra ones are
// ignored. Value shapes must equal key shapes, which lets the range check on the key pair stand
// for both.
void TextDecoding::updateKVCache(const MLMultiArray& keyTensor, const MLMultiArray& keySlice,
                                 const MLMultiArray& valueTensor, const MLMultiArray& valueSlice, std::int64_t index) {
    if (keyTensor.shape().size() != 4 || valueTensor.shape().size() != 4 || keySlice.shape().size() != 4 ||
        valueSlice.shape() != keySlice.shape() || valueTensor.shape() != keyTensor.shape()) {
        throw WhisperError::decodingFailed("Invalid model output");
    }
    const auto rows = keyTensor.shape()[1];
    const auto columns = keySlice.shape()[3];
    if (keySlice.shape()[1] < rows || index < 0 || index + columns > keyTensor.shape()[3]) {
        throw WhisperError::decodingFailed("Key-value cache update does not fit the cache");
    }
    if (rows < 1 || columns < 1) return;
    // copyColumns writes through a half-precision pointer without looking at the target type, so
    // any other type has to be turned away here.
    if (keyTensor.dataType() != ml::MLMultiArrayDataType::float16 || valueTensor.dataType() != ml::MLMultiArrayDataType::float16) {
        throw WhisperError::decodingFailed("Invalid model output");
    }
    copyColumns(keySlice, keyTensor, rows, columns, index);
    copyColumns(valueSlice, valueTensor, rows, columns, index);
}

// The weights of step index go to row index + 1, the row of the token that step predicts. A slice
// of 4 rows at index 0 fills rows 1 to 4. Rows outside the tensor are skipped and surplus columns
// dropped. Arrays of an unexpected rank are ignored rather than reported, as decoding does not
// depend on these weights.
void TextDecoding::updateAlignmentWeights(const MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice,
                                          std::int64_t index) {
    if (alignmentTensor.shape().size() != 2 || alignmentSlice.shape().size() < 2) return;
    // A slice of several rows (a prompt read in one prediction) holds one
    // step's weights per row.
    const auto columns = std::min(alignmentTensor.shape()[1], alignmentSlice.shape()[1]);
    const auto& a = alignmentTensor.strides();
    const auto rowStride = alignmentSlice.strides()[0];
    const auto sliceStride = alignmentSlice.strides()[1];
    for (std::int64_t r = 0; r < alignmentSlice.shape()[0]; ++r) {
        const auto row = index + 1 + r;
        if (row < 0 || row >= alignmentTensor.shape()[0]) continue;
        for (std::int64_t c = 0; c < columns; ++c) {
            copyElement(alignmentSlice, r * rowStride + c * sliceStride, alignmentTensor, row * a[0] + c * a[1]);
        }
    }
}

TextDecoder::TextDecoder() : earlyStopActor(std::make_shared<pellomar::EarlyStopActor>()) {}

// Hands out a shared reference taken under the lock. A decode that fetched it once keeps its
// tokenizer alive even if setTokenizer swaps in another one meanwhile.
std::shared_ptr<WhisperTokenizer> TextDecoder::tokenizer() const {
    std::lock_guard lock(mutex_);
    return tokenizer_;
}

void TextDecoder::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    tokenizer_ = std::move(tokenizer);
}

// The cached language filter depends on the logits size of the model, so it goes with the model
// and languageFilter builds a new one on demand. The lock is taken after both unloads and is not
// held while they run.
void TextDecoder::unloadModel() {
    WhisperMLModel::unloadModel();
    promptModel_.unloadModel();
    std::lock_guard lock(mutex_);
    languageLogitsFilter_.reset();
}

// The prompt model is optional. Until one is loaded, predictPrompt returns none and prompts are
// read one token at a time.
void TextDecoder::loadPromptModel(const std::filesystem::path& at, MLComputeUnits computeUnits, bool prewarmMode) {
    promptModel_.loadModel(at, computeUnits, prewarmMode);
}

namespace {

// Gathers the named outputs and sets up a rule the callers lean on: when logits are present, the
// key and value updates are present too. Missing logits are not an error here, since each caller
// decides what that means. Alignment weights may be absent in either case.
TextDecoderOutput readDecoderOutput(const ml::MLDictionaryFeatureProvider& outputs) {
    const auto read = [&](const char* name) -> std::optional<MLMultiArray> {
        const auto value = outputs.featureValue(name);
        return value ? value->multiArrayValue() : std::nullopt;
    };
    TextDecoderOutput output;
    output.logits = read("logits");
    auto keys = read("key_cache_updates");
    auto values = read("value_cache_updates");
    if (output.logits && (!keys || !values)) throw WhisperError::decodingFailed("Invalid model output");
    output.cache = DecodingCache{std::move(keys), std::move(values), read("alignment_heads_weights")};
    return output;
}

// Row `row` of [1, n, V] logits, as [1, 1, V] over the same storage.
MLMultiArray logitsRow(const MLMultiArray& logits, std::int64_t row) {
    // The byte offset is computed as row * width, which is right only for contiguous storage. For
    // row 3 of half-precision logits with V = 1000 it is 3 * 1000 * 2 = 6000 bytes.
    const auto& shape = logits.shape();
    if (shape.size() != 3 || row < 0 || row >= shape[1] || !logits.isContiguous()) {
        throw WhisperError::decodingFailed("Invalid model output");
    }
    const std::int64_t width = shape[2];
    const auto element = logits.byteCount() / static_cast<std::size_t>(logits.count());
    const auto bytes = static_cast<std::size_t>(row * width) * element;
    if (!logits.storageOwner()) {
        // Storage nobody keeps alive for a view: a copy of the row.
        MLMultiArray copy({1, 1, width}, logits.dataType());
        std::memcpy(copy.dataPointer(), static_cast<const char*>(logits.dataPointer()) + bytes, static_cast<std::size_t>(width) * element);
        return copy;
    }
    // The view takes the storage owner along, so the row stays valid after the full output array
    // is gone.
    return MLMultiArray(logits.storageOwner(), static_cast<char*>(logits.dataPointer()) + bytes, {1, 1, width}, logits.dataType(),
                        {width, width, 1});
}

// log softmax(logits)[token] of one row of half-precision logits.
double tokenLogProbability(const MLMultiArray& row, int token, std::vector<float>& scratch) {
    // Computes logit - top - log(sum of exp(x - top)). Taking the maximum out first keeps each
    // exponent at or below 0, so large logits cannot overflow. For logits {1, 3} and token 0 this
    // is -2 - log(0.1353 + 1), about -2.127. The scratch buffer belongs to the caller, so scoring
    // several tokens reuses one allocation.
    if (row.dataType() != ml::MLMultiArrayDataType::float16 || !row.isContiguous() || token < 0 || token >= row.count()) {
        throw WhisperError::decodingFailed("Invalid model output");
    }
    scratch.resize(static_cast<std::size_t>(row.count()));
    logitMath::widen(std::span<const Float16>(row.data<Float16>(), scratch.size()), scratch);
    const float top = logitMath::maximum(scratch);
    const float sum = logitMath::sumOfExp(scratch, top);
    return static_cast<double>(scratch[static_cast<std::size_t>(token)] - top) - std::log(static_cast<double>(sum));
}

}  // namespace

// Default for decoders that cannot score a given sequence: none, which a caller can tell apart
// from a real total of 0.
std::optional<double> TextDecoding::sequenceLogProbability(const MLMultiArray&, std::span<const int>, std::span<const int>) {
    return std::nullopt;
}

// Sums the log-probabilities of the continuation tokens, each given everything before it. An empty
// continuation adds nothing and gives 0. It works on a token list and, in the stepwise case, on
// inputs of its own, so a decode's caches are not touched. None means no prefix, no model or no
// logits.
std::optional<double> TextDecoder::sequenceLogProbability(const MLMultiArray& encoderOutput, std::span<const int> prefix,
                                                          std::span<const int> continuation) {
    if (prefix.empty() || !model()) return std::nullopt;
    std::vector<int> tokens(prefix.begin(), prefix.end());
    tokens.insert(tokens.end(), continuation.begin(), continuation.end());
    // The last token is only scored, never read.
    const auto read = std::span<const int>(tokens).first(tokens.size() - 1);
    std::vector<float> scratch;
    double total = 0;
    if (const auto output = predictPrompt(read, encoderOutput)) {
        if (!output->logits) return std::nullopt;
        // The logits after token i - 1 score token i. With a prefix of 3 tokens and a continuation
        // of 2, rows 2 and 3 score tokens 3 and 4.
        for (std::size_t i = prefix.size(); i < tokens.size(); ++i) {
            total += tokenLogProbability(logitsRow(*output->logits, static_cast<std::int64_t>(i - 1)), tokens[i], scratch);
        }
        return total;
    }
    // A step per token over a cache of its own.
    auto inputs = prepareDecoderInputs({tokens.front()});
    // Step t reads token t and predicts token t + 1. Steps inside the prefix run only to fill the
    // cache; with a prefix of 3 the first score is taken at t = 2.
    for (std::size_t t = 0; t < read.size(); ++t) {
        inputs.inputIds.setValue(0, read[t]);
        inputs.cacheLength.setValue(0, static_cast<double>(t));
        const auto output = predictLogits(inputs, encoderOutput);
        if (!output.logits) return std::nullopt;
        if (t + 1 >= prefix.size()) total += tokenLogProbability(*output.logits, tokens[t + 1], scratch);
        // Nothing is read after the last step, so its cache columns are not needed. Leaving here
        // also avoids writing the masks at t + 1, which would lie past the end when the tokens
        // fill the cache exactly.
        if (t + 1 == read.size()) break;
        const auto position = static_cast<std::int64_t>(t);
        // The cache entries are dereferenced without a check because logits were present, and
        // readDecoderOutput guarantees both updates in that case.
        updateKVCache(inputs.keyCache, *output.cache->keyCache, inputs.valueCache, *output.cache->valueCache, position);
        inputs.decoderKeyPaddingMask.setValue(position + 1, 0);
        inputs.kvCacheUpdateMask.setValue(position, 0);
        inputs.kvCacheUpdateMask.setValue(position + 1, 1);
    }
    return total;
}

// Reads all tokens in one prediction without any cache input. None means that there is no prompt
// model or nothing to read, which sequenceLogProbability takes as the signal to go step by step.
// An output without logits is a different case: the model ran but gave no result.
std::optional<TextDecoderOutput> TextDecoder::predictPrompt(std::span<const int> tokens, const MLMultiArray& encoderOutput) {
    const auto current = promptModel_.model();
    if (!current || tokens.empty()) return std::nullopt;
    MLMultiArray ids({static_cast<std::int64_t>(tokens.size())}, ml::MLMultiArrayDataType::int32);
    std::copy(tokens.begin(), tokens.end(), ids.data<std::int32_t>());
    ml::MLDictionaryFeatureProvider features({
        {"input_ids", ml::MLFeatureValue(ids)},
        {"encoder_output_embeds", ml::MLFeatureValue(encoderOutput)},
    });
    auto output = readDecoderOutput(pellomar::asyncPrediction(*current, features));
    // A cache column and a row of logits per token, or the caches would be
    // written out of step.
    const auto count = static_cast<std::int64_t>(tokens.size());
    // Logits being present implies that the key update is present, so it can be dereferenced here.
    // Only the key shape is tested; updateKVCache requires the value shape to match it.
    if (output.logits && (output.cache->keyCache->shape().size() != 4 || output.cache->keyCache->shape()[3] != count ||
                          output.logits->shape().size() != 3 || output.logits->shape()[1] != count)) {
        throw WhisperError::decodingFailed("Invalid model output");
    }
    return output;
}

// Runs one step on the inputs as they stand and changes none of them; advancing the caches and
// masks is up to the caller. Without a loaded model the output is empty, and callers see that as
// missing logits.
TextDecoderOutput TextDecoder::predictLogits(const DecodingInputs& inputs, const MLMultiArray& encoderOutput) {
    const auto current = model();
    if (!current) return {};
    ml::MLDictionaryFeatureProvider features({
        {"input_ids", ml::MLFeatureValue(inputs.inputIds)},
        {"cache_length", ml::MLFeatureValue(inputs.cacheLength)},
        {"key_cache", ml::MLFeatureValue(inputs.keyCache)},
        {"value_cache", ml::MLFeatureValue(inputs.valueCache)},
        {"kv_cache_update_mask", ml::MLFeatureValue(inputs.kvCacheUpdateMask)},
        {"encoder_output_embeds", ml::MLFeatureValue(encoderOutput)},
        {"decoder_key_padding_mask", ml::MLFeatureValue(inputs.decoderKeyPaddingMask)},
    });
    return readDecoderOutput(pellomar::asyncPrediction(*current, features));
}

// Filters run in the order of this list: the decoder's own first, then blank and token
// suppression, then the timestamp rule. The rule has to stay last, because decodeText looks for it
// at the back of the list to reuse its normaliser.
std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(const DecodingOptions& options,
                                                                              int initialPromptIndex,
                                                                              const WhisperTokenizer& tokenizer) {
    const auto special = tokenizer.specialTokens();
    auto filters = logitsFilters;
    if (options.suppressBlank) filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
    if (!options.suppressTokens.empty()) {
        std::vector<int> kept;
        // Ids from specialTokenBegin up are dropped from the caller's list, so this option can
        // suppress text tokens but not control tokens.
        std::copy_if(options.suppressTokens.begin(), options.suppressTokens.end(), std::back_inserter(kept),
                     [&](int t) { return t < special.specialTokenBegin; });
        filters.push_back(std::make_shared<SuppressTokensFilter>(kept));
    }
    if (!options.withoutTimestamps) {
        std::optional<int> maxInitialIndex;
        if (options.maxInitialTimestamp) {
            // A quotient that is not a representable count leaves the limit off.
            const float quotient = *options.maxInitialTimestamp / 0.02F;
            // The limit is counted in steps of 0.02, rounded towards zero: a maximum of 1.0 gives
            // index 50. The bound of 2.0e9 lies below the largest int, 2147483647, so the cast
            // stays defined.
            if (std::isfinite(quotient) && std::fabs(quotient) < 2.0e9F) maxInitialIndex = static_cast<int>(quotient);
        }
        filters.push_back(
            std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitialIndex, isModelMultilingual()));
    }
    return filters;
}

void TextDecoder::debugCaches(const DecodingInputs& inputs, std::int64_t tokenIndex) const {
    (void)tokenIndex;
    // Checked before any formatting, so the reads and string building below cost nothing when
    // debug lines are dropped.
    if (!Logging::isLoggingEnabledShared(Logging::LogLevel::debug)) return;
    char line[160];
    Logging::debug(std::string("--------------- DECODER INPUTS DEBUG ---------------"));
    std::snprintf(line, sizeof line, "Cache Length: %2.0f Input Token: %4.0f", inputs.cacheLength.value(0),
                  inputs.inputIds.value(0));
    Logging::debug(std::string(line));
    Logging::debug(std::string("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position"));
    for (std::int64_t p = 0; p < 4 && p < inputs.kvCacheUpdateMask.count(); ++p) {
        // A flat index: with 1500 columns it points to the first weight of row p. A smaller array
        // prints 0 instead of being read past its end.
        const auto alignIndex = p * 1500;
        const double align = alignIndex < inputs.alignmentWeights.count() ? inputs.alignmentWeights.value(alignIndex) : 0;
        std::snprintf(line, sizeof line, "%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %d", inputs.keyCache.value(p),
                      inputs.valueCache.value(p), align, inputs.kvCacheUpdateMask.value(p),
                      inputs.decoderKeyPaddingMask.value(p), static_cast<int>(p));
        Logging::debug(std::string(line));
    }
}

// Decodes one window. The loop writes to the caches and masks in inputs, so they need a reset
// before they are used for another window. An early stop or an unlikely first token still returns
// a normal result; a missing tokenizer, an empty prompt, missing logits or an empty sampler result
// throw.
DecodingResult TextDecoder::decodeText(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                       const DecodingOptions& options, const DecodingCallback& callback) {
    const auto whisperTokenizer = tokenizer();
    if (!whisperTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    if (inputs.initialPrompt.empty()) throw WhisperError::prepareDecoderInputsFailed("Initial prompt must not be empty");
    const auto special = whisperTokenizer->specialTokens();

    // currentTokens and logProbs grow together and keep equal lengths. Forced tokens get
    // log-probability 0, and those zeros count in the averages further down.
    std::vector<int> currentTokens = inputs.initialPrompt;
    std::vector<float> logProbs(currentTokens.size(), 0.0F);
    int nextToken = currentTokens.back();
    const auto promptLength = static_cast<std::int64_t>(currentTokens.size());
    auto filters = createLogitsFilters(options, static_cast<int>(promptLength), *whisperTokenizer);
    // The timestamp rule, when it runs last, has normalised the very logits the sampler is given.
    const auto* timestampRule = filters.empty() ? nullptr : dynamic_cast<const TimestampRulesFilter*>(filters.back().get());
    // Null for any other sampler, which then simply gets no normaliser.
    auto* greedySampler = dynamic_cast<GreedyTokenSampler*>(&sampler);

    // The caches hold S positions; a step writes the mask one past itself.
    const auto positions = inputs.kvCacheUpdateMask.count();
    // With 4 prompt tokens, a sample length of 224 and 224 positions, the limits are 227, 223 and
    // 223, so at most 223 steps run. The outer maximum turns a negative sample length into no
    // steps at all, and the result is then made from the prompt.
    const std::int64_t stepCount = std::max<std::int64_t>(
        0, std::min<std::int64_t>({promptLength + options.sampleLength - 1, Constants::maxTokenContext - 1, positions - 1}));
    Logging::debug("Running main loop for a maximum of " + std::to_string(stepCount) + " iterations");

    const auto windowId = orvanta::platform::Uuid::random();
    earlyStopActor->set(false, windowId);
    // The flag goes on every exit, errors included.
    struct FlagRemoval {
        pellomar::EarlyStopActor& actor;
        orvanta::platform::Uuid id;
        // Set once the normal path takes over the removal, so that the flag is not removed a
        // second time on the way out.
        bool done = false;
        ~FlagRemoval() {
            if (!done) actor.remove(id);
        }
    } flagRemoval{*earlyStopActor, windowId};
    // Declared after flagRemoval and therefore destroyed before it. On an exception the worker is
    // joined first and the flag removed afterwards; the other way round, a late callback could set
    // a flag that had just been removed.
    ProgressReporter reporter(callback, earlyStopActor, windowId);

    bool firstTokenTooUnlikely = false;
    bool alignmentSeen = false;
    double loop = 0, predictions = 0, filtering = 0, sampling = 0, kvCaching = 0, nonPrediction = 0;
    double totalLoops = 0, totalKV = 0;
    double firstTokenTime = std::numeric_limits<double>::max();

    // The per-step debug lines decode tokens: built only when they are kept.
    const bool debugging = Logging::isLoggingEnabledShared(Logging::LogLevel::debug);
    // With a prompt model, the forced tokens are read in one prediction that
    // stands for their steps. A prompt that ends on a timestamp keeps its
    // last step: the first token's step may replace that token by the one
    // predicted before it.
    std::int64_t promptSpan = 0;
    if (hasPromptModel() && promptLength > 1) {
        promptSpan = currentTokens.back() >= special.timeTokenBegin ? promptLength - 1 : promptLength;
        // A span of one token saves nothing, and one longer than stepCount would run past the step
        // limit; both go back to single steps. A prompt of 4 tokens that ends on a timestamp has a
        // span of 3, leaving step 3 to run by itself. If it ends on a lower id, the span is 4 and
        // the same prediction also yields the first new token.
        if (promptSpan < 2 || promptSpan > stepCount) promptSpan = 0;
    }
    for (std::int64_t t = 0; t < stepCount; ++t) {
        const double stepStart = decoderNow();
        // The steps this prediction stands for: t to last.
        const std::int64_t last = t == 0 && promptSpan > 0 ? promptSpan - 1 : t;
        // The step that reads the last prompt token predicts the first token of the transcript.
        // What earlier steps predict is not added to the lists.
        const bool isFirstTokenStep = last == promptLength - 1;
        const bool isPrefillStep = last < promptLength - 1;
        if (last > t) {
            nextToken = currentTokens[static_cast<std::size_t>(last)];
            if (debugging) Logging::debug("Forcing prompt tokens 0 to " + std::to_string(last) + " in one prediction");
        } else if (t < promptLength) {
            const auto index = static_cast<std::size_t>(t);
            // The prompt ends on a timestamp and the step before it predicted one as well: the
            // prediction takes the place of the forced token. If timeTokenBegin is forced at index
            // 3 and step 2 picked timeTokenBegin + 5, the latter is read and stored instead. Its
            // log-probability stays at 0. In the other case the forced token overrides whatever
            // was predicted.
            if (isFirstTokenStep && currentTokens[index] >= special.timeTokenBegin && nextToken >= special.timeTokenBegin) {
                currentTokens[index] = nextToken;
                if (debugging) Logging::debug("Skipping prompt tokenIndex: " + std::to_string(t) + ", token: " + std::to_string(nextToken) +
                               ", text: " + whisperTokenizer->decode({nextToken}));
            } else {
                nextToken = currentTokens[index];
                if (debugging) Logging::debug("Forcing prompt tokenIndex: " + std::to_string(t) + ", token: " + std::to_string(nextToken) +
                               ", text: " + whisperTokenizer->decode({nextToken}));
            }
        }
        // A prompt prediction gets its tokens directly, so for a span these two values matter only
        // to the debug output. A single step reads them as its input token and the number of
        // columns already filled.
        inputs.inputIds.setValue(0, nextToken);
        inputs.cacheLength.setValue(0, static_cast<double>(t));
        if (t <= 3 && debugging) debugCaches(inputs, t);

        const double predictionStart = decoderNow();
        // There is no fallback to single steps here. If the prompt model gives nothing, the empty
        // output has no logits and the check below throws.
        auto output = last > t ? predictPrompt(std::span<const int>(currentTokens.data(), static_cast<std::size_t>(last + 1)),
                                               encoderOutput)
                                     .value_or(TextDecoderOutput{})
                               : predictLogits(inputs, encoderOutput);
        if (!output.logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        // The prompt model gives the logits after every token: the last ones go on.
        if (last > t) output.logits = logitsRow(*output.logits, last - t);
        predictions += decoderNow() - predictionStart;

        const double filteringStart = decoderNow();
        auto logits = *output.logits;
        for (const auto& filter : filters) logits = filter->filterLogits(logits, currentTokens);
        // Has to happen between filtering and the update that follows, because the sampler uses
        // the normaliser once and for exactly these logits. If the rule has none to offer, the
        // sampler works it out itself.
        if (timestampRule && greedySampler) {
            if (const auto normaliser = timestampRule->lastNormaliser()) greedySampler->useNormaliser(*normaliser);
        }
        filtering += decoderNow() - filteringStart;

        const double samplingStart = decoderNow();
        // The sampler returns extended copies; currentTokens is unchanged at this point. When the
        // loop stops below, the picked token is thus not in the lists, and closing the sequence is
        // left to finalize.
        const auto sampled = sampler.update(currentTokens, logits, logProbs);
        if (sampled.tokens.empty() || sampled.logProbs.empty()) {
            throw WhisperError::decodingFailed("Token sampler returned no tokens or log probabilities");
        }
        nextToken = sampled.tokens.back();
        const float nextLogProb = sampled.logProbs.back();
        if (debugging) Logging::debug("Predicted next tokenIndex: " + std::to_string(t + 1) + ", token: " + std::to_string(nextToken) +
                       ", text: " + whisperTokenizer->decode({nextToken}));
        sampling += decoderNow() - samplingStart;

        bool stop = false;
        // The threshold applies to the first new token alone. A completed sequence is ignored
        // during prefill, where forced tokens still follow. The length check holds at any step; a
        // prompt from prefillDecoderInputs, with at most 222 tokens, stays below its limit when
        // maxTokenContext is 224.
        if (isFirstTokenStep && options.firstTokenLogProbThreshold && nextLogProb < *options.firstTokenLogProbThreshold) {
            firstTokenTooUnlikely = true;
            stop = true;
        } else if (sampled.completed && !isPrefillStep) {
            stop = true;
        } else if (currentTokens.size() >= static_cast<std::size_t>(Constants::maxTokenContext - 1)) {
            stop = true;
        }
        if (stop) {
            nonPrediction += decoderNow() - filteringStart;
            loop += decoderNow() - stepStart;
            totalLoops += 1;
            break;
        }
        // During prefill the prompt already holds the next token, so appending the prediction
        // would shift everything after it.
        if (!isPrefillStep) {
            currentTokens.push_back(nextToken);
            logProbs.push_back(nextLogProb);
        }

        const double kvStart = decoderNow();
        if (!output.cache || !output.cache->keyCache || !output.cache->valueCache) {
            throw WhisperError::decodingFailed("Invalid model output");
        }
        // A prompt prediction writes its last - t + 1 columns here in one go. With a span of 3 at
        // t = 0, columns 0 to 2 are filled, padding positions 1 to 3 are opened, and the update
        // mark moves from 0 to 3, ready for step 3. The highest position touched is last + 1,
        // which stepCount keeps inside the masks.
        updateKVCache(inputs.keyCache, *output.cache->keyCache, inputs.valueCache, *output.cache->valueCache, t);
        for (std::int64_t p = t + 1; p <= last + 1; ++p) inputs.decoderKeyPaddingMask.setValue(p, 0);
        inputs.kvCacheUpdateMask.setValue(t, 0);
        inputs.kvCacheUpdateMask.setValue(last + 1, 1);
        if (output.cache->alignmentWeights) {
            updateAlignmentWeights(inputs.alignmentWeights, *output.cache->alignmentWeights, t);
            alignmentSeen = true;
        }
        kvCaching += decoderNow() - kvStart;
        totalKV += 1;

        if (callback) {
            // The report gets copies of its own, since the callback reads them on another thread
            // while this loop goes on appending. Special tokens can be left out of the text, but
            // progress.tokens keeps them.
            std::vector<int> textTokens = currentTokens;
            if (options.skipSpecialTokens) {
                std::erase_if(textTokens, [&](int token) { return token >= special.specialTokenBegin; });
            }
            double sum = 0;
            for (const float p : logProbs) sum += p;
            TranscriptionProgress progress;
            progress.text = whisperTokenizer->decode(textTokens);
            progress.tokens = currentTokens;
            progress.avgLogprob = static_cast<float>(sum / static_cast<double>(logProbs.size()));
            progress.compressionRatio = TextUtilities::compressionRatio(currentTokens);
            // The loop figures cover the steps before this one; the current step is added after
            // the report is queued.
            progress.timings.decodingLoop = loop;
            progress.timings.totalDecodingLoops = totalLoops;
            progress.timings.decodingPredictions = predictions;
            progress.timings.decodingFiltering = filtering;
            progress.timings.decodingSampling = sampling;
            progress.timings.decodingKvCaching = kvCaching;
            progress.timings.totalKVUpdateRuns = totalKV;
            progress.timings.decodingNonPrediction = nonPrediction;
            progress.timings.firstTokenTime = t == 0 ? std::numeric_limits<double>::max() : firstTokenTime;
            reporter.report(std::move(progress), isPrefillStep);
        }

        // Covers everything after the prediction: filtering, sampling, cache updates and the
        // building of the report. The separate filtering, sampling and cache times are therefore
        // contained in it and must not be added to it.
        nonPrediction += decoderNow() - filteringStart;
        loop += decoderNow() - stepStart;
        totalLoops += 1;
        // Recorded at the end of step 0, also when that step only read a prompt token.
        if (t == 0) {
            Logging::debug(std::string("Found first token"));
            firstTokenTime = decoderWallClock();
        }
        // Skips the steps that the prompt prediction stood for; the loop's increment then leads to
        // last + 1. It comes after the t == 0 test, which would otherwise miss a first step that
        // covers a span.
        t = last;
        // The callback answers on its own thread, so a stop request may be noticed some steps
        // later, and the tokens added in between stay in the result.
        if (earlyStopActor->get(windowId)) break;
    }

    // Queued callbacks can still set the flag, so they have to finish before it is removed. A stop
    // request that arrives during this wait no longer changes the tokens.
    reporter.finish();
    flagRemoval.done = true;
    if (!earlyStopActor->remove(windowId)) {
        Logging::error("Early stop flag not found for window: " + windowId.toString());
    }

    // Without any weights from this window the tensor has nothing of its own to show, so the
    // result leaves it out.
    DecodingCache cache{inputs.keyCache, inputs.valueCache,
                        alignmentSeen ? std::optional<MLMultiArray>(inputs.alignmentWeights) : std::nullopt};
    const auto final = sampler.finalize(currentTokens, logProbs);
    // Cuts away the previous-text part before the start token and anything after the first end
    // token, which itself is kept. For [previous, a, b, start, language, task, time, x, end] start
    // is 3 and end is 9, so 6 tokens remain. If the start token is missing the cut begins at 0,
    // and if the end token is missing it runs to the end of the list.
    const auto startIt = std::find(final.tokens.begin(), final.tokens.end(), special.startOfTranscriptToken);
    const auto start = startIt == final.tokens.end() ? 0 : static_cast<std::size_t>(startIt - final.tokens.begin());
    const auto endIt = std::find(final.tokens.begin() + static_cast<std::ptrdiff_t>(start), final.tokens.end(), special.endToken);
    const auto end = endIt == final.tokens.end() ? final.tokens.size() : static_cast<std::size_t>(endIt - final.tokens.begin()) + 1;

    DecodingResult result;
    result.tokens.assign(final.tokens.begin() + static_cast<std::ptrdiff_t>(start),
                         final.tokens.begin() + static_cast<std::ptrdiff_t>(end));
    // Both bounds are clamped because finalize may return fewer log-probabilities than tokens. The
    // window list is then no longer than result.tokens, which makes the shared index in the loop
    // below valid.
    std::vector<float> windowLogProbs(final.logProbs.begin() + static_cast<std::ptrdiff_t>(std::min(start, final.logProbs.size())),
                                      final.logProbs.begin() + static_cast<std::ptrdiff_t>(std::min(end, final.logProbs.size())));
    double sum = 0;
    for (std::size_t i = 0; i < windowLogProbs.size(); ++i) {
        sum += windowLogProbs[i];
        result.tokenLogProbs.push_back({{result.tokens[i], windowLogProbs[i]}});
    }
    // The forced tokens from the start token on are in this average with 0. Four of them and two
    // new tokens at -0.6 give -1.2 / 6 = -0.2.
    result.avgLogProb = windowLogProbs.empty() ? 0.0F : static_cast<float>(sum / static_cast<double>(windowLogProbs.size()));
    std::vector<int> textTokens;
    // The ratio is meant for the text alone, so special tokens and timestamps are taken out first.
    // The progress reports compute theirs over all tokens.
    std::copy_if(result.tokens.begin(), result.tokens.end(), std::back_inserter(textTokens),
                 [&](int token) { return token < special.specialTokenBegin; });
    result.compressionRatio = TextUtilities::compressionRatio(textTokens);
    if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler)) {
        // Half precision stores 0.2 as about 0.19995; rounding to three decimals restores 0.2, so
        // the value can be compared with the temperature that was asked for.
        result.temperature = std::round(static_cast<float>(greedy->temperature) * 1000.0F) / 1000.0F;
    } else {
        result.temperature = options.temperature;
    }
    // A requested language is taken over without a look at the tokens. Otherwise the first
    // language token in the window decides, together with its log-probability, and without one the
    // default language code stands.
    if (options.language) {
        result.language = *options.language;
        result.languageProbs = {{*options.language, 0.0F}};
    } else {
        const auto languageTokens = whisperTokenizer->allLanguageTokens();
        result.language = std::string(Constants::defaultLanguageCode);
        result.languageProbs = {{result.language, 0.0F}};
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            if (!languageTokens.contains(result.tokens[i])) continue;
            result.language = trimSpecialCharacters(whisperTokenizer->decode({result.tokens[i]}));
            result.languageProbs = {{result.language, i < windowLogProbs.size() ? windowLogProbs[i] : 0.0F}};
            break;
        }
    }
    // Decodes the whole window, special tokens included; skipSpecialTokens affects the progress
    // text only.
    result.text = whisperTokenizer->decode(result.tokens);
    Logging::debug("Completed window: " + result.text);
    result.noSpeechProb = 0;
    // An unlikely first token ended the loop early but did not throw. This is where that outcome
    // reaches the caller, next to the ratio and the average worked out above.
    result.fallback = DecodingFallback::make(options, firstTokenTooUnlikely, 0.0F, result.compressionRatio, result.avgLogProb);
    result.cache = std::move(cache);
    TranscriptionTimings timings;
    timings.decodingLoop = loop;
    timings.decodingPredictions = predictions;
    timings.decodingFiltering = filtering;
    timings.decodingSampling = sampling;
    timings.decodingKvCaching = kvCaching;
    timings.decodingNonPrediction = nonPrediction;
    timings.totalDecodingLoops = totalLoops;
    timings.totalKVUpdateRuns = totalKV;
    timings.firstTokenTime = firstTokenTime;
    result.timings = timings;
    return result;
}

// Built on first use and shared afterwards, so the arguments count only for the call that creates
// it. unloadModel drops it. The lock covers test and creation together, which keeps two threads
// from each building one.
std::shared_ptr<LanguageLogitsFilter> TextDecoder::languageFilter(const WhisperTokenizer& tokenizer, int logitsDim) {
    std::lock_guard lock(mutex_);
    if (!languageLogitsFilter_) {
        languageLogitsFilter_ = std::make_shared<LanguageLogitsFilter>(tokenizer.allLanguageTokens(), logitsDim, 0);
    }
    return languageLogitsFilter_;
}

// Runs a single step on the start token and samples once from the filtered logits. Caches and
// masks are not advanced, so the inputs still stand at position 0 for the decode that follows.
// They must also be there on entry, since the length is set to 0 and the masks are used as they
// are. Of the result, only the language, its probabilities and two timings are filled in.
DecodingResult TextDecoder::detectLanguage(const MLMultiArray& encoderOutput, DecodingInputs& inputs,
                                           TokenSampling& sampler, const DecodingOptions& options, Float16 temperature) {
    (void)options;
    (void)temperature;
    const auto whisperTokenizer = tokenizer();
    if (!whisperTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    const auto vocabulary = logitsSize();
    if (!vocabulary) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const auto special = whisperTokenizer->specialTokens();
    std::vector<int> tokens{special.startOfTranscriptToken};
    std::vector<float> logProbs{0.0F};
    const auto filter = languageFilter(*whisperTokenizer, static_cast<int>(*vocabulary));
    inputs.inputIds.setValue(0, special.startOfTranscriptToken);
    inputs.cacheLength.setValue(0, 0);

    const double predictionStart = decoderNow();
    Logging::debug(std::string("Detecting language..."));
    const auto output = predictLogits(inputs, encoderOutput);
    if (!output.logits) {
        Logging::error(std::string("Unable to decode logits"));
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const double predictionTime = decoderNow() - predictionStart;
    const auto filtered = filter->filterLogits(*output.logits, tokens);
    const double samplingStart = decoderNow();
    const auto sampled = sampler.update(tokens, filtered, logProbs);
    if (sampled.tokens.empty()) throw WhisperError::decodingFailed("Token sampler returned no tokens");
    const double samplingTime = decoderNow() - samplingStart;

    DecodingResult result;
    const auto languageTokens = whisperTokenizer->allLanguageTokens();
    // The sampled list also holds the start token, which is skipped as it is no language token.
    // The stored values are log-probabilities, with 0 where the sampler gave none.
    for (std::size_t i = 0; i < sampled.tokens.size(); ++i) {
        if (!languageTokens.contains(sampled.tokens[i])) continue;
        result.languageProbs[trimSpecialCharacters(whisperTokenizer->decode({sampled.tokens[i]}))] =
            i < sampled.logProbs.size() ? sampled.logProbs[i] : 0.0F;
    }
    // The pick is the last entry, and the check for an empty list above makes back() valid. If its
    // text is not a known code, the default is reported as the language, while languageProbs keeps
    // whatever was entered for the actual pick.
    auto language = trimSpecialCharacters(whisperTokenizer->decode({sampled.tokens.back()}));
    const auto& codes = Constants::languageCodes();
    if (std::find(codes.begin(), codes.end(), language) != codes.end()) {
        Logging::debug("Detected language: " + language);
    } else {
        Logging::error("Detected language " + language + " is not supported, defaulting to " +
                       std::string(Constants::defaultLanguageCode));
        language = std::string(Constants::defaultLanguageCode);
    }
    result.language = language;
    TranscriptionTimings timings;
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

}  // namespace tarrowind
