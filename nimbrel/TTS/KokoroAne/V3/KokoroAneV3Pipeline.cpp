/*
 * Synthesizes speech by passing token ids and a style vector through a chain of models: text
 * encoding, durations, alignment and prosody, then one of two vocoder paths. When a decoder bucket
 * can hold the predicted frames, a natively computed spectrum and a fixed-size decoder feed a
 * source generator; otherwise the staged noise and vocoder models run. The tail model finishes any
 * path that ends in pre-tail features. The constructor loads the models into one map, and the run
 * finds them by the same string keys. A lock is held for the whole run, so calls on one pipeline
 * take turns.
 */
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"

#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/ModelFiles.hpp"
#include "platform/Foundation/Uuid.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using ml::MLMultiArrayDataType;
using Arrays = KokoroAneV3Arrays;
using Inputs = std::map<std::string, ml::MLMultiArray>;

namespace {

constexpr std::int64_t featureWidth = 768;
constexpr std::int64_t samplesPerFrame = 600;
// Prosody gives two F0 values per frame, so this limit makes 4000 values, exactly the most the
// native source accepts.
constexpr std::int64_t maxFrames = 2000;
constexpr const char* inputRefusal = "Expected 2...512 valid tokens, finite 256-value style and positive speed";

// The seven staged models under this pipeline's keys ("Albert", "PostAlbert"
// ...), with the staged chain's bundle names; the GPU takes noise and tail.
std::string baseKey(KokoroAneStage stage) {
    std::string key(toRaw(stage));
    // The result must match the literal keys used in run(), such as "PostAlbert". The cast is
    // needed because toupper is undefined for negative char values.
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return key;
}

std::string baseBundleName(KokoroAneStage stage) {
    // Drops the extension because open() tries both bundle extensions itself. A name without a dot
    // is kept whole.
    const auto name = bundleName(stage);
    return std::string(name.substr(0, name.rfind('.')));
}

ml::MLComputeUnits baseUnits(KokoroAneStage stage) {
    return stage == KokoroAneStage::noise || stage == KokoroAneStage::tail ? ml::MLComputeUnits::cpuAndGPU
                                                                           : ml::MLComputeUnits::cpuAndNeuralEngine;
}

double milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

ml::MLMultiArray single(const ml::MLMultiArray& array) { return Arrays::float32Array(array.shape(), array); }
ml::MLMultiArray half(const ml::MLMultiArray& array) { return Arrays::float16Array(array.shape(), array); }

// Builds an array holding one repeated value. Any type other than float16 comes out as float32.
ml::MLMultiArray filled(const std::vector<std::int64_t>& shape, float value, MLMultiArrayDataType type) {
    std::int64_t count = 1;
    for (const auto d : shape) count *= d;
    const std::vector<float> values(static_cast<std::size_t>(count), value);
    return type == MLMultiArrayDataType::float16 ? Arrays::float16Array(shape, values) : Arrays::float32Array(shape, values);
}

// A required output as an array; absent or of another kind counts as missing.
ml::MLMultiArray output(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const auto* value = outputs.find(name);
    const auto* array = value ? value->multiArrayIfAny() : nullptr;
    if (!array) throw KokoroAneV3Error::missingOutput(name);
    return *array;
}

// Null means absent or not an array, which lets the caller try one output name after another
// instead of failing at the first.
const ml::MLMultiArray* optionalOutput(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const auto* value = outputs.find(name);
    return value ? value->multiArrayIfAny() : nullptr;
}

// Binary search for the smallest entry that can hold the value, so the list must be ascending, as
// buckets() returns it. With sizes 64 and 128, a value of 100 gives index 1 and 129 gives nothing,
// which sends the caller to its fallback.
template <typename T>
std::optional<std::size_t> firstAtLeast(const std::vector<T>& sorted, T value) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), value);
    if (it == sorted.end()) return std::nullopt;
    return static_cast<std::size_t>(it - sorted.begin());
}

// Drops filesystem errors so that cleanup inside a catch block cannot replace the error being
// rethrown.
void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

KokoroAneV3NativeSource KokoroAneV3Pipeline::loadSource(const fs::path& fastDirectory) {
    return KokoroAneV3NativeSource(fastDirectory / KokoroAneV3NativeSource::parametersFileName);
}

// The native source is read first, then the bucket sizes, and only then the models, so a bad
// parameter file or a folder without buckets fails before any model is loaded.
KokoroAneV3Pipeline::KokoroAneV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory, const fs::path& decoderDirectory)
    : source_(loadSource(fastDirectory)) {
    albertBuckets_ = buckets(fastDirectory, "KokoroAlbert_");
    decoderBuckets_ = buckets(decoderDirectory, "KokoroDecoderPre_");
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw KokoroAneV3Error::missingModel("Static buckets");
    // Only the staged models allow low-precision accumulation on the GPU; the bucketed models and
    // the source generator are opened with it off.
    for (const auto stage : allKokoroAneStages)
        models_.emplace(baseKey(stage), open(baseDirectory, baseBundleName(stage), baseUnits(stage), true));
    // The key carries the bucket size, and run() rebuilds the same text from the size it picks.
    // Changing one side alone would end in a missingModel error.
    for (const auto n : albertBuckets_)
        models_.emplace("Albert_" + std::to_string(n),
                        open(fastDirectory, "KokoroAlbert_" + std::to_string(n), MLComputeUnits::cpuAndNeuralEngine, false));
    for (const auto n : decoderBuckets_)
        models_.emplace("Decoder_" + std::to_string(n),
                        open(decoderDirectory, "KokoroDecoderPre_" + std::to_string(n), MLComputeUnits::cpuAndNeuralEngine, false));
    models_.emplace("SourceGenerator", open(fastDirectory, "KokoroSourceGenerator", MLComputeUnits::cpuAndGPU, false));
}

// Learns the available sizes from bundle names, so "KokoroAlbert_128.mlpackage" yields 128. The
// set sorts them for firstAtLeast and merges a size that is present both as a package and as a
// compiled bundle. A folder that cannot be read throws.
std::vector<std::int64_t> KokoroAneV3Pipeline::buckets(const fs::path& folder, const std::string& prefix) {
    std::set<std::int64_t> sizes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // This also passes over temporary copies left by open(), since their names end in a random
        // id after ".mlmodelc" and so have another extension.
        const auto extension = entry.path().extension().string();
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        const auto stem = entry.path().stem().string();
        if (!stem.starts_with(prefix)) continue;
        const std::string_view rest(stem.data() + prefix.size(), stem.size() - prefix.size());
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // The whole remainder must be a number that fits. An empty rest, trailing text as in
        // "128_old" or an overflowing value skips the entry without an error.
        if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) continue;
        sizes.insert(n);
    }
    return {sizes.begin(), sizes.end()};
}

// Returns the named model from its compiled bundle, creating that bundle from the package on first
// use. The folder must therefore be writable as long as only the package is there.
KokoroAneV3Pipeline::MLModel KokoroAneV3Pipeline::open(const fs::path& folder, const std::string& name, MLComputeUnits computeUnits,
                                                       bool lowPrecision) {
    const auto compiled = folder / (name + ".mlmodelc");
    const auto package = folder / (name + ".mlpackage");
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    // An existing compiled bundle wins and the package is not looked at, so replacing a package
    // takes effect only once the compiled copy is gone.
    if (fs::exists(compiled)) return MLModel::load(compiled, configuration);
    if (!fs::exists(package)) throw KokoroAneV3Error::missingModel(name);

    // Our packages already hold the runnable graph, so "compiling" is a copy
    // that is checked by loading it before it takes the final name; the one
    // rename means a reader never sees a half-written bundle.
    if (!fs::is_regular_file(package / std::string(ml::modelGraphFileName)))
        throw ml::MLModelError(ml::MLModelError::Code::io, "Model package " + package.string() + " holds no model graph");
    // The copy sits beside its final name so that the rename stays on one filesystem, and the
    // random suffix keeps parallel loaders out of each other's copies.
    const auto temporary = fs::path(compiled.string() + "." + orvanta::platform::Uuid::random().toString());
    try {
        fs::copy(package, temporary, fs::copy_options::recursive);
        (void)MLModel::load(temporary, configuration);
        std::error_code moved;
        // Renaming onto a non-empty directory fails, so a lost race shows up as an error code and
        // the other loader's bundle stays intact.
        fs::rename(temporary, compiled, moved);
        // Another loader may have put its copy in place first; use that one.
        if (moved && !fs::exists(compiled)) throw fs::filesystem_error("cannot move compiled model", temporary, compiled, moved);
        // Loaded again from the final path, because the temporary one has been renamed or is about
        // to be deleted.
        auto model = MLModel::load(compiled, configuration);
        // After a successful rename nothing is left under this name; after a lost race this
        // deletes the spare copy.
        removeQuietly(temporary);
        return model;
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
}

// Changes the length of the last axis by copying the columns that both lengths share. With 90
// frames and a bucket of 128, an F0 curve of 180 values goes into 256 columns; on the way back,
// 256 feature columns are cut to 180. Columns past the source are not written here and keep the
// new array's initial content.
KokoroAneV3Pipeline::MLMultiArray KokoroAneV3Pipeline::resizeTime(const MLMultiArray& array, std::int64_t length) {
    const auto& shape = array.shape();
    const auto rank = shape.size();
    // Only float16 is accepted because the copy below moves raw 16-bit words without converting
    // them, and only a batch of one because the loops cover no further batches.
    if ((rank != 2 && rank != 3) || shape[0] != 1 || array.dataType() != MLMultiArrayDataType::float16 || length <= 0)
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    auto resultShape = shape;
    resultShape.back() = length;
    MLMultiArray result(resultShape, MLMultiArrayDataType::float16);
    const std::int64_t rows = rank == 3 ? shape[1] : 1;
    // The source is read through its strides, as its rows may not be tightly packed. A rank 2
    // array counts as a single row.
    const std::int64_t rowStride = rank == 3 ? array.strides()[1] : 0;
    const std::int64_t columns = std::min(shape.back(), length);
    const std::int64_t step = array.strides().back();
    const auto* from = static_cast<const std::uint16_t*>(array.dataPointer());
    auto* to = static_cast<std::uint16_t*>(result.dataPointer());
    for (std::int64_t j = 0; j < rows; ++j)
        for (std::int64_t k = 0; k < columns; ++k) to[j * length + k] = from[j * rowStride + k * step];
    return result;
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style,
                                                            float speed, std::stop_token stop) {
    // The cast turns a negative id into a huge number (-1 becomes 4294967295), so one comparison
    // rejects both ends of the range.
    const bool idsValid = inputIds.size() >= 2 && inputIds.size() <= 512 &&
                          std::all_of(inputIds.begin(), inputIds.end(), [](std::int32_t id) { return static_cast<std::uint32_t>(id) < 178; });
    const bool styleValid = style.size() == 256 && std::all_of(style.begin(), style.end(), [](float v) { return std::isfinite(v); });
    // Speed is passed on as float16. The bounds are the smallest positive and the largest finite
    // value of that type, so it cannot turn into zero or infinity there.
    const bool speedValid = std::isfinite(speed) && speed > 0 && speed >= 0x1p-24f && speed <= 65504.0f;
    if (!idsValid || !styleValid || !speedValid) throw KokoroAneV3Error::invalidInput(inputRefusal);
    // Taken after the checks, so invalid input is refused without waiting for a synthesis in
    // progress.
    std::lock_guard guard(lock_);
    return run(inputIds, style, speed, stop);
}

// Relies on the checks in synthesize(): the style is sliced at fixed offsets and the ids are used
// without another look.
KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::run(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
                                                     const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    Result result;
    auto& timings = result.timings;

    // Runs one model by key: converts inputs to the float type the model declares, checks for
    // cancellation, predicts and records the time. The time includes the conversion, and a stage
    // that throws leaves no entry.
    const auto predict = [&](const std::string& key, Inputs inputs) {
        const auto found = models_.find(key);
        if (found == models_.end()) throw KokoroAneV3Error::missingModel(key);
        const auto& model = found->second;
        const auto start = Clock::now();
        const auto& declared = model.modelDescription().inputDescriptionsByName;
        for (auto& [name, array] : inputs) {
            const auto it = declared.find(name);
            // Inputs the model does not declare are not converted, but they are still handed to
            // it.
            if (it == declared.end() || !it->second.multiArrayConstraint) continue;
            const auto type = it->second.multiArrayConstraint->dataType;
            // Only the two float types are converted; an input declared as anything else, such as
            // integer ids, keeps its type.
            if (type == MLMultiArrayDataType::float16 && array.dataType() != type) array = half(array);
            else if (type == MLMultiArrayDataType::float32 && array.dataType() != type) array = single(array);
        }
        // Checked once per stage, just before the prediction. A stop request during a prediction
        // therefore takes effect at the next stage, and one during the last prediction has no
        // effect.
        orvanta::platform::throwIfStopped(stop);
        std::map<std::string, ml::MLFeatureValue> features;
        for (auto& [name, array] : inputs) features.emplace(name, ml::MLFeatureValue(std::move(array)));
        auto outputs = model.prediction(ml::MLDictionaryFeatureProvider(std::move(features)));
        timings[key] = milliseconds(start, Clock::now());
        return outputs;
    };

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = Arrays::int32Array({1, n}, inputIds);
    const auto mask = Arrays::int32Array({1, n}, ones);
    // The style vector holds two halves: values 0 to 127 go to the vocoder as timbre, and 128 to
    // 255 to the duration and prosody models.
    const auto prosodyStyle = Arrays::float16Array({1, 128}, style.subspan(128, 128));
    const auto timbreStyle = Arrays::float16Array({1, 128}, style.subspan(0, 128));
    const auto speedTensor = Arrays::float16Array({1}, std::span<const float>(&speed, 1));

    // Albert: the smallest static bucket that holds the ids, else the flexible model.
    ml::MLMultiArray encoded = [&] {
        if (const auto index = firstAtLeast(albertBuckets_, n)) {
            const auto b = albertBuckets_[*index];
            // Padding is zero in both arrays, and the mask tells it from real tokens: 40 ids in a
            // bucket of 64 give 40 ones and 24 zeros.
            std::vector<std::int32_t> paddedIds(static_cast<std::size_t>(b), 0), paddedMask(static_cast<std::size_t>(b), 0);
            std::copy(inputIds.begin(), inputIds.end(), paddedIds.begin());
            std::fill_n(paddedMask.begin(), n, 1);
            const auto outputs = predict("Albert_" + std::to_string(b), {{"input_ids", Arrays::int32Array({1, b}, paddedIds)},
                                                                         {"attention_mask", Arrays::int32Array({1, b}, paddedMask)}});
            auto values = Arrays::readFloats(output(outputs, "bert_dur"));
            // Without this check the resize below would fill a short output up with zeros and hide
            // the fault.
            if (static_cast<std::int64_t>(values.size()) < n * featureWidth) throw KokoroAneV3Error::invalidInput("Invalid bert_dur output");
            // Cuts off the rows of the padding tokens, so later stages see the same shape as from
            // the flexible model. For 40 tokens in a bucket of 64, 30720 of 49152 values remain.
            values.resize(static_cast<std::size_t>(n * featureWidth));
            return Arrays::float16Array({1, n, featureWidth}, values);
        }
        const auto outputs = predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}});
        return half(output(outputs, "bert_dur"));
    }();

    // Durations.
    const auto durationOutputs = predict("PostAlbert", {{"bert_dur", encoded},
                                                         {"input_ids", ids},
                                                         {"attention_mask", mask},
                                                         {"style_s", prosodyStyle},
                                                         {"speed", speedTensor}});
    const auto rawDurations = Arrays::readFloats(output(durationOutputs, "duration"));
    std::int64_t frames = 0;
    for (const float value : rawDurations) {
        // Must come before the integer cast, which is undefined for NaN and for values out of
        // range.
        if (!std::isfinite(value) || value < 0.0f || value > 2000.0f) throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
        // Each token gets at least one frame, so 0.3 becomes 1; halves round away from zero, so
        // 2.5 becomes 3.
        const auto frameCount = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value)));
        result.predictedDurations.push_back(frameCount);
        frames += frameCount;
    }
    // At 600 samples per frame and 24 kHz, 2000 frames are 50 seconds of audio.
    if (frames < 2 || frames > maxFrames) throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    // One duration per token, or the alignment would read past them.
    if (static_cast<std::int64_t>(rawDurations.size()) != n) throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
    const auto d = half(output(durationOutputs, "d"));
    const auto textEncoding = half(output(durationOutputs, "t_en"));

    // Alignment and prosody.
    const auto alignmentOutputs =
        predict("Alignment", {{"pred_dur", Arrays::int32Array({1, n}, result.predictedDurations)}, {"d", d}, {"t_en", textEncoding}});
    // Converted here because resizeTime refuses anything but float16; the F0 and noise curves
    // below are converted for the same reason.
    const auto aligned = half(output(alignmentOutputs, "asr"));
    const auto en = half(output(alignmentOutputs, "en"));
    const auto prosodyOutputs = predict("Prosody", {{"en", en}, {"style_s", prosodyStyle}});
    // Kept next to its float16 copy, since the native source and the Noise model start from the
    // output in its own type.
    const auto f0 = output(prosodyOutputs, "F0");
    const auto noiseCurve = output(prosodyOutputs, "N");
    const auto f0Half = half(f0);
    const auto noiseHalf = half(noiseCurve);

    std::vector<float> samples;
    std::optional<ml::MLMultiArray> preTail;
    // Picks the smallest decoder bucket that holds all frames. Longer audio finds none and takes
    // the staged path, which needs no padding.
    const auto decoderIndex = firstAtLeast(decoderBuckets_, frames);
    result.usedFastVocoder = decoderIndex.has_value();
    if (decoderIndex) {
        const auto bucket = decoderBuckets_[*decoderIndex];
        const auto start = Clock::now();
        const auto f0Values = Arrays::readFloats(f0);
        // Two F0 values a frame, or the spectrum would not fill the decoder's grid.
        if (static_cast<std::int64_t>(f0Values.size()) != 2 * frames) throw KokoroAneV3Error::invalidInput("Invalid F0 output");
        // The sizes follow from each other: 100 frames give 200 F0 values, 60000 samples and 60000
        // / 5 + 1 = 12001 columns, which is the 120 * frames + 1 of the shape below.
        const auto spectrum = source_.spectrum(source_.waveform(f0Values));
        const auto harmonics = Arrays::float32Array({1, 22, 120 * frames + 1}, spectrum);
        timings["NativeSource"] = milliseconds(start, Clock::now());

        // Ones mark the real frames and zeros the padding that fills the bucket.
        std::vector<float> decoderMask(static_cast<std::size_t>(bucket), 0.0f);
        std::fill_n(decoderMask.begin(), frames, 1.0f);
        const auto decoderOutputs = predict("Decoder_" + std::to_string(bucket), {{"asr", resizeTime(aligned, bucket)},
                                                                                  {"F0_curve", resizeTime(f0Half, 2 * bucket)},
                                                                                  {"N_pred", resizeTime(noiseHalf, 2 * bucket)},
                                                                                  {"style_timbre", timbreStyle},
                                                                                  {"mask", Arrays::float16Array({1, 1, bucket}, decoderMask)}});
        // Cuts the padding off again, at two columns per frame. The decoder has to return float16
        // here, as resizeTime throws for other types.
        const auto features = resizeTime(output(decoderOutputs, "features"), 2 * frames);

        const auto generator = models_.find("SourceGenerator");
        if (generator == models_.end()) throw KokoroAneV3Error::missingModel("SourceGenerator");
        const auto& declared = generator->second.modelDescription().inputDescriptionsByName;
        Inputs inputs;
        // The generator comes with one of two input sets, told apart by what the loaded model
        // declares. This one takes the full 256-value style and masks, which are all ones because
        // the features have already been cut to the real length.
        if (declared.contains("ref_s")) {
            inputs = {{"x_pre", features},
                      {"har", harmonics},
                      {"ref_s", Arrays::float32Array({1, 256}, style)},
                      {"mask", filled({1, 1, 2 * frames}, 1.0f, MLMultiArrayDataType::float32)},
                      {"mask_x10", filled({1, 1, 20 * frames}, 1.0f, MLMultiArrayDataType::float32)},
                      {"mask_x60", filled({1, 1, 120 * frames + 1}, 1.0f, MLMultiArrayDataType::float32)}};
        } else {
            inputs = {{"features", features}, {"har", harmonics}, {"style_timbre", timbreStyle}};
        }
        // These inputs are added only for a model that declares "weights_x10"; "weights_x60" then
        // goes along without a check of its own.
        if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
            const auto& constraint = weights->second.multiArrayConstraint;
            // The declared shape decides the axis order: a second dimension of 1 gives {1, 1,
            // length}, and anything else, including no declared shape, gives {1, length, 1}.
            const bool channelFirst = constraint && constraint->shape.size() >= 2 && constraint->shape[1] == 1;
            const auto shapeFor = [&](std::int64_t length) {
                return channelFirst ? std::vector<std::int64_t>{1, 1, length} : std::vector<std::int64_t>{1, length, 1};
            };
            inputs.insert_or_assign("weights_x10", filled(shapeFor(20 * frames), 0x1p-10f, MLMultiArrayDataType::float16));
            inputs.insert_or_assign("weights_x60", filled(shapeFor(120 * frames + 1), 0x1p-10f, MLMultiArrayDataType::float16));
        }
        const auto generated = predict("SourceGenerator", std::move(inputs));
        // Finished audio is preferred under either name. Otherwise "x_pre" is required, so a model
        // with none of the three outputs fails with missingOutput for that name.
        if (const auto* audio = optionalOutput(generated, "audio")) samples = Arrays::readFloats(*audio);
        else if (const auto* wave = optionalOutput(generated, "waveform")) samples = Arrays::readFloats(*wave);
        else preTail = output(generated, "x_pre");
    } else {
        std::vector<float> timbre(style.begin(), style.begin() + 128);
        // The Noise model is given float32 versions of the curve and the timbre, while the vocoder
        // below gets the float16 ones.
        const auto noiseOutputs =
            predict("Noise", {{"F0_curve", single(f0)}, {"style_timbre", Arrays::float32Array({1, 128}, timbre)}});
        const auto source0 = half(output(noiseOutputs, "x_source_0"));
        const auto source1 = half(output(noiseOutputs, "x_source_1"));
        const auto vocoderOutputs = predict("Vocoder", {{"asr", aligned},
                                                        {"F0_curve", f0Half},
                                                        {"N_pred", noiseHalf},
                                                        {"style_timbre", timbreStyle},
                                                        {"x_source_0", source0},
                                                        {"x_source_1", source1}});
        preTail = output(vocoderOutputs, "x_pre");
    }
    // Set on the staged path, and on the fast path only when the generator returned features
    // instead of audio.
    if (preTail) {
        const auto tailOutputs = predict("Tail", {{"x_pre", single(*preTail)}});
        samples = Arrays::readFloats(output(tailOutputs, "audio"));
    }

    // Both paths must meet the same length, so a returned result has exactly 600 samples for each
    // acoustic frame. This also catches a model that returned no samples, as there are at least
    // two frames.
    if (static_cast<std::int64_t>(samples.size()) != samplesPerFrame * frames ||
        !std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        throw KokoroAneV3Error::invalidInput("Invalid audio output");
    result.samples = std::move(samples);
    result.acousticFrames = frames;
    return result;
}

}  // namespace nimbrel
