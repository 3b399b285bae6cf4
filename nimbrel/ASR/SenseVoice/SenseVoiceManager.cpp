/*
 * Takes audio through a preprocessor model and an encoder model to token ids, then to text and
 * tags. Long audio is cut into stretches at quiet points, and a stretch with too many feature
 * frames is divided again before encoding. Ids from the windows are collected in order and turned
 * into text once at the end, where the tags are separated from the words. The public transcription
 * calls meet in transcribeDetailed, whose lock lets one recording run at a time.
 */
#include "nimbrel/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Shared/LogitsArgmax.hpp"
#include "nimbrel/ASR/Shared/QuietCuts.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

const AppLogger& managerLogger() {
    static const AppLogger instance("SenseVoiceManager");
    return instance;
}

// parseTags looks for these names to tell a language tag from other tags; "nospeech" counts as a
// language here.
constexpr std::array<std::string_view, 6> kLanguageTags{"zh", "en", "yue", "ja", "ko", "nospeech"};

ml::MLMultiArray int32Scalar(std::int32_t value) {
    ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// Folds a missing output and one that is not an array into the same empty result, so callers need
// one check.
std::optional<ml::MLMultiArray> outputArray(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : std::nullopt;
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

// The mutex is not moved, so the new object has its own. The lock of other is not taken, so other
// must not be transcribing during the move.
SenseVoiceManager::SenseVoiceManager(SenseVoiceManager&& other) noexcept
    : models_(std::move(other.models_)), language_(other.language_), textNorm_(other.textNorm_) {}

SenseVoiceManager SenseVoiceManager::load(SenseVoiceEncoderPrecision precision, const DownloadProgressHandler& progressHandler) {
    return SenseVoiceManager(SenseVoiceModels::downloadAndLoad(precision, progressHandler), SenseVoiceConfig::defaultLanguage,
                             SenseVoiceConfig::defaultTextNorm);
}

// Reading and resampling happen before the lock is taken, so a slow file does not hold up another
// transcription.
std::string SenseVoiceManager::transcribe(const fs::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribeDetailed(samples).text;
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) { return transcribeDetailed(audio).text; }

// Carries over only the text and the language; the full tag list is dropped.
BatchAsrResult SenseVoiceManager::recognise(std::span<const float> audio) {
    auto detailed = transcribeDetailed(audio);
    BatchAsrResult result;
    result.text = std::move(detailed.text);
    result.language = std::move(detailed.language);
    return result;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    // Long recordings go through in windows cut at quiet points, so a word
    // is not split between two encoder calls and nothing is dropped; each
    // window brings its own tags.
    const auto cuts = QuietCuts::plan(audio, maxWindowSamples, cutSearchSamples, QuietCuts::Tail::balanced, samplesPerFrame);
    if (!cuts.empty())
        managerLogger().info("Audio exceeds max length; transcribing " + std::to_string(audio.size()) + " samples in " +
                             std::to_string(cuts.size() + 1) + " windows cut at quiet points");
    std::vector<int> ids;
    std::size_t position = 0;
    // One more window than there are cuts: cuts at 100 and 250 in 400 samples give [0, 100), [100,
    // 250) and [250, 400). Without cuts the whole audio is one window.
    for (std::size_t w = 0; w <= cuts.size(); ++w) {
        const std::size_t end = w < cuts.size() ? cuts[w] : audio.size();
        decodeStretch(audio.subspan(position, end - position), ids);
        position = end;
    }
    return parseTags(decodeTokenIds(ids, models_.vocabulary));
}

void SenseVoiceManager::decodeStretch(std::span<const float> audio, std::vector<int>& ids) const {
    const auto features = runPreprocessor(audio);
    const auto& shape = features.shape();
    // decodeWindow steps through the features in rows of featureDim, so another width would
    // misplace every frame after the first.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != SenseVoiceConfig::featureDim)
        throw ASRError::processingFailed("SenseVoice preprocessor gave features of an unexpected shape");
    const std::int64_t total = shape[1];

    // A front end at a finer frame rate than planned for can still give more
    // frames than one call takes: those go through in even parts, in order.
    const std::int64_t parts = std::max<std::int64_t>(1, (total + SenseVoiceConfig::maxFrames - 1) / SenseVoiceConfig::maxFrames);
    if (parts > 1)
        managerLogger().info("Features exceed max length; transcribing " + std::to_string(total) + " frames in " +
                             std::to_string(parts) + " windows of up to " + std::to_string(SenseVoiceConfig::maxFrames));
    for (std::int64_t p = 0; p < parts; ++p) {
        // Multiplying before dividing spreads the remainder without gaps or overlaps. 4000 frames
        // in 3 parts give [0, 1333), [1333, 2666) and [2666, 4000), so no part exceeds maxFrames.
        const std::int64_t start = p * total / parts, end = (p + 1) * total / parts;
        const auto window = decodeWindow(features, start, end - start);
        ids.insert(ids.end(), window.begin(), window.end());
    }
}

ml::MLMultiArray SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    ml::MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, ml::MLMultiArrayDataType::float32);
    float* samples = waveform.data<float>();
    // Scales samples from the unit range to 16-bit amplitude, still as floats: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * SenseVoiceConfig::waveformScale;
    const auto outputs = models_.preprocessor.prediction(ml::MLDictionaryFeatureProvider({{"waveform", ml::MLFeatureValue(waveform)}}));
    auto features = outputArray(outputs, "features");
    if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    return std::move(*features);
}

// Copies the chosen frames into a bucket-sized input, runs the encoder and collapses the best id
// per output frame. The frames must fit the largest bucket, or the copy would run past the input;
// decodeStretch ensures this by splitting.
std::vector<int> SenseVoiceManager::decodeWindow(const ml::MLMultiArray& features, std::int64_t start,
                                                 std::int64_t frames) const {
    constexpr std::int64_t width = SenseVoiceConfig::featureDim;
    const std::int64_t bucket = SenseVoiceConfig::pickBucket(frames);
    // Only the real frames are written below, so the padding relies on a new array being
    // zero-filled: 300 frames leave rows 300 to 511 of a 512 bucket untouched.
    ml::MLMultiArray speech({1, bucket, width}, ml::MLMultiArrayDataType::float32);
    float* into = speech.data<float>();
    const std::int64_t first = start * width;
    const std::int64_t count = frames * width;
    // A block copy is right only for contiguous floats; other layouts and element types are read
    // one element at a time and converted.
    if (features.dataType() == ml::MLMultiArrayDataType::float32 && features.isContiguous()) {
        if (count > 0) std::memcpy(into, features.data<float>() + first, static_cast<std::size_t>(count) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < count; ++i) into[i] = static_cast<float>(features.value(first + i));
    }

    const auto outputs = models_.encoder.prediction(ml::MLDictionaryFeatureProvider({
        {"speech", ml::MLFeatureValue(speech)},
        {"speech_lengths", ml::MLFeatureValue(int32Scalar(static_cast<std::int32_t>(frames)))},
        {"language", ml::MLFeatureValue(int32Scalar(language_))},
        {"textnorm", ml::MLFeatureValue(int32Scalar(textNorm_))},
    }));
    const auto logits = outputArray(outputs, "ctc_logits");
    if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    if (logits->shape().size() != 3 || logits->shape()[0] != 1)
        throw ASRError::processingFailed("SenseVoice encoder gave `ctc_logits` of an unexpected shape");

    // The output has extra positions for the query tokens, so 300 input frames make 304 positions
    // worth reading. The minimum below guards against a shorter output.
    const std::int64_t validFrames = frames + SenseVoiceConfig::numQueryTokens;
    std::vector<std::int64_t> frameIds;
    try {
        frameIds = LogitsArgmax::argmaxPerFrame(*logits, std::min(logits->shape()[1], validFrames));
    } catch (const std::invalid_argument& error) {
        // Turns the argmax helper's complaint into the error type used for other bad model
        // outputs.
        throw ASRError::processingFailed(std::string("SenseVoice encoder gave unreadable `ctc_logits`: ") + error.what());
    }
    return collapse(frameIds);
}

// Standard CTC collapsing: repeats merge unless a blank separates them, so 0 5 5 0 5 7 becomes 5 5
// 7. Repeats are not merged across windows, because each window is collapsed separately.
std::vector<int> SenseVoiceManager::collapse(std::span<const std::int64_t> frameIds) {
    std::vector<int> out;
    std::int64_t previous = -1;
    for (const std::int64_t id : frameIds) {
        if (id != SenseVoiceConfig::blankId && id != previous) out.push_back(static_cast<int>(id));
        // Updated on blanks too; otherwise a token repeated after a blank would be lost.
        previous = id;
    }
    return out;
}

std::string SenseVoiceManager::decodeTokenIds(std::span<const int> ids, const SenseVoiceVocabulary& vocabulary) {
    std::string joined;
    // Ids without a vocabulary entry are skipped. The pieces are joined before word marks become
    // spaces, and the trim then removes the space a leading mark would leave.
    for (const int id : ids)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end()) joined += piece->second;
    return std::string(orvanta::platform::trimmedBlanks(replacingWordMarks(joined, " ")));
}

// Collects the names between <| and |> in order and removes those marks from the text.
// "<|HAPPY|><|ja|>hi" gives the tags HAPPY and ja, the text "hi" and the language ja.
SenseVoiceTranscription SenseVoiceManager::parseTags(const std::string& decoded) {
    static const std::regex tag(R"(<\|([^|]*)\|>)");
    SenseVoiceTranscription result;
    for (std::sregex_iterator it(decoded.begin(), decoded.end(), tag), end; it != end; ++it)
        result.tags.push_back((*it)[1].str());
    result.text = std::string(orvanta::platform::trimmedBlanks(std::regex_replace(decoded, tag, "")));
    const auto known = std::find_if(result.tags.begin(), result.tags.end(), [](const std::string& name) {
        return std::find(kLanguageTags.begin(), kLanguageTags.end(), name) != kLanguageTags.end();
    });
    // The first known language wins, even when later windows carry another. Without a known one
    // the first tag stands in, and without tags the language keeps its default.
    if (known != result.tags.end()) result.language = *known;
    else if (!result.tags.empty()) result.language = result.tags.front();
    return result;
}

}  // namespace nimbrel
