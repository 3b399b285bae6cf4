/*
 * Turns audio samples into text with a chain of models. transcribe cuts the audio into overlapping
 * windows; each goes through the preprocessor and the encoder, is rearranged for the decoder and
 * is decoded one token at a time. The token lists are merged across windows and become text only
 * at the end. The mutex is held for the whole run, and the private steps rely on it without
 * locking themselves. Missing or misshapen model outputs end the run with an ASRError instead of
 * partial text.
 */
#include "nimbrel/ASR/Canary/CanaryManager.hpp"

#include "nimbrel/ASR/Canary/CanaryConfig.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/ASR/Shared/TokenStreamMerge.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using orvanta::platform::signal::Float16;

namespace {

// Being local to the function, the logger is built on first use, independent of the initialization
// order of other globals.
const AppLogger& canaryManagerLogger() {
    static const AppLogger instance("CanaryManager");
    return instance;
}

// Takes pointers so that building the argument list does not copy the arrays; they must live until
// the provider has been filled.
ml::MLDictionaryFeatureProvider canaryInputs(std::initializer_list<std::pair<const char*, const ml::MLMultiArray*>> arrays) {
    ml::MLDictionaryFeatureProvider provider;
    for (const auto& [name, array] : arrays) provider.set(name, ml::MLFeatureValue(*array));
    return provider;
}

// A missing output and one that is not an array look the same to the caller, which decides whether
// that is an error or calls for a default.
std::optional<ml::MLMultiArray> canaryOutput(const ml::MLDictionaryFeatureProvider& outputs, const char* name) {
    const auto* value = outputs.find(name);
    if (!value) return std::nullopt;
    if (const auto* array = value->multiArrayIfAny()) return *array;
    return std::nullopt;
}

// Element 0 of a length output, whatever its numeric type.
std::optional<std::int64_t> canaryFirstElement(const ml::MLMultiArray& array) {
    if (array.count() < 1) return std::nullopt;
    const double value = array.value(std::int64_t{0});
    // Converting NaN or infinity to an integer would be undefined, so such a length counts as
    // absent.
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// A three-dimensional output read as element (0, a, b) for a < rows and b <
// columns must hold that many elements along its last two axes.
void requireCanaryShape(const ml::MLMultiArray& array, std::int64_t rows, std::int64_t columns, const std::string& what) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // These are lower bounds, so a larger output passes. Negative strides are refused because the
    // readers add them to the start of the data and would step in front of it.
    const bool fits = shape.size() == 3 && shape[0] >= 1 && shape[1] >= rows && shape[2] >= columns &&
                      strides.size() == 3 && strides[1] >= 0 && strides[2] >= 0;
    if (fits) return;
    std::string dims;
    for (auto d : shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    throw ASRError::processingFailed(what + " has shape [" + dims + "], expected at least [1, " + std::to_string(rows) +
                                     ", " + std::to_string(columns) + "]");
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
    auto models = CanaryModels::downloadAndLoad(precision, progressHandler);
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    return std::make_unique<CanaryManager>(std::move(models), std::vector<std::int32_t>(prompt.begin(), prompt.end()));
}

// The lock is taken in the overload called here, so reading and resampling the file does not hold
// up another transcription.
std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const auto n = static_cast<std::int64_t>(audio.size());
    constexpr std::int64_t window = CanaryConfig::maxSamples;
    // Windows start 192000 samples (12 s) apart. For 400000 samples they cover 0 to 240000 and
    // 192000 to 400000.
    constexpr std::int64_t hop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    std::vector<int> tokens;
    // One window for short audio; the first merge takes a window's tokens as they are.
    for (std::int64_t start = 0;; start += hop) {
        // A further round runs only if the previous window ended before n, so start stays below n
        // from the second window on. Empty audio still gets one window, of length 0.
        const std::int64_t end = std::min(n, start + window);
        const auto windowTokens =
            transcribeWindow(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        // Neighbouring windows share 3 s that are decoded twice, so their tokens are merged, not
        // just appended.
        tokens = mergeTokenStreams(tokens, windowTokens, 32, 4);
        // Tested after decoding, so audio of exactly 240000 samples needs one window and no second
        // pass over its tail.
        if (start + window >= n) break;
    }
    // Decoding the merged list in one go lets word pieces from both sides of a window boundary
    // form one word.
    return detokenize(tokens);
}

// Fills in the text alone; the other fields of the result keep their defaults.
BatchAsrResult CanaryManager::recognise(std::span<const float> audio) {
    BatchAsrResult result;
    result.text = transcribe(audio);
    return result;
}

// The caller must hold the mutex.
std::vector<int> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto [mel, melLength] = runPreprocessor(audio);
    const auto [encoder, encoderLength] = runEncoder(mel, melLength);
    const auto [embeddings, mask] = makeDecoderContext(encoder, encoderLength);
    return greedyDecode(embeddings, mask);
}

std::pair<ml::MLMultiArray, ml::MLMultiArray> CanaryManager::runPreprocessor(std::span<const float> audio) const {
    const std::size_t count = std::min(audio.size(), static_cast<std::size_t>(CanaryConfig::maxSamples));
    ml::MLMultiArray signal({1, CanaryConfig::maxSamples}, ml::MLMultiArrayDataType::float32);
    float* samples = signal.data<float>();
    // The model input has a fixed size, so short audio is padded with silence, and the true count
    // goes in separately as audio_length.
    std::fill_n(samples, CanaryConfig::maxSamples, 0.0f);
    std::copy_n(audio.begin(), count, samples);
    ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = static_cast<std::int32_t>(count);

    const auto outputs = compatPrediction(models_.preprocessor, canaryInputs({{"audio_signal", &signal}, {"audio_length", &length}}));
    auto processed = canaryOutput(outputs, "processed");
    auto processedLength = canaryOutput(outputs, "processed_length");
    if (!processed || !processedLength)
        throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    return {std::move(*processed), std::move(*processedLength)};
}

std::pair<ml::MLMultiArray, int> CanaryManager::runEncoder(const ml::MLMultiArray& mel, const ml::MLMultiArray& melLength) const {
    // The length may arrive in another numeric type, so it is read generically and written again
    // as the int32 array passed to the encoder.
    const auto frames = canaryFirstElement(melLength);
    if (!frames) throw ASRError::processingFailed("Canary preprocessor produced no `processed_length`");
    ml::MLMultiArray featuresLength({1}, ml::MLMultiArrayDataType::int32);
    featuresLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(*frames, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));

    const auto outputs = compatPrediction(models_.encoder, canaryInputs({{"features", &mel}, {"features_length", &featuresLength}}));
    auto encoder = canaryOutput(outputs, "encoder");
    if (!encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
    // If the encoder reports no usable length, all 188 frames count as valid.
    int valid = CanaryConfig::encoderFrames;
    if (const auto length = canaryOutput(outputs, "encoder_length"))
        if (const auto first = canaryFirstElement(*length))
            valid = static_cast<int>(std::clamp<std::int64_t>(*first, -1, CanaryConfig::encoderFrames));
    return {std::move(*encoder), valid};
}

// Swaps the last two axes: the encoder delivers (1, 1024, 188) and the embeddings are laid out as
// (1, 188, 1024).
std::pair<ml::MLMultiArray, ml::MLMultiArray> CanaryManager::makeDecoderContext(const ml::MLMultiArray& encoder,
                                                                                 int encoderLength) const {
    constexpr int frames = CanaryConfig::encoderFrames;
    constexpr int hidden = CanaryConfig::encoderHidden;
    requireCanaryShape(encoder, hidden, frames, "Canary encoder output");
    const auto read = floatReader(encoder);
    // Offsets use the array's own strides because rows may be padded. In a tightly packed output
    // they are 188 and 1, so channel 2 of frame 5 is read at 381 and written at 5 * 1024 + 2 =
    // 5122.
    const std::int64_t channelStride = encoder.strides()[1];
    const std::int64_t frameStride = encoder.strides()[2];

    ml::MLMultiArray embeddings({1, frames, hidden}, ml::MLMultiArrayDataType::float32);
    float* out = embeddings.data<float>();
    for (int t = 0; t < frames; ++t)
        for (int h = 0; h < hidden; ++h) out[t * hidden + h] = read(h * channelStride + t * frameStride);

    // At least one frame stays open to the decoder.
    const int valid = std::clamp(encoderLength, 1, frames);
    ml::MLMultiArray mask({1, frames}, ml::MLMultiArrayDataType::float32);
    float* maskData = mask.data<float>();
    // An encoder length of 100 opens frames 0 to 99 and masks 100 to 187.
    for (int t = 0; t < frames; ++t) maskData[t] = t < valid ? 1.0f : 0.0f;
    return {std::move(embeddings), std::move(mask)};
}

// The token input's declared last dimension sets how many positions there are. If the input, its
// constraint or a positive size is missing, the configured 128 is used.
int CanaryManager::decoderLength() const {
    const auto& inputsByName = models_.decoder.modelDescription().inputDescriptionsByName;
    const auto it = inputsByName.find("input_ids");
    if (it == inputsByName.end() || !it->second.multiArrayConstraint) return CanaryConfig::maxDecoderSteps;
    const auto& shape = it->second.multiArrayConstraint->shape;
    // A free last dimension declares no length.
    if (shape.empty() || shape.back() <= 0) return CanaryConfig::maxDecoderSteps;
    return static_cast<int>(std::min<std::int64_t>(shape.back(), std::numeric_limits<int>::max()));
}

// Picks the highest-scoring token at each step and feeds it back in. The prompt fills the first
// positions; decoding ends at the end token or when no position is left.
std::vector<int> CanaryManager::greedyDecode(const ml::MLMultiArray& embeddings, const ml::MLMultiArray& encoderMask) const {
    const int positions = decoderLength();
    ml::MLMultiArray inputIds({1, positions}, ml::MLMultiArrayDataType::int32);
    ml::MLMultiArray decoderMask({1, positions}, ml::MLMultiArrayDataType::float32);
    std::int32_t* ids = inputIds.data<std::int32_t>();
    float* filled = decoderMask.data<float>();
    // Positions not yet written keep id 0 and mask 0; a position is opened by setting both its id
    // and its mask.
    std::fill_n(ids, positions, 0);
    std::fill_n(filled, positions, 0.0f);
    const int promptLength = static_cast<int>(std::min<std::size_t>(prompt_.size(), static_cast<std::size_t>(positions)));
    for (int i = 0; i < promptLength; ++i) {
        ids[i] = prompt_[static_cast<std::size_t>(i)];
        filled[i] = 1.0f;
    }
    std::vector<int> tokens;
    // A full decoder leaves no room; an empty prompt has no position whose state predicts a token.
    if (prompt_.empty() || prompt_.size() >= static_cast<std::size_t>(positions)) return tokens;

    constexpr int width = CanaryConfig::encoderHidden;
    ml::MLMultiArray hidden({1, width}, ml::MLMultiArrayDataType::float32);
    float* hiddenData = hidden.data<float>();
    // The number of filled positions and also the index of the next write. At the top of the loop
    // it is at least 1 and below positions, which keeps both the read at length - 1 and the write
    // at length in range.
    int length = promptLength;
    bool ended = false;
    while (true) {
        // Each step runs the decoder over the whole sequence again, with no state carried between
        // steps. Only the ids and their mask change, through the pointers taken above.
        const auto outputs = compatPrediction(
            models_.decoder, canaryInputs({{"input_ids", &inputIds}, {"decoder_mask", &decoderMask},
                                     {"encoder_embeddings", &embeddings}, {"encoder_mask", &encoderMask}}));
        const auto states = canaryOutput(outputs, "decoder");
        if (!states) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
        // Must come before the reads below, which are not bounds-checked.
        requireCanaryShape(*states, positions, width, "Canary decoder output");
        const auto read = floatReader(*states);
        // The state at the last filled position predicts the next token. With a prompt of 10, the
        // first read is from row 9 and the token found goes into ids[10].
        const std::int64_t base = static_cast<std::int64_t>(length - 1) * states->strides()[1];
        const std::int64_t channelStride = states->strides()[2];
        for (int c = 0; c < width; ++c) hiddenData[c] = read(base + c * channelStride);

        const auto projected = compatPrediction(models_.projection, canaryInputs({{"hidden", &hidden}}));
        const auto logits = canaryOutput(projected, "logits");
        if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
        const int token = argmax(*logits);
        // The end token is not stored, so it reaches neither the merge nor the text.
        if (token == CanaryConfig::eosId) {
            ended = true;
            break;
        }
        tokens.push_back(token);
        ids[length] = token;
        filled[length] = 1.0f;
        ++length;
        // With 128 positions and a prompt of 10, at most 118 tokens fit in a window.
        if (length == positions) break;
    }
    // The decoder's fixed length cut this window short: its text may be incomplete.
    if (!ended)
        canaryManagerLogger().warning("Canary decoder reached its limit of " + std::to_string(positions) +
                         " positions without an end token; " + std::to_string(tokens.size()) + " tokens kept for this window");
    return tokens;
}

// Returns the index in logical order, not the memory offset, since it is used as the token id.
// Among equal values the first wins, and an empty array gives 0.
int CanaryManager::argmax(const ml::MLMultiArray& array) {
    const auto read = floatReader(array);
    const bool dense = array.isContiguous();
    const std::int64_t count = array.count();
    int best = 0;
    float bestValue = std::numeric_limits<float>::lowest();
    for (std::int64_t i = 0; i < count; ++i) {
        // Padded arrays need each index translated to its offset; packed ones skip that cost.
        const float value = read(dense ? i : array.offsetOfLinearIndex(i));
        // NaN compares false and never wins.
        if (value > bestValue) {
            bestValue = value;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Chooses the conversion once, so loops need not test the type per element. The returned function
// takes an offset counted in elements, holds a bare pointer into the array and checks no bounds,
// so the array must outlive it.
std::function<float(std::int64_t)> CanaryManager::floatReader(const ml::MLMultiArray& array) {
    switch (array.dataType()) {
        case ml::MLMultiArrayDataType::float16: {
            const Float16* data = array.data<Float16>();
            return [data](std::int64_t offset) { return static_cast<float>(data[offset]); };
        }
        case ml::MLMultiArrayDataType::float32: {
            const float* data = array.data<float>();
            return [data](std::int64_t offset) { return data[offset]; };
        }
        case ml::MLMultiArrayDataType::float64: {
            const double* data = array.data<double>();
            return [data](std::int64_t offset) { return static_cast<float>(data[offset]); };
        }
        case ml::MLMultiArrayDataType::int32: {
            const std::int32_t* data = array.data<std::int32_t>();
            return [data](std::int64_t offset) { return static_cast<float>(data[offset]); };
        }
        case ml::MLMultiArrayDataType::int8: {
            const std::int8_t* data = array.data<std::int8_t>();
            return [data](std::int64_t offset) { return static_cast<float>(data[offset]); };
        }
    }
    // A data type outside the cases above reads as zero everywhere.
    return [](std::int64_t) { return 0.0f; };
}

// Removes markers of the form <|...|> and then trims spaces and tabs at both ends, so "<|en|>
// Hello" becomes "Hello".
std::string CanaryManager::withoutSpecialTokens(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Near the end of the text compare looks at fewer characters and simply reports no match.
        if (text.compare(i, 2, "<|") == 0) {
            std::size_t j = i + 2;
            while (j < text.size() && text[j] != '|') ++j;
            // If the first bar is not followed by >, the opening < is kept as ordinary text and
            // the scan moves on by one character. j may equal the text's size here, which compare
            // accepts.
            if (text.compare(j, 2, "|>") == 0) {
                i = j + 2;
                continue;
            }
        }
        kept.push_back(text[i++]);
    }
    const auto first = kept.find_first_not_of(" \t");
    // Text made up only of markers and blanks comes back empty.
    if (first == std::string::npos) return {};
    const auto last = kept.find_last_not_of(" \t");
    return kept.substr(first, last - first + 1);
}

std::string CanaryManager::detokenize(const std::vector<int>& tokens) const {
    return withoutSpecialTokens(models_.tokenizer->decode(tokens));
}

std::vector<int> CanaryManager::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                                  int minMatch) {
    // The namespace must be written out: the bare name would find this member function first and
    // call itself without end.
    return nimbrel::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

}  // namespace nimbrel
