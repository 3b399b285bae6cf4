/*
 * Turns 16 kHz audio into text and, on request, into timed segments. forEachWindow cuts the audio,
 * and runWindow takes each stretch through preprocessor, encoder, CIF weights and decoder in that
 * order, since each stage needs what came before it. A stretch that overfills the decoder is cut
 * in two and run again. The public calls gather ids or timed pieces over the stretches and join
 * them only at the end, so a word may cross a cut. Timing comes from tokenSpans, which combines
 * the CIF weights with the loudness of the audio. The models are shared, and transcription holds
 * the mutex while using them.
 */
#include "nimbrel/ASR/Paraformer/ParaformerManager.hpp"

#include "nimbrel/ASR/Paraformer/ParaformerCif.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Shared/LogitsArgmax.hpp"
#include "nimbrel/ASR/Shared/QuietCuts.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

const AppLogger& managerLogger() {
    static const AppLogger instance("ParaformerManager");
    return instance;
}

constexpr std::string_view wordBoundary = "\xE2\x96\x81";  // U+2581

// A missing output and one that is not an array end in the same error, so callers go on to check
// only the shape.
ml::MLMultiArray output(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name, const std::string& message) {
    const auto* value = outputs.find(name);
    if (!value) throw ASRError::processingFailed(message);
    auto array = value->multiArrayValue();
    if (!array) throw ASRError::processingFailed(message);
    return std::move(*array);
}

ml::MLMultiArray int32Scalar(std::int64_t value) {
    ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// Callers often write only the front part of the array; the explicit fill makes the rest zero
// padding.
ml::MLMultiArray zeros(std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    std::fill_n(array.data<float>(), array.count(), 0.0f);
    return array;
}

// The first `count` values of row `row` of a [1, rows, width] array.
void copyRow(const ml::MLMultiArray& array, std::int64_t row, std::int64_t count, float* to) {
    // The block copy is right only when the values of a row lie next to each other as float32.
    // Rows themselves may be spaced further apart, hence the offset by strides[1]. Other layouts
    // go through value(), which costs a lookup for each element.
    const auto& strides = array.strides();
    if (array.dataType() == ml::MLMultiArrayDataType::float32 && strides[2] == 1) {
        std::memcpy(to, array.data<float>() + row * strides[1], static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    for (std::int64_t j = 0; j < count; ++j) {
        const std::array<std::int64_t, 3> index{0, row, j};
        to[j] = static_cast<float>(array.value(index));
    }
}

// substr shortens the length to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Length of the horizontal space (tab or a Unicode space separator) that
// starts `text`, 0 when none.
std::size_t leadingSpace(std::string_view text) {
    static constexpr std::array<std::string_view, 18> spaces{
        " ", "\t", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
        "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const auto space : spaces)
        if (startsWith(text, space)) return space.size();
    return 0;
}

// Tries tails of 1 to 3 bytes, the lengths of the listed spaces. The space must fill the tail
// exactly: for U+00A0 the one-byte tail A0 matches nothing, and the two-byte tail C2 A0 gives 2.
std::size_t trailingSpace(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const auto tail = text.substr(text.size() - length);
        if (leadingSpace(tail) == length) return length;
    }
    return 0;
}

}  // namespace

// Meaningful only after runWindow returned true. A stretch in which no token fired has empty ids
// but still has its weights.
struct ParaformerManager::WindowOutput {
    std::vector<std::int64_t> ids;  // best id of each token slot
    std::vector<float> alphas;      // one CIF weight per valid frame
};

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler) {
    return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

// Returns false when the stretch has more than 512 frames or more than 128 tokens, which asks the
// caller to split it; a missing or misshapen model output throws instead, as a shorter stretch
// would not cure it.
bool ParaformerManager::runWindow(const float* samples, std::size_t count, WindowOutput& out) const {
    // Front end.
    ml::MLMultiArray waveform({1, static_cast<std::int64_t>(count)}, ml::MLMultiArrayDataType::float32);
    float* wave = waveform.data<float>();
    // Brings samples to the 16-bit integer scale while keeping them float: 0.5 becomes 16384.
    for (std::size_t i = 0; i < count; ++i) wave[i] = samples[i] * ParaformerConfig::waveformScale;
    ml::MLDictionaryFeatureProvider frontIn;
    frontIn.set("waveform", ml::MLFeatureValue(waveform));
    const auto features = output(models_.preprocessor.prediction(frontIn), "features",
                                 "Paraformer preprocessor produced no `features`");
    const auto& featureShape = features.shape();
    if (featureShape.size() != 3 || featureShape[0] != 1 || featureShape[2] != ParaformerConfig::featureDim)
        throw ASRError::processingFailed("Paraformer preprocessor `features` are not [1, frames, 560]");
    const std::int64_t frames = featureShape[1];
    // Checked before the encoder runs, because the decoder could not take the result anyway. It
    // also keeps the bucket at 512 or below and no shorter than the frames, so the copy into
    // `speech` stays within the array.
    if (frames > ParaformerConfig::decoderEncFrames) return false;
    const std::int64_t bucket = ParaformerConfig::pickEncoderBucket(frames);

    // Encoder, on the valid frames padded with zeros to the bucket.
    auto speech = zeros({1, bucket, ParaformerConfig::featureDim});
    float* speechData = speech.data<float>();
    const std::int64_t featureValues = frames * ParaformerConfig::featureDim;
    if (features.dataType() == ml::MLMultiArrayDataType::float32 && features.isContiguous())
        std::memcpy(speechData, features.data<float>(), static_cast<std::size_t>(featureValues) * sizeof(float));
    else
        for (std::int64_t i = 0; i < featureValues; ++i) speechData[i] = static_cast<float>(features.value(i));
    ml::MLDictionaryFeatureProvider encoderIn;
    encoderIn.set("speech", ml::MLFeatureValue(speech));
    // The padding is part of `speech`, so the real frame count has to be passed separately.
    encoderIn.set("speech_lengths", ml::MLFeatureValue(int32Scalar(frames)));
    const auto encOut = output(models_.encoder.prediction(encoderIn), "enc_out", "Paraformer encoder produced no `enc_out`");
    const auto& encShape = encOut.shape();
    if (encShape.size() != 3 || encShape[0] < 1 || encShape[1] < frames || encShape[2] < ParaformerConfig::encoderDim)
        throw ASRError::processingFailed("Paraformer encoder `enc_out` is not [1, frames, 512]");

    // CIF weights.
    ml::MLDictionaryFeatureProvider alphasIn;
    alphasIn.set("enc_out", ml::MLFeatureValue(encOut));
    const auto alphas = output(models_.cifAlphas.prediction(alphasIn), "alphas", "Paraformer CifAlphas produced no `alphas`");
    const auto& alphaShape = alphas.shape();
    if (alphaShape.size() != 2 || alphaShape[0] < 1 || alphaShape[1] < frames)
        throw ASRError::processingFailed("Paraformer CifAlphas `alphas` are not [1, frames]");
    // Only the valid frames are kept. Weights beyond them belong to the padding and could fire
    // tokens that have no audio. The rows below are cut to the same count, which meets the
    // one-weight-per-row demand of the integrate-and-fire step.
    out.alphas.assign(static_cast<std::size_t>(frames), 0.0f);
    if (alphas.dataType() == ml::MLMultiArrayDataType::float32 && alphas.strides()[1] == 1)
        std::memcpy(out.alphas.data(), alphas.data<float>(), out.alphas.size() * sizeof(float));
    else
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::array<std::int64_t, 2> index{0, i};
            out.alphas[static_cast<std::size_t>(i)] = static_cast<float>(alphas.value(index));
        }

    // Rows and integrate-and-fire.
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(ParaformerConfig::encoderDim));
    for (std::int64_t i = 0; i < frames; ++i) copyRow(encOut, i, ParaformerConfig::encoderDim, rows[static_cast<std::size_t>(i)].data());
    const auto cif = ParaformerCif::integrateAndFireWithFireFrames(rows, out.alphas);
    const auto tokens = static_cast<std::int64_t>(cif.embeds.size());
    // The token count is known only after the weights are integrated, so this limit cannot be
    // tested earlier. `out` already holds weights at this point, and the caller must discard it.
    if (tokens > ParaformerConfig::decoderMaxTokens) return false;
    out.ids.clear();
    // No token fired, as silence may give. That is a valid empty result, so the decoder is skipped
    // and no split is asked for.
    if (tokens == 0) return true;

    // Decoder, all token slots at once.
    auto enc = zeros({1, ParaformerConfig::decoderEncFrames, ParaformerConfig::encoderDim});
    for (std::int64_t i = 0; i < frames; ++i)
        std::memcpy(enc.data<float>() + i * ParaformerConfig::encoderDim, rows[static_cast<std::size_t>(i)].data(),
                    ParaformerConfig::encoderDim * sizeof(float));
    // Both decoder inputs have a fixed size, 512 frames and 128 token slots, filled from the
    // front. With 40 tokens, slots 40 to 127 stay zero, and `tn` carries the 40 as `elen` carries
    // the frames.
    auto ac = zeros({1, ParaformerConfig::decoderMaxTokens, ParaformerConfig::encoderDim});
    for (std::int64_t k = 0; k < tokens; ++k)
        std::memcpy(ac.data<float>() + k * ParaformerConfig::encoderDim, cif.embeds[static_cast<std::size_t>(k)].data(),
                    ParaformerConfig::encoderDim * sizeof(float));
    ml::MLDictionaryFeatureProvider decoderIn;
    decoderIn.set("enc", ml::MLFeatureValue(enc));
    decoderIn.set("elen", ml::MLFeatureValue(int32Scalar(frames)));
    decoderIn.set("ac", ml::MLFeatureValue(ac));
    decoderIn.set("tn", ml::MLFeatureValue(int32Scalar(tokens)));
    const auto logits = output(models_.decoder.prediction(decoderIn), "logits", "Paraformer decoder produced no `logits`");
    if (logits.shape().size() != 3 || logits.shape()[0] < 1 || logits.shape()[1] < tokens)
        throw ASRError::processingFailed("Paraformer decoder `logits` are not [1, tokens, vocabulary]");
    // Only the first `tokens` slots are read, since the others are padding. The argument error is
    // turned into an ASRError so that bad model output is reported in the same way at each stage.
    try {
        out.ids = LogitsArgmax::argmaxPerFrame(logits, tokens);
    } catch (const std::invalid_argument& error) {
        throw ASRError::processingFailed(std::string("Paraformer decoder `logits`: ") + error.what());
    }
    return true;
}

// Cuts the audio into stretches of at most maxWindowSamples at quiet points,
// and splits a stretch again when it yields more frames or tokens than the
// decoder holds; visits every stretch in time order.
template <typename Visit>
void ParaformerManager::forEachWindow(const std::vector<float>& audio, const Visit& visit) const {
    const float* samples = audio.data();
    // The lambda receives itself as an argument because a lambda has no name to call itself by.
    auto run = [&](auto& self, std::size_t begin, std::size_t count) -> void {
        WindowOutput out;
        if (runWindow(samples + begin, count, out)) {
            visit(begin, count, out);
            return;
        }
        // Below this length a stretch is not split further, which also bounds the recursion. The
        // error leaves the whole transcription, and text gathered from earlier stretches is lost
        // with it.
        if (count < 2 * minSplitSamples) throw ASRError(ASRError::InvalidAudioData{});
        // The cut is looked for in the middle half, so that neither part is a sliver: for 160000
        // samples, between 40000 and 120000 after `begin`.
        const std::size_t cut = QuietCuts::quietestCut(audio, begin + count / 4, begin + count - count / 4);
        managerLogger().info("Paraformer window of " + std::to_string(count) + " samples is too dense; splitting it");
        // The earlier part must be finished first, since visitors append their results and rely on
        // time order.
        self(self, begin, cut - begin);
        self(self, cut, begin + count - cut);
    };
    std::size_t position = 0;
    for (const std::size_t cut : QuietCuts::plan(audio, maxWindowSamples, cutSearchSamples)) {
        run(run, position, cut - position);
        position = cut;
    }
    // The cuts give only the ends of the stretches before them, so the audio after the last cut is
    // run here.
    if (audio.size() > position) run(run, position, audio.size() - position);
}

// The file is read and resampled before the other overload takes the lock, so slow file work does
// not hold up another transcription.
std::string ParaformerManager::transcribe(const fs::path& audioURL) {
    return transcribe(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const fs::path& audioURL) {
    return transcribeWithTimestamps(AudioConverter().resampleAudioFile(audioURL));
}

// The lock covers the whole pass, so calls on one manager run one after another. Ids are joined
// across stretches before conversion, which lets textOf trim only the outer ends of the text.
std::string ParaformerManager::transcribe(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    forEachWindow(audio, [&](std::size_t, std::size_t, const WindowOutput& out) {
        ids.insert(ids.end(), out.ids.begin(), out.ids.end());
    });
    return textOf(ids, models_.vocabulary);
}

// Gives the timed pieces of one stretch on the time line of the full recording. Ids below 3
// (blank, start and end) and ids with no text are left out, so there may be fewer tokens than the
// weights fired; tokenSpans allows for that.
std::vector<ParaformerManager::RawPiece> ParaformerManager::windowPieces(const std::vector<float>& audio, std::size_t begin, std::size_t count,
                                                                         const WindowOutput& out) const {
    std::vector<std::string> tokens;
    for (const auto id : out.ids) {
        if (id < 3) continue;
        const auto entry = models_.vocabulary.find(static_cast<int>(id));
        if (entry == models_.vocabulary.end() || entry->second.empty()) continue;
        tokens.push_back(entry->second);
    }
    if (tokens.empty()) return {};
    const std::vector<float> window(audio.begin() + static_cast<std::ptrdiff_t>(begin),
                                    audio.begin() + static_cast<std::ptrdiff_t>(begin + count));
    // tokenSpans counts from the start of the stretch. One that begins at sample 480000 has its
    // pieces moved by 30 s.
    const double offset = static_cast<double>(begin) / ParaformerConfig::sampleRate;
    auto pieces = tokenSpans(tokens, out.alphas, window);
    for (auto& piece : pieces) {
        piece.start += offset;
        piece.end += offset;
    }
    return pieces;
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    std::vector<RawPiece> pieces;
    forEachWindow(audio, [&](std::size_t begin, std::size_t count, const WindowOutput& out) {
        for (auto& piece : windowPieces(audio, begin, count, out)) pieces.push_back(std::move(piece));
    });
    return mergePieces(pieces);
}

// One pass over the models serves both results: the text comes from the ids, the timings from the
// merged pieces. A merged segment may cover several ids, so the two lists need not have the same
// length.
BatchAsrResult ParaformerManager::recognise(std::span<const float> samples) {
    const std::vector<float> audio(samples.begin(), samples.end());
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> ids;
    std::vector<RawPiece> pieces;
    forEachWindow(audio, [&](std::size_t begin, std::size_t count, const WindowOutput& out) {
        ids.insert(ids.end(), out.ids.begin(), out.ids.end());
        for (auto& piece : windowPieces(audio, begin, count, out)) pieces.push_back(std::move(piece));
    });
    BatchAsrResult result;
    result.text = textOf(ids, models_.vocabulary);
    std::vector<TokenTiming> timings;
    for (auto& segment : mergePieces(pieces))
        timings.push_back(TokenTiming{std::move(segment.text), 0, segment.startTime, segment.endTime, 0.0f});
    result.tokenTimings = std::move(timings);
    return result;
}

std::string ParaformerManager::textOf(const std::vector<std::int64_t>& ids, const std::unordered_map<int, std::string>& vocabulary) {
    std::string joined;
    for (const auto id : ids) {
        // The upper bound is tested before the cast, so a large id cannot wrap round to a valid
        // vocabulary key.
        if (id < 3 || id > std::numeric_limits<int>::max()) continue;
        const auto entry = vocabulary.find(static_cast<int>(id));
        if (entry != vocabulary.end()) joined += entry->second;
    }
    std::string text;
    for (std::size_t i = 0; i < joined.size();) {
        // Comparing all three bytes is needed, as other characters also start with E2. Copying the
        // rest byte by byte keeps multi-byte characters whole, because their bytes stay in order.
        if (joined.compare(i, wordBoundary.size(), wordBoundary) == 0) {
            text += ' ';
            i += wordBoundary.size();
        } else {
            text += joined[i++];
        }
    }
    std::string_view view(text);
    while (const auto length = leadingSpace(view)) view.remove_prefix(length);
    while (const auto length = trailingSpace(view)) view.remove_suffix(length);
    return std::string(view);
}

// Finds where the running sum of the weights fires, without building embeddings. Weights 0.6 and
// 0.6 with threshold 0.9999 fire at index 1 and leave 0.2. The full 1 is taken off, not the
// threshold, so the small tolerance does not add up over many tokens. An index fires at most once.
std::vector<std::int64_t> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<std::int64_t> fires;
    float sum = 0.0f;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<std::int64_t>(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

// Root mean square of each full hop: at 16000 Hz and 0.01 s a hop is 160 samples, so one second
// gives 100 values. Samples after the last full hop are ignored, and audio no longer than one hop
// gives an empty result, which tokenSpans has to handle.
std::vector<float> ParaformerManager::energyEnvelope(const std::vector<float>& audio, double sampleRate, double hopSec) {
    const auto hop = static_cast<std::int64_t>(sampleRate * hopSec);
    const auto h = static_cast<std::size_t>(std::max<std::int64_t>(hop, 1));
    if (h >= audio.size()) return {};
    std::vector<float> envelope(audio.size() / h);
    for (std::size_t g = 0; g < envelope.size(); ++g) {
        float sum = 0.0f;
        for (std::size_t i = g * h; i < g * h + h; ++i) sum += audio[i] * audio[i];
        envelope[g] = std::sqrt(sum / static_cast<float>(h));
    }
    return envelope;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
    const auto count = static_cast<std::int64_t>(values.size());
    if (window <= 1 || window >= count) return values;
    const std::int64_t half = window / 2;
    std::vector<float> out(values.size());
    for (std::int64_t i = 0; i < count; ++i) {
        // The range is cut at both ends and the sum divided by the values really used, so the
        // edges are not pulled down. With window 3, the first value is the mean of two.
        const std::int64_t from = std::max<std::int64_t>(0, i - half), to = std::min(count - 1, i + half);
        float sum = 0.0f;
        for (std::int64_t j = from; j <= to; ++j) sum += values[static_cast<std::size_t>(j)];
        out[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return out;
}

// Takes the list by value because it sorts it. The position is rounded down without interpolation:
// with four values and q 0.5, 3 * 0.5 = 1.5 gives index 1, the lower middle one.
float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<std::int64_t>(values.size()) - 1;
    const auto index = std::clamp(static_cast<std::int64_t>(static_cast<float>(last) * q), std::int64_t{0}, last);
    return values[static_cast<std::size_t>(index)];
}

std::vector<ParaformerManager::RawPiece> ParaformerManager::tokenSpans(const std::vector<std::string>& tokens,
                                                                       const std::vector<float>& alphas,
                                                                       const std::vector<float>& audio) {
    std::vector<RawPiece> pieces;
    if (tokens.empty()) return pieces;

    // Fire times from the weights spread three times finer.
    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * 3 + 1);
    // Each weight is repeated undivided, so the sum triples; the scaling below makes up for it
    // when the fire count does not fit.
    for (const float alpha : alphas) upsampled.insert(upsampled.end(), 3, alpha);
    upsampled.push_back(ParaformerConfig::cifTailThreshold);
    constexpr float fireThreshold = 0.9999f;
    auto fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
    // One fire more than there are tokens is wanted, so that the last token also has a following
    // time. Otherwise the weights are scaled to sum to tokens + 1: with 5 tokens and a sum of
    // 18.45, the factor is 6 / 18.45, about 0.325. The lower limit on the sum guards the division.
    if (fires.size() != tokens.size() + 1) {
        float sum = 0.0f;
        for (const float value : upsampled) sum += value;
        const float scale = static_cast<float>(tokens.size() + 1) / (sum > 0.000001f ? sum : 0.000001f);
        for (float& value : upsampled) value *= scale;
        fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
    }
    // One upsampled step is 0.02 s, so an encoder frame lasts 0.06 s: frame 10 starts at step 30,
    // or 0.6 s.
    std::vector<double> times;
    for (const auto fire : fires) times.push_back(static_cast<double>(fire) * 0.02);

    // Loudness.
    const auto sm = smooth(energyEnvelope(audio, 16000.0, 0.01), 3);
    // A frame is loud when it exceeds 2.5 times the 10th percentile, which follows the background
    // level: 0.004 gives 0.01. The lower limit keeps pure silence from counting as loud.
    float threshold = 0.0001f;
    if (!sm.empty()) {
        const float p = 2.5f * percentile(sm, 0.1f);
        threshold = p > 0.0001f ? p : 0.0001f;
    }
    const double duration = static_cast<double>(audio.size()) / 16000.0;

    // Tokens with a fire time and a following one get a span near it; the
    // others are chained after them, so every token keeps a time inside
    // the audio.
    const std::size_t size = times.size() < 2 ? 0 : std::min(times.size() - 1, tokens.size());
    std::vector<float> gaps;
    for (std::size_t k = 1; k < size; ++k) gaps.push_back(static_cast<float>(times[k] - times[k - 1]));
    const float typical = gaps.empty() ? 0.6f : 2.0f * percentile(gaps, 0.5f);
    // End of the last piece placed. Each new piece starts here or later, which keeps pieces in
    // order. A chained piece lasts at least 0.1 s unless the audio ends first; once `m` reaches
    // the end, further pieces have zero length there.
    double m = 0;
    auto chain = [&](const std::string& text, double gap) {
        const double end = std::min(m + std::max(gap, 0.1), duration);
        pieces.push_back({text, m, std::max(end, m)});
        m = std::max(end, m);
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i >= size) {
            chain(tokens[i], static_cast<double>(std::max(typical, 0.4f)));
            continue;
        }
        const double w = times[i];
        const double gap = i + 1 < size ? times[i + 1] - w : std::min(duration - w, static_cast<double>(std::max(typical, 0.4f)));
        if (!sm.empty()) {
            // The search runs from the previous piece's end to somewhat past the next fire: for w
            // = 1.0 and a gap of 0.2, up to 1.45 s.
            const double searchEnd = std::min(w + 1.5 * gap + 0.15, duration);
            const auto k0 = static_cast<std::int64_t>(std::max(0.0, m / 0.01));
            const auto frames = static_cast<std::int64_t>(sm.size());
            if (m < searchEnd && k0 < frames) {
                const auto kD = static_cast<std::int64_t>(searchEnd / 0.01);
                const std::int64_t last = std::min(std::max(k0, kD), frames - 1);
                const auto c = static_cast<std::int64_t>(w / 0.01);
                std::int64_t bestFirst = -1, bestLast = -1, bestDistance = 0;
                std::int64_t runStart = -1;
                // Goes one step beyond `last` so that a run still open there is closed and judged.
                // `loud` tests k first, so that extra step never reads the envelope.
                for (std::int64_t k = k0; k <= last + 1; ++k) {
                    const bool loud = k <= last && sm[static_cast<std::size_t>(k)] > threshold;
                    if (loud && runStart < 0) runStart = k;
                    if (!loud && runStart >= 0) {
                        const std::int64_t runLast = k - 1;
                        if (runLast - runStart + 1 >= 3) {
                            // Twice the distance from the middle of the run to the fire frame,
                            // which avoids halves: run 40 to 50 with c = 44 gives |90 - 88| = 2.
                            // On a tie the earlier run stays.
                            const std::int64_t distance = std::llabs(runStart + runLast - 2 * c);
                            if (bestFirst < 0 || distance < bestDistance) {
                                bestFirst = runStart;
                                bestLast = runLast;
                                bestDistance = distance;
                            }
                        }
                        runStart = -1;
                    }
                }
                if (bestFirst >= 0) {
                    const double start = static_cast<double>(bestFirst) * 0.01, end = static_cast<double>(bestLast) * 0.01;
                    pieces.push_back({tokens[i], start, end});
                    m = end;
                    continue;
                }
            }
        }
        // Reached when there is no envelope or no loud run of at least three frames (30 ms) in
        // range; the token then follows the previous piece and lasts for its gap.
        chain(tokens[i], gap);
    }
    return pieces;
}

// Joins pieces whose text ends in "@@" with the one after: "hel@@" and "lo" become "hello", with
// the start of the first and the end of the last. The inner loop advances `i`, so joined pieces
// are not visited again. A marker on the very last piece is simply removed, and pieces left
// without text are dropped.
std::vector<TimestampedSegment> ParaformerManager::mergePieces(const std::vector<RawPiece>& pieces) {
    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string text = pieces[i].text;
        const double start = pieces[i].start;
        double end = pieces[i].end;
        while (endsWith(text, "@@")) {
            text.resize(text.size() - 2);
            if (i + 1 >= pieces.size()) break;
            ++i;
            std::string_view next(pieces[i].text);
            if (startsWith(next, wordBoundary)) next.remove_prefix(wordBoundary.size());
            text += next;
            end = pieces[i].end;
        }
        if (startsWith(text, wordBoundary)) text.erase(0, wordBoundary.size());
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

}  // namespace nimbrel
