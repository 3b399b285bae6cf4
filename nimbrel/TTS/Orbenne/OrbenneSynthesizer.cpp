#include "nimbrel/TTS/Orbenne/OrbenneSynthesizer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string>

#include "nimbrel/TTS/Orbenne/OrbenneConstants.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneMelExtractor.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneSolver.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using C = OrbenneConstants;

namespace {
namespace orbenne_synth {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// ln(logMelFloor): a silent vocoder frame.
constexpr float kSilentFrame = -16.118095f;

// A float as its shortest round-trip text, whole numbers with ".0".
std::string floatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

ml::MLMultiArray makeArray(std::vector<std::int64_t> shape, ml::MLMultiArrayDataType dataType) {
    try {
        return ml::MLMultiArray(std::move(shape), dataType);
    } catch (const std::exception& e) {
        throw OrbenneError::inferenceFailed("allocation", e.what());
    }
}

ml::MLDictionaryFeatureProvider predict(const std::string& stage, const ml::MLModel& model,
                                        const std::map<std::string, ml::MLMultiArray>& inputs) {
    try {
        std::map<std::string, ml::MLFeatureValue> features;
        for (const auto& [name, array] : inputs) features.emplace(name, ml::MLFeatureValue(array));
        return model.prediction(ml::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const OrbenneError&) {
        throw;
    } catch (const std::exception& e) {
        throw OrbenneError::inferenceFailed(stage, e.what());
    }
}

const ml::MLMultiArray& output(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name,
                               const std::string& stage, const std::string& missing) {
    const ml::MLFeatureValue* value = outputs.find(name);
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (!array) throw OrbenneError::inferenceFailed(stage, missing);
    return *array;
}

// rowCount rows of rowLength floats from the last two dimensions of a
// Float32 output whose last dimension is dense; anything else is refused
// rather than read past the storage.
void copyRows(const ml::MLMultiArray& source, std::span<float> destination, std::int64_t rowCount,
              std::int64_t rowLength, const std::string& stage) {
    const auto& shape = source.shape();
    const auto& strides = source.strides();
    const std::size_t rank = shape.size();
    const bool fits = source.dataType() == ml::MLMultiArrayDataType::float32 && rank >= 2 &&
                      strides[rank - 1] == 1 && shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount &&
                      static_cast<std::int64_t>(destination.size()) >= rowCount * rowLength;
    if (!fits) {
        throw OrbenneError::inferenceFailed(
            stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " " +
                       "dtype " + std::to_string(ml::toRaw(source.dataType())) + " for " + std::to_string(rowCount) +
                       "\u00d7" + std::to_string(rowLength) + " read");
    }
    if (rowCount == 0 || rowLength == 0) return;
    const float* base = static_cast<const float*>(source.dataPointer());
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t r = 0; r < rowCount; ++r)
        std::copy_n(base + r * rowStride, rowLength, destination.begin() + r * rowLength);
}

// The starting noise's value for two uniforms, with the library's log and cos.
float exactBoxMuller(double u1, double u2) {
    constexpr double smallest = std::numeric_limits<double>::min();
    if (!(u1 > 0)) u1 = smallest;
    if (!(u2 > 0)) u2 = smallest;
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2));
}

// ln u for u in (0, 1), normal: u = 2^e m with m in [sqrt(1/2), sqrt(2)),
// ln m = 2 atanh((m - 1) / (m + 1)) by its series (|f| <= 0.172, eleven
// terms: truncation below 1e-18), e ln 2 in two parts. Relative error a few
// units of the last place.
inline double polyLog(double u) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(u);
    double ed = std::bit_cast<double>((bits >> 52) | 0x4330000000000000ull) - (0x1p52 + 1023.0);
    double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    const bool high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    ed = high ? ed + 1.0 : ed;
    const double f = (m - 1.0) / (m + 1.0);
    const double f2 = f * f;
    double p = 1.0 / 21;
    p = 1.0 / 19 + f2 * p;
    p = 1.0 / 17 + f2 * p;
    p = 1.0 / 15 + f2 * p;
    p = 1.0 / 13 + f2 * p;
    p = 1.0 / 11 + f2 * p;
    p = 1.0 / 9 + f2 * p;
    p = 1.0 / 7 + f2 * p;
    p = 1.0 / 5 + f2 * p;
    p = 1.0 / 3 + f2 * p;
    constexpr double ln2Hi = 6.93147180369123816490e-01;  // 32 bits: e * ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    return ed * ln2Hi + (ed * ln2Lo + (2.0 * f + 2.0 * f * f2 * p));
}

// cos x for x in [0, 2 pi): quarter turns removed with pi/2 in two parts
// (x < 7, so k <= 4 and k * pio2Hi is exact), then the Taylor series of cos
// or sin on |r| <= pi/4 (truncation below 1e-17). Absolute error a few
// units of the last place.
inline double polyCos(double x) {
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double pio2Hi = 1.57079632673412561417e+00;  // 33 bits
    constexpr double pio2Lo = 6.07710050650619224932e-11;
    constexpr double shifter = 0x1.8p52;  // adding it rounds to an integer held in the low bits
    const double shifted = x * twoOverPi + shifter;
    const double kd = shifted - shifter;
    const double r = (x - kd * pio2Hi) - kd * pio2Lo;
    const double r2 = r * r;
    double c = 1.0 / 20922789888000.0;
    c = -1.0 / 87178291200.0 + r2 * c;
    c = 1.0 / 479001600.0 + r2 * c;
    c = -1.0 / 3628800.0 + r2 * c;
    c = 1.0 / 40320.0 + r2 * c;
    c = -1.0 / 720.0 + r2 * c;
    c = 1.0 / 24.0 + r2 * c;
    c = -0.5 + r2 * c;
    c = 1.0 + r2 * c;
    double s = 1.0 / 355687428096000.0;
    s = -1.0 / 1307674368000.0 + r2 * s;
    s = 1.0 / 6227020800.0 + r2 * s;
    s = -1.0 / 39916800.0 + r2 * s;
    s = 1.0 / 362880.0 + r2 * s;
    s = -1.0 / 5040.0 + r2 * s;
    s = 1.0 / 120.0 + r2 * s;
    s = -1.0 / 6.0 + r2 * s;
    s = r + r * r2 * s;
    const std::uint64_t q = std::bit_cast<std::uint64_t>(shifted) & 3;
    // sin in odd quarters, negative in quarters 1 and 2; bit masks rather
    // than branches, so a block's loop can be vectorised.
    const std::uint64_t odd = 0 - (q & 1);
    const std::uint64_t v = (std::bit_cast<std::uint64_t>(s) & odd) | (std::bit_cast<std::uint64_t>(c) & ~odd);
    return std::bit_cast<double>(v ^ (((q + 1) & 2) << 62));
}

// The float of sqrt(-2 ln u1) cos(2 pi u2) for a block. The polynomials are
// off the library's double results by far less than `margin`; a value is
// settled when every double within the margin rounds to the same float, so
// it equals the library's float bit for bit. The rest (about one in 10^6,
// and u1 = 0) are left unsettled for the caller.
void boxMullerBlock(const double* u1, const double* u2, float* out, unsigned char* settled, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double a = u1[i] > 0 ? u1[i] : 0.5;
        const double b = u2[i] > 0 ? u2[i] : std::numeric_limits<double>::min();
        const double radius = std::sqrt(-2.0 * polyLog(a));
        const double value = radius * polyCos(kTwoPi * b);
        const double margin = radius * 1e-13;
        const float low = static_cast<float>(value - margin);
        const float high = static_cast<float>(value + margin);
        out[i] = low;
        settled[i] = static_cast<unsigned char>((low == high) & (u1[i] > 0));
    }
}

}  // namespace orbenne_synth
}  // namespace

OrbenneSynthesizer::OrbenneSynthesizer(std::shared_ptr<OrbenneModelStore> store) : store_(std::move(store)) {}

std::vector<float> OrbenneSynthesizer::initialNoise(std::size_t count, std::uint64_t seed) {
    using namespace orbenne_synth;
    SplitMix64 generator(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed);
    std::vector<float> values(count);
    // The uniforms are drawn in order first; the arithmetic then runs over
    // whole blocks with no library calls, and only the rare values it cannot
    // settle go through the library's log and cos.
    constexpr std::size_t block = 512;
    double u1[block], u2[block];
    unsigned char settled[block];
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = std::min(block, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            u1[i] = generator.nextUniform();
            u2[i] = generator.nextUniform();
        }
        float* out = values.data() + start;
        boxMullerBlock(u1, u2, out, settled, n);
        for (std::size_t i = 0; i < n; ++i)
            if (!settled[i]) out[i] = exactBoxMuller(u1[i], u2[i]);
    }
    return values;
}

OrbennePreparedPrompt OrbenneSynthesizer::preparePrompt(std::span<const float> promptAudio24k) {
    OrbennePreparedPrompt prepared;
    if (promptAudio24k.empty()) return prepared;
    prepared.empty = false;
    // Loudness: quiet references are raised to the target, the output lowered back.
    const std::size_t kept = std::min<std::size_t>(promptAudio24k.size(), C::maxPromptSamples);
    std::vector<float> prompt(promptAudio24k.begin(), promptAudio24k.begin() + static_cast<std::ptrdiff_t>(kept));
    double sumSquares = 0;
    for (const float s : prompt) sumSquares += static_cast<double>(s) * s;
    prepared.rms = static_cast<float>(std::sqrt(sumSquares / static_cast<double>(prompt.size())));
    if (!(prepared.rms > 0)) return prepared;
    prepared.raised = prepared.rms < C::targetRms;
    if (prepared.raised) {
        const float gain = C::targetRms / prepared.rms;
        for (float& s : prompt) s *= gain;
    }
    prepared.mel = OrbenneMelExtractor().extract(prompt);
    return prepared;
}

OrbenneSynthesisResult OrbenneSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                      std::span<const std::int64_t> textTokenIds,
                                                      std::span<const float> promptAudio24k, float speed,
                                                      std::uint64_t seed) const {
    return synthesize(promptTokenIds, textTokenIds, preparePrompt(promptAudio24k), speed, seed);
}

OrbenneSynthesisResult OrbenneSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                      std::span<const std::int64_t> textTokenIds,
                                                      const OrbennePreparedPrompt& preparedPrompt, float speed,
                                                      std::uint64_t seed) const {
    using namespace orbenne_synth;
    constexpr int D = C::featDim;

    // 1. Input checks, the first failure wins.
    if (promptTokenIds.empty()) throw OrbenneError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw OrbenneError::tokenizerFailed("text produced no tokens");
    if (preparedPrompt.empty) throw OrbenneError::invalidPromptAudio("no samples");
    if (!(speed > 0)) throw OrbenneError::invalidPromptAudio("speed must be > 0 (got " + floatText(speed) + ")");
    // The tokens input is 32 bits wide: a larger id would silently become another token.
    for (const auto ids : {promptTokenIds, textTokenIds})
        for (const std::int64_t id : ids)
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                throw OrbenneError::tokenizerFailed("token id " + std::to_string(id) +
                                                    " does not fit the 32-bit tokens input");

    // 2-3. The reference's loudness and own features.
    const float rms = preparedPrompt.rms;
    if (!(rms > 0)) throw OrbenneError::invalidPromptAudio("prompt audio is silent");
    const bool raised = preparedPrompt.raised;
    const std::vector<std::vector<float>>& promptMel = preparedPrompt.mel;
    const std::int64_t promptFrames = static_cast<std::int64_t>(promptMel.size());
    if (promptFrames == 0) throw OrbenneError::invalidPromptAudio("prompt too short for one mel frame");

    // 4-7. Limits of the fixed shapes.
    const std::int64_t promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    const std::int64_t textCount = static_cast<std::int64_t>(textTokenIds.size());
    const std::int64_t T = promptCount + textCount;
    if (T >= C::maxTokens)
        throw OrbenneError::inputTooLong("prompt + text tokens " + std::to_string(T) + " + pad slot > " +
                                         std::to_string(C::maxTokens));
    const std::int64_t F = OrbenneSolver::featuresLength(promptFrames, promptCount, textCount, speed);
    if (F > C::maxFrames)
        throw OrbenneError::inputTooLong("features length " + std::to_string(F) + " > " + std::to_string(C::maxFrames) +
                                         " frames (shorter text or shorter prompt required)");
    const std::int64_t G = F - promptFrames;
    if (G <= 1)
        throw OrbenneError::tokenizerFailed("estimated only " + std::to_string(G) +
                                            " generated frames \u2014 text too short");
    int bucket = 0;
    for (const int b : C::vocoderBuckets)
        if (b >= G) {
            bucket = b;
            break;
        }
    if (bucket == 0)
        throw OrbenneError::inputTooLong("generated frames " + std::to_string(G) +
                                         " exceed the largest vocoder bucket (" +
                                         std::to_string(C::vocoderBuckets.back()) + ")");

    // 8-9. Text encoder: the ids, then the pad slot at T (id 0, masked like the padding).
    ml::MLMultiArray tokens = makeArray({1, C::maxTokens}, ml::MLMultiArrayDataType::int32);
    ml::MLMultiArray tokenMask = makeArray({1, C::maxTokens}, ml::MLMultiArrayDataType::float32);
    {
        auto* ids = tokens.data<std::int32_t>();
        std::int64_t i = 0;
        for (const auto part : {promptTokenIds, textTokenIds})
            for (const std::int64_t id : part) ids[i++] = static_cast<std::int32_t>(id);
        auto* mask = tokenMask.data<float>();
        std::fill(mask + T, mask + C::maxTokens, 1.0f);
    }
    const ml::MLModel textEncoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", textEncoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((T + 1) * D));
    copyRows(output(encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings, T + 1, D, "TextEncoder");

    // 10-13. Decoder conditions.
    const std::vector<std::int32_t> index = OrbenneSolver::tokensIndex(T, F);
    ml::MLMultiArray textCondition = makeArray({1, C::maxFrames, D}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray speechCondition = makeArray({1, C::maxFrames, D}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray frameMask = makeArray({1, C::maxFrames}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray guidance = makeArray({1}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray time = makeArray({1}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray state = makeArray({1, C::maxFrames, D}, ml::MLMultiArrayDataType::float32);
    {
        float* text = textCondition.data<float>();
        for (std::int64_t f = 0; f < F; ++f)
            std::copy_n(embeddings.begin() + index[static_cast<std::size_t>(f)] * D, D, text + f * D);
        float* speech = speechCondition.data<float>();
        for (std::int64_t f = 0; f < promptFrames; ++f)
            for (int b = 0; b < D; ++b) speech[f * D + b] = promptMel[static_cast<std::size_t>(f)][b] * C::featScale;
        float* mask = frameMask.data<float>();
        std::fill(mask + F, mask + C::maxFrames, 1.0f);
        guidance.data<float>()[0] = C::guidanceScale;
    }

    // 14-15. Four solver steps from seeded noise.
    std::vector<float> x = initialNoise(static_cast<std::size_t>(F * D), seed);
    std::vector<float> v(x.size());
    const ml::MLModel decoder = store_->fmDecoder();
    const std::vector<double> schedule = OrbenneSolver::timeSteps(C::numSteps, C::tShift);
    for (int k = 0; k < C::numSteps; ++k) {
        const float tCur = static_cast<float>(schedule[static_cast<std::size_t>(k)]);
        const float tNext = static_cast<float>(schedule[static_cast<std::size_t>(k) + 1]);
        time.data<float>()[0] = tCur;
        std::copy(x.begin(), x.end(), state.data<float>());
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto step = predict(stage, decoder,
                                  {{"t", time},
                                   {"x", state},
                                   {"text_condition", textCondition},
                                   {"speech_condition", speechCondition},
                                   {"guidance_scale", guidance},
                                   {"padding_mask", frameMask}});
        copyRows(output(step, "v", stage, "no v output"), v, F, D, stage);
        OrbenneSolver::anchorEulerUpdate(x, v, tCur, tNext, k == C::numSteps - 1);
    }

    // 16. Only the generated frames are voiced; the rest of the bucket is silence.
    ml::MLMultiArray mel = makeArray({1, D, bucket}, ml::MLMultiArrayDataType::float32);
    {
        float* m = mel.data<float>();
        const float unscale = 1.0f / C::featScale;
        for (int b = 0; b < D; ++b) {
            for (std::int64_t j = 0; j < G; ++j) m[b * bucket + j] = x[(promptFrames + j) * D + b] * unscale;
            std::fill(m + b * bucket + G, m + (b + 1) * bucket, kSilentFrame);
        }
    }

    // 17. Vocoder; the last frame's hop is dropped.
    const ml::MLModel vocoder = store_->vocoder(bucket);
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto voiced = predict(vocoderStage, vocoder, {{"mel", mel}});
    const ml::MLMultiArray& audio = output(voiced, "audio", vocoderStage, "no audio output");
    const std::int64_t available = audio.shape().empty() ? audio.count() : audio.shape().back();
    const std::int64_t n = std::min<std::int64_t>(available, (G - 1) * C::hop48k);
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    copyRows(audio, samples, 1, static_cast<std::int64_t>(samples.size()), vocoderStage);

    // 18. Clip, and give a raised reference's quietness back.
    for (float& s : samples) s = std::clamp(s, -1.0f, 1.0f);
    if (raised) {
        const float gain = rms / C::targetRms;
        for (float& s : samples) s *= gain;
    }

    logger_.info("Orbenne synth: prompt " + std::to_string(promptFrames) + " frames, generated " + std::to_string(G) +
                 " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(samples.size()) +
                 " samples @48kHz");
    OrbenneSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = static_cast<int>(promptFrames);
    result.generatedFrames = static_cast<int>(G);
    result.featuresLength = static_cast<int>(F);
    return result;
}

}  // namespace nimbrel
