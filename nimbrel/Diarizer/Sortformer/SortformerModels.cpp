/*
 * Loads the speaker model from a local path or the model hub and runs it on one chunk at a time.
 * The constructor checks the sizes and allocates fixed input arrays, which runMainModel()
 * overwrites on each call together with the lengths that say how much of them is valid. The
 * results are copied out into plain vectors. Copies of an object share the loaded model but have
 * their own arrays, so one object must not run two predictions at once, while separate copies do
 * not disturb each other's input.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerModels.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using Clock = std::chrono::steady_clock;

namespace {

const AppLogger& modelsLogger() {
    // A local static is built on first use, and C++ makes that initialisation thread-safe.
    static const AppLogger instance("SortformerModels");
    return instance;
}

std::string modelsFixed(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

double modelsSecondsSince(Clock::time_point start) {
    // The steady clock is unaffected by changes to the system time, so a duration cannot come out
    // negative.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string_view modelsCaseName(ModelNames::Sortformer::Variant variant) {
    using V = ModelNames::Sortformer::Variant;
    switch (variant) {
    case V::fastV2: return "fastV2";
    case V::fastV2_1: return "fastV2_1";
    case V::balancedV2: return "balancedV2";
    case V::balancedV2_1: return "balancedV2_1";
    case V::highContextV2: return "highContextV2";
    case V::highContextV2_1: return "highContextV2_1";
    case V::efficientV2_1: return "efficientV2_1";
    }
    // Reached for a value outside the enumeration; leaving out a default case lets the compiler
    // warn about a variant that has no name here.
    return "unknown";
}

// An optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> modelsParseDecimal(const std::string& text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Rejects an empty text as well as a sign with no digits after it.
    if (at == text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit on the magnitude
    // depends on the sign.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so the magnitude cannot exceed the limit. With
        // 922337203685477580 read so far, a further 7 is accepted for a positive number and an 8
        // is refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The smallest value is returned directly because its magnitude has no positive std::int64_t
    // counterpart to negate.
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::vector<float> modelsReadFloats(const ml::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (array.dataType() == ml::MLMultiArrayDataType::float32) {
        const float* data = array.data<float>();
        if (array.isContiguous()) {
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(float));
        } else {
            // Rows may have gaps between them in memory, so the logical index is mapped to its
            // storage offset; copying straight through would mix padding into the values.
            for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = data[array.offsetOfLinearIndex(i)];
        }
    } else {
        // Anything other than float32 is read as half precision. The caller must therefore pass
        // one of these two types, which runMainModel() ensures by asking for outputs by type.
        const auto* data = array.data<ml::Float16>();
        for (std::int64_t i = 0; i < array.count(); ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(data[array.offsetOfLinearIndex(i)]);
    }
    return values;
}

// A missing name, a value that is no array and an array of another type all give null, so the
// caller can go on to the next candidate. The pointer is to be used while `outputs` is alive.
const ml::MLMultiArray* modelsOutputOfType(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name,
                                     ml::MLMultiArrayDataType type) {
    const auto* value = outputs.find(name);
    if (!value) return nullptr;
    const auto* array = value->multiArrayIfAny();
    if (!array || array->dataType() != type) return nullptr;
    return array;
}

ml::MLModel modelsCompileAndLoad(const fs::path& path, const ml::MLModelConfiguration& configuration) {
    const fs::path compiled = ModelPackageCompiler::compile(path);
    // The compiled copy is only needed while loading: the runtime keeps the graph in memory.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            // Removes the whole folder around the compiled model, after a failed load too. The
            // error code overload reports a failed removal without throwing, as an exception
            // leaving the destructor would end the program.
            fs::remove_all(folder, ignored);
        }
    } cleanup{compiled.parent_path()};
    return ml::MLModel::load(compiled, configuration);
}

}  // namespace

SortformerModels::SortformerModels(const SortformerConfig& config, MLModel main, double compilationDuration)
    : mainModel_(std::make_shared<const MLModel>(std::move(main))), compilationDuration_(compilationDuration) {
    chunkFrames_ = (config.chunkLen + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor;
    melFeatures_ = config.melFeatures;
    fifoLen_ = config.fifoLen;
    spkcacheLen_ = config.spkcacheLen;
    preEncoderDims_ = config.preEncoderDims;
    // The sizes are changeable fields: refuse what no array can hold before allocating.
    constexpr std::int64_t maxElements = std::int64_t{1} << 31;
    const auto fits = [&](std::int64_t frames, std::int64_t width) {
        // Dividing instead of multiplying avoids overflow in the check itself, and width is tested
        // first so that it cannot be zero. A width of 128 allows up to 16777216 frames.
        return frames > 0 && width > 0 && frames <= maxElements / width;
    };
    if (config.chunkLen < 1 || config.chunkLeftContext < 0 || config.chunkRightContext < 0 ||
        config.subsamplingFactor < 1 || !fits(chunkFrames_, melFeatures_) || !fits(fifoLen_, preEncoderDims_) ||
        !fits(spkcacheLen_, preEncoderDims_)) {
        throw SortformerError(SortformerError::ConfigurationError{"model input sizes out of range"});
    }
    // Has to come after the checks, since the array shapes are taken from the members set above.
    makeArrays();
}

// The model is shared because it is held as const; the arrays are made anew because runMainModel()
// writes to them.
SortformerModels::SortformerModels(const SortformerModels& other)
    : mainModel_(other.mainModel_),
      compilationDuration_(other.compilationDuration_),
      chunkFrames_(other.chunkFrames_),
      melFeatures_(other.melFeatures_),
      fifoLen_(other.fifoLen_),
      spkcacheLen_(other.spkcacheLen_),
      preEncoderDims_(other.preEncoderDims_) {
    makeArrays();
}

SortformerModels& SortformerModels::operator=(const SortformerModels& other) {
    // The copy is complete before anything here changes, so a failed allocation leaves the target
    // as it was. The assignment of the temporary must resolve to move assignment; without one it
    // would call this operator again and recurse.
    if (this != &other) *this = SortformerModels(other);
    return *this;
}

SortformerModels::~SortformerModels() = default;

void SortformerModels::makeArrays() {
    // The leading 1 in the shapes below is the batch size. Frames and widths are fixed here, so
    // shorter input is described by the length arrays and not by a new shape.
    memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
    const auto f32 = ml::MLMultiArrayDataType::float32;
    const auto i32 = ml::MLMultiArrayDataType::int32;
    chunkArray_ = memoryOptimizer_->createAlignedArray({1, chunkFrames_, melFeatures_}, f32);
    fifoArray_ = memoryOptimizer_->createAlignedArray({1, fifoLen_, preEncoderDims_}, f32);
    spkcacheArray_ = memoryOptimizer_->createAlignedArray({1, spkcacheLen_, preEncoderDims_}, f32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, i32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    modelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    // Started before compilation, so the reported duration covers both compiling and loading.
    const auto start = Clock::now();
    modelsLogger().info("Compiling main model...");
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = modelsCompileAndLoad(mainModelPath, configuration);
    modelsLogger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double duration = modelsSecondsSince(start);
    modelsLogger().info("Models loaded in " + modelsFixed(duration, "%.2f") + "s");
    return SortformerModels(config, std::move(model), duration);
}

SortformerModels SortformerModels::loadFromHub(const SortformerConfig& config, std::optional<fs::path> cacheDirectory,
                                               std::optional<MLComputeUnits> computeUnits,
                                               DownloadProgressHandler progressHandler) {
    modelsLogger().info("Loading Sortformer models from the model hub...");
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // The bundle's file name is derived from the variant, so a configuration without one can be
    // loaded from a local path but not downloaded.
    if (!config.modelVariant) throw SortformerError(SortformerError::ModelLoadFailed{"Unsupported Sortformer configuration"});
    const std::string fileName = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    modelsLogger().info("Downloading Sortformer models from the model hub from bundle: " + fileName + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    auto models = ModelHub::loadModels(Repo::sortformer, {fileName}, directory, units, fileName,
                                       DownloadConfig::defaultConfig(), progressHandler);
    auto found = models.find(fileName);
    // The returned models are looked up by file name; without this check a missing entry would be
    // dereferenced below.
    if (found == models.end())
        throw SortformerError(SortformerError::ModelLoadFailed{"Failed to load Sortformer models from the model hub"});
    // Includes the time spent downloading, so it can be far longer than a load from a local path.
    const double duration = modelsSecondsSince(start);
    modelsLogger().info("Sortformer models loaded from the model hub in " + modelsFixed(duration, "%.2f") + "s");
    return SortformerModels(config, std::move(found->second), duration);
}

SortformerModels::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    // Converted to double before multiplying, so that the byte count cannot overflow an integer.
    // For instance 2097152 pages of 4096 bytes are 8.0 GiB.
    const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGE_SIZE));
    return recommendedComputeUnits(config, pages * pageSize / static_cast<double>(1ULL << 30));
}

SortformerModels::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                                           double physicalMemoryGiB) {
    using V = ModelNames::Sortformer::Variant;
    // The CPU is chosen when three conditions meet: a high-context variant, fp16 precision and
    // less than 8 GiB of memory. A high-context fp16 model gets cpuOnly at 7.5 GiB and all units
    // at 8.0.
    if (!config.modelVariant || (*config.modelVariant != V::highContextV2 && *config.modelVariant != V::highContextV2_1))
        return MLComputeUnits::all;
    if (config.precision != ModelNames::Sortformer::ModelPrecision::fp16) return MLComputeUnits::all;
    if (physicalMemoryGiB >= 8.0) return MLComputeUnits::all;
    modelsLogger().warning("Loading large fp16 " + std::string(modelsCaseName(*config.modelVariant)) + " head on a " +
                     modelsFixed(physicalMemoryGiB, "%.1f") +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang" +
                     ". Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

ml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    ml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // The presence of the variable decides, not its content; an empty value counts as set.
    configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel_->modelDescription().creatorDefinedMetadata;
    std::int64_t values[5];
    // The order of the keys must match the field order of EmbeddedConfig, because the values are
    // passed on by position at the end.
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        const auto found = metadata.find(keys[i]);
        // All or nothing: a single missing or unreadable entry makes the whole configuration
        // unknown, so that no half-filled one gets compared.
        if (found == metadata.end()) return std::nullopt;
        const auto value = modelsParseDecimal(found->second);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength, std::span<const float> fifo,
                                                                 std::int64_t fifoLength, const SortformerConfig&) {
    // The input arrays are reused from call to call, which avoids an allocation per chunk but
    // makes concurrent calls on one object overwrite each other. The diariser prevents that by
    // holding its lock during inference.
    memoryOptimizer_->optimizedCopy(chunk, *chunkArray_, 0, true);
    memoryOptimizer_->optimizedCopy(fifo, *fifoArray_, 0, true);
    memoryOptimizer_->optimizedCopy(spkcache, *spkcacheArray_, 0, true);

    // A count never claims more frames than the array holds or than were given.
    const auto clampCount = [](std::int64_t count, std::size_t values, std::int64_t width, std::int64_t capacity) {
        // A chunk of 8192 values at a width of 128 is 64 frames, so a count of 100 becomes 64. If
        // 120 frames were given to an array of 112, the count would be 112. Negative counts become
        // 0.
        const std::int64_t given = width > 0 ? static_cast<std::int64_t>(values) / width : 0;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, std::min(given, capacity)));
    };
    chunkLengthArray_->data<std::int32_t>()[0] = clampCount(chunkLength, chunk.size(), melFeatures_, chunkFrames_);
    fifoLengthArray_->data<std::int32_t>()[0] = clampCount(fifoLength, fifo.size(), preEncoderDims_, fifoLen_);
    spkcacheLengthArray_->data<std::int32_t>()[0] =
        clampCount(spkcacheLength, spkcache.size(), preEncoderDims_, spkcacheLen_);

    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("chunk", ml::MLFeatureValue(*chunkArray_));
    inputs.set("chunk_lengths", ml::MLFeatureValue(*chunkLengthArray_));
    inputs.set("spkcache", ml::MLFeatureValue(*spkcacheArray_));
    inputs.set("spkcache_lengths", ml::MLFeatureValue(*spkcacheLengthArray_));
    inputs.set("fifo", ml::MLFeatureValue(*fifoArray_));
    inputs.set("fifo_lengths", ml::MLFeatureValue(*fifoLengthArray_));
    const auto outputs = mainModel_->prediction(inputs);

    const auto f32 = ml::MLMultiArrayDataType::float32;
    const auto* preds = modelsOutputOfType(outputs, "speaker_preds_out", f32);
    // Exports name their outputs with or without the suffix; the suffixed name is tried first and
    // the other one is a fallback.
    if (!preds) preds = modelsOutputOfType(outputs, "speaker_preds", f32);
    if (!preds) throw SortformerError(SortformerError::InferenceFailed{"Missing speaker_preds or speaker_preds_out"});

    const auto* lengths = modelsOutputOfType(outputs, "chunk_pre_encoder_lengths_out", ml::MLMultiArrayDataType::int32);
    // An empty array is treated like a missing one, because its first element is read further
    // down.
    if (!lengths || lengths->count() == 0)
        lengths = modelsOutputOfType(outputs, "chunk_pre_encoder_lengths", ml::MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0)
        throw SortformerError(
            SortformerError::InferenceFailed{"Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"});

    // Half-precision embeddings are widened; the runtime here always supports them.
    const auto* embeddings = modelsOutputOfType(outputs, "chunk_pre_encoder_embs_out", f32);
    // Both names are tried in float32 before half precision is considered, and that is accepted
    // under the suffixed name alone.
    if (!embeddings) embeddings = modelsOutputOfType(outputs, "chunk_pre_encoder_embs", f32);
    if (!embeddings) embeddings = modelsOutputOfType(outputs, "chunk_pre_encoder_embs_out", ml::MLMultiArrayDataType::float16);
    if (!embeddings) throw SortformerError(SortformerError::InferenceFailed{"Missing chunk_pre_encoder_embs_out"});

    MainModelOutput result;
    // The values are copied into vectors, so the result stays valid after `outputs` is destroyed
    // at the end of this call.
    result.predictions = modelsReadFloats(*preds);
    result.chunkEmbeddings = modelsReadFloats(*embeddings);
    // Passed on as the model reports it; the diariser bounds it when it trims the embeddings.
    result.chunkLength = lengths->data<std::int32_t>()[lengths->offsetOfLinearIndex(0)];
    return result;
}

}  // namespace nimbrel
