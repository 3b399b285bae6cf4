/*
 * Runs the diarisation graph on one chunk together with the speaker cache and the FIFO, and
 * returns the outputs as plain float vectors with timings. The run method feeds the three parts as
 * separate inputs with their lengths, while runSplit pre-encodes the chunk by a matrix product and
 * packs the valid rows itself. Both reuse arrays allocated in the constructor although they are
 * const, so one record must not run two predictions at once; withOwnBuffers gives another caller
 * its own set. Both predict through a shared helper that may drop the output backings for good.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Signal/Float16.hpp"
#include "platform/Signal/Matrix.hpp"
#include "platform/Signal/Vector.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace signal = orvanta::platform::signal;

namespace {

using Clock = std::chrono::steady_clock;

// One projection row takes 8 mel frames of 128 bands, 1024 values, and yields 512 embedding
// values. runSplit refuses to run if the configuration's constants disagree with these sizes.
constexpr std::int64_t projectionRows = 1024;
constexpr std::int64_t projectionColumns = 512;

const AppLogger& modelsLogger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

double elapsedSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

[[noreturn]] void refuseRun(std::string message) { throw Nemotron3Error(Nemotron3Error::InvalidState{std::move(message)}); }

// The element type the model declares for an output; half precision when it declares none.
ml::MLMultiArrayDataType declaredType(const ml::MLModel& model, const std::string& name) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.multiArrayConstraint) return ml::MLMultiArrayDataType::float16;
    return found->second.multiArrayConstraint->dataType;
}

// Both 0 and the limit are accepted. The range check comes before the cast, so nothing is cut off
// as long as the limit itself fits in 32 bits.
std::int32_t lengthValue(const char* what, std::int64_t value, std::int64_t limit) {
    if (value < 0 || value > limit) {
        refuseRun(std::string(what) + " of " + std::to_string(value) + " outside 0 to " + std::to_string(limit));
    }
    return static_cast<std::int32_t>(value);
}

void checkStateShape(const Nemotron3StreamingState& state, const Nemotron3Config& config) {
    constexpr auto D = static_cast<std::size_t>(Nemotron3Config::preEncoderDims);
    // The vectors may be larger than their lengths claim but not smaller, because runSplit copies
    // rows by these lengths without looking again. A negative length becomes a huge unsigned
    // number in the size tests, and the signed tests refuse it in any case. The upper limits match
    // the sizes the input arrays were allocated with.
    if (state.spkcache.size() < static_cast<std::size_t>(state.spkcacheLength) * D ||
        state.fifo.size() < static_cast<std::size_t>(state.fifoLength) * D || state.spkcacheLength < 0 || state.fifoLength < 0 ||
        state.spkcacheLength > config.spkcacheLen || state.fifoLength > config.fifoLen) {
        refuseRun("cache length " + std::to_string(state.spkcacheLength) + " or FIFO length " + std::to_string(state.fifoLength) +
               " does not fit the state or the configuration");
    }
}

// The named output from the result, else from its buffer when there is one.
const ml::MLMultiArray* outputArray(const ml::MLDictionaryFeatureProvider& result, const std::string& name,
                                    const ml::MLMultiArray* backing) {
    if (const auto* value = result.find(name)) {
        if (const auto* array = value->multiArrayIfAny()) return array;
    }
    return backing;
}

// Returns a copy, which matters because a later prediction may write into the same backing. An
// output found neither in the result nor in a backing ends as InferenceFailed.
std::vector<float> readOutput(const ml::MLDictionaryFeatureProvider& result, const std::string& name, const ml::MLMultiArray* backing) {
    const auto* array = outputArray(result, name, backing);
    if (!array) throw Nemotron3Error(Nemotron3Error::InferenceFailed{"Missing " + name + " output"});
    return Nemotron3Models::floats(*array);
}

// Slow route, one element at a time through value(), for layouts and element types that the block
// copies do not handle.
std::vector<float> floatsViaSubscript(const ml::MLMultiArray& array) {
    std::vector<float> out(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
}

// Rows of `columns` elements starting `rowStride` elements apart.
bool copyRows(const ml::MLMultiArray& array, std::int64_t rows, std::int64_t columns, std::int64_t rowStride, std::vector<float>& out) {
    // The caller must have sized the destination to rows * columns. A type other than float32 or
    // float16 returns false with the destination untouched, so floats can fall back to the slow
    // route.
    const auto n = static_cast<std::size_t>(columns);
    if (array.dataType() == ml::MLMultiArrayDataType::float32) {
        const auto* source = static_cast<const float*>(array.dataPointer());
        for (std::int64_t r = 0; r < rows; ++r) std::memcpy(out.data() + r * columns, source + r * rowStride, n * sizeof(float));
        return true;
    }
    if (array.dataType() == ml::MLMultiArrayDataType::float16) {
        // One conversion over the whole strided span, then compaction.
        const auto* source = static_cast<const signal::Float16*>(array.dataPointer());
        // The last row ends after its columns, not after a full stride, so nothing past the data
        // is read: 3 rows of 4 with a stride of 32 span 2 * 32 + 4 = 68 elements. Zero rows need
        // their own case, since the formula would give -28 there.
        const auto span = static_cast<std::size_t>(rows == 0 ? 0 : (rows - 1) * rowStride + columns);
        if (rowStride == columns) {
            signal::convertToFloat32(std::span(source, span), out);
            return true;
        }
        std::vector<float> wide(span);
        signal::convertToFloat32(std::span(source, span), wide);
        for (std::int64_t r = 0; r < rows; ++r) std::memcpy(out.data() + r * columns, wide.data() + r * rowStride, n * sizeof(float));
        return true;
    }
    return false;
}

// Sizes are checked before anything is allocated.
const Nemotron3Config& validated(const Nemotron3Config& config) {
    // Returns its argument so that the check can run inside a member initialiser, ahead of the
    // first size taken from the configuration.
    config.validate();
    return config;
}

// Zero-filled, 64-byte aligned storage; a failure is the diariser's allocation error.
ml::MLMultiArray alignedInput(const std::vector<std::int64_t>& shape, ml::MLMultiArrayDataType type) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, type, true);
    } catch (const std::exception&) {
        throw DiarizerError(DiarizerError::MemoryAllocationFailed{});
    }
}

}  // namespace

// Members are initialised in the order the class declares them, not in the order listed here. The
// model must be declared before the two backings, which read their element types from this->model
// because the parameter of that name has been moved from. chunkArray must be declared before the
// other arrays sized by the configuration, since its initialiser is the one that validates it.
Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, ml::MLModel model, std::vector<float> silenceEmbedding,
                                 std::shared_ptr<const std::vector<float>> preEncodeProjection, double compilationDuration)
    : model(std::move(model)),
      silenceEmbedding(std::move(silenceEmbedding)),
      preEncodeProjection(std::move(preEncodeProjection)),
      compilationDuration(compilationDuration),
      chunkArray(alignedInput({1, validated(config).chunkMelFrames(), Nemotron3Config::melFeatures}, ml::MLMultiArrayDataType::float32)),
      chunkLengthArray(alignedInput({1}, ml::MLMultiArrayDataType::int32)),
      spkcacheArray(alignedInput({1, config.spkcacheLen, Nemotron3Config::preEncoderDims}, ml::MLMultiArrayDataType::float32)),
      spkcacheLengthArray(alignedInput({1}, ml::MLMultiArrayDataType::int32)),
      fifoArray(alignedInput({1, config.fifoLen, Nemotron3Config::preEncoderDims}, ml::MLMultiArrayDataType::float32)),
      fifoLengthArray(alignedInput({1}, ml::MLMultiArrayDataType::int32)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      predsBacking({1, config.packedFrames(), Nemotron3Config::numSpeakers}, declaredType(this->model, "speaker_preds")),
      hiresBacking({1, config.packedFrames() * Nemotron3Config::upsampleFactor, Nemotron3Config::numSpeakers},
                   declaredType(this->model, "speaker_preds_10ms")),
      predictionOptions(std::make_shared<ml::MLPredictionOptions>()) {
    const std::int64_t P = config.packedFrames();
    // Outside split mode these three stay empty, which is how runSplit recognises a record built
    // for the other mode.
    if (config.splitGraph) {
        packedArray = alignedInput({1, P, Nemotron3Config::preEncoderDims}, ml::MLMultiArrayDataType::float32);
        attnBiasArray = ml::MLMultiArray({1, 1, 1, P}, ml::MLMultiArrayDataType::float32);
        outputMaskArray = ml::MLMultiArray({1, P, 1}, ml::MLMultiArrayDataType::float32);
    }
    // readOutput may fall back on the member arrays, so the options must be given these same
    // arrays and not separately made ones of equal shape.
    predictionOptions->outputBackings.emplace("speaker_preds", predsBacking);
    predictionOptions->outputBackings.emplace("speaker_preds_10ms", hiresBacking);
    // In split mode the embeddings are computed by runSplit before the prediction, so there is no
    // such output to provide a buffer for.
    if (!config.splitGraph) {
        embsBacking = ml::MLMultiArray({1, config.chunkEncFrames(), Nemotron3Config::preEncoderDims},
                                       declaredType(this->model, "chunk_pre_encode_embs"));
        predictionOptions->outputBackings.emplace("chunk_pre_encode_embs", *embsBacking);
    }
}

// Goes through the main constructor because a plain copy would share the prediction options and
// the memory optimizer through their pointers. The new record starts with fresh backings even if
// this one has already dropped its own, and it keeps the original load time.
Nemotron3Models Nemotron3Models::withOwnBuffers(const Nemotron3Config& config) const {
    return Nemotron3Models(config, model, silenceEmbedding, preEncodeProjection, compilationDuration);
}

// Any standard exception from the first attempt drops the backings and runs the same input once
// more. An error from the second attempt reaches the caller as the model threw it, not wrapped in
// a Nemotron3Error.
ml::MLDictionaryFeatureProvider Nemotron3Models::predict(const ml::MLFeatureProvider& input) const {
    try {
        return model.prediction(input, *predictionOptions);
    } catch (const std::exception& e) {
        // Without backings the retry would repeat the identical call, so the error goes up at
        // once.
        if (predictionOptions->outputBackings.empty()) throw;
        modelsLogger().warning(std::string("Output backings rejected (") + e.what() + "); retrying without them");
        // For good: every later prediction of this record and its copies runs without them.
        predictionOptions->outputBackings.clear();
    }
    return model.prediction(input, *predictionOptions);
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                                             const Nemotron3Config& config) const {
    const auto start = Clock::now();
    // Both checks come before the first copy, so a refused call leaves the input arrays as they
    // were.
    const std::int32_t chunkLength32 = lengthValue("chunk length", chunkLength, config.chunkMelFrames());
    checkStateShape(state, config);
    memoryOptimizer->optimizedCopy(chunk, chunkArray, 0, true);
    memoryOptimizer->optimizedCopy(state.spkcache, spkcacheArray, 0, true);
    memoryOptimizer->optimizedCopy(state.fifo, fifoArray, 0, true);
    // The arrays have a fixed size set by the configuration, so these lengths say how much of each
    // is real. The chunk length counts mel frames; the other two count rows of preEncoderDims
    // values.
    chunkLengthArray.setValue(0, chunkLength32);
    spkcacheLengthArray.setValue(0, static_cast<double>(state.spkcacheLength));
    fifoLengthArray.setValue(0, static_cast<double>(state.fifoLength));

    ml::MLDictionaryFeatureProvider input;
    input.set("chunk", ml::MLFeatureValue(chunkArray));
    input.set("chunk_lengths", ml::MLFeatureValue(chunkLengthArray));
    input.set("spkcache", ml::MLFeatureValue(spkcacheArray));
    input.set("spkcache_lengths", ml::MLFeatureValue(spkcacheLengthArray));
    input.set("fifo", ml::MLFeatureValue(fifoArray));
    input.set("fifo_lengths", ml::MLFeatureValue(fifoLengthArray));
    Output output;
    output.inputPrepSeconds = elapsedSince(start);

    auto stage = Clock::now();
    const auto result = predict(input);
    output.predictSeconds = elapsedSince(stage);

    stage = Clock::now();
    // Must be read after the prediction, which may just have cleared the backings. From then on
    // the member arrays can hold values of an earlier chunk, and passing null makes a missing
    // output an error instead of stale data.
    const bool backed = !predictionOptions->outputBackings.empty();
    output.predictions = readOutput(result, "speaker_preds", backed ? &predsBacking : nullptr);
    output.highResPredictions = readOutput(result, "speaker_preds_10ms", backed ? &hiresBacking : nullptr);
    output.chunkEmbeddings = readOutput(result, "chunk_pre_encode_embs", backed && embsBacking ? &*embsBacking : nullptr);
    // Rounds up, so a last partial group of mel frames still counts: with a factor of 8, 17 mel
    // frames give (17 + 7) / 8 = 3, and 0 gives 0.
    output.chunkLength = (chunkLength + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
    output.readbackSeconds = elapsedSince(stage);
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) const {
    if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection) {
        refuseRun("runSplit called on a non-split configuration");
    }
    constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
    const std::int64_t P = config.packedFrames();
    const std::int64_t encFrames = config.chunkEncFrames();
    // The copies below go through raw pointers with fixed row sizes, so a configuration other than
    // the one these arrays were built for has to be stopped here.
    if (packedArray->count() != P * D || attnBiasArray->count() != P || outputMaskArray->count() != P ||
        Nemotron3Config::subsamplingFactor * Nemotron3Config::melFeatures != projectionRows ||
        preEncodeProjection->size() != static_cast<std::size_t>(projectionRows * projectionColumns) || D != projectionColumns) {
        refuseRun("split arrays do not match the configuration");
    }
    // Called for its range check alone. Together with the state check it bounds the three row
    // counts that the packing below relies on.
    lengthValue("chunk length", chunkLength, config.chunkMelFrames());
    checkStateShape(state, config);

    const auto start = Clock::now();
    // Pre-encode here: each row is subsamplingFactor mel frames of 128 bands.
    const auto rowsValues = static_cast<std::size_t>(encFrames * projectionRows);
    // A chunk shorter than encFrames full rows is copied and filled up with zeros, while a longer
    // one is cut. A chunk of the full size is used in place.
    std::vector<float> padded;
    std::span<const float> rows = chunk.first(std::min(chunk.size(), rowsValues));
    if (rows.size() < rowsValues) {
        padded.assign(rowsValues, 0.0f);
        std::copy(rows.begin(), rows.end(), padded.begin());
        rows = padded;
    }
    Output output;
    output.chunkEmbeddings.resize(static_cast<std::size_t>(encFrames * D));
    // Multiplies all encFrames rows, padding included, so chunkEmbeddings has the same size on
    // each call. Only the first chunkLength rows of it stand for real audio.
    signal::matrixMultiply(rows, *preEncodeProjection, output.chunkEmbeddings, static_cast<std::size_t>(encFrames),
                           static_cast<std::size_t>(projectionColumns), static_cast<std::size_t>(projectionRows), signal::Summation::fast);

    const std::int64_t v = (chunkLength + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
    const std::int64_t l = state.spkcacheLength, b = state.fifoLength;
    // Rows run cache, FIFO, chunk, then padding up to P. With l = 10, b = 5 and v = 3 the FIFO
    // starts at row 10, the chunk at row 15, and rows from 18 on are padding.
    const std::int64_t M = l + b + v;
    // Packed frames are contiguous rows of D here (512 is a multiple of the row padding).
    auto* packed = packedArray->data<float>();
    const auto rowStride = packedArray->strides()[1];
    const auto put = [&](std::int64_t row, const float* from) { std::memcpy(packed + row * rowStride, from, D * sizeof(float)); };
    for (std::int64_t i = 0; i < l; ++i) put(i, state.spkcache.data() + i * D);
    for (std::int64_t i = 0; i < b; ++i) put(l + i, state.fifo.data() + i * D);
    for (std::int64_t i = 0; i < v; ++i) put(l + b + i, output.chunkEmbeddings.data() + i * D);
    // The array is reused between calls, so rows left by an earlier, longer input have to be
    // wiped.
    for (std::int64_t i = M; i < P; ++i) std::memset(packed + i * rowStride, 0, D * sizeof(float));
    for (std::int64_t p = 0; p < P; ++p) {
        // The M filled frames get bias 0 and mask 1. The padding gets mask 0 and a large negative
        // bias that still fits in half precision, whose finite range ends at 65504.
        attnBiasArray->setValue(p, p < M ? 0.0 : -30000.0);
        outputMaskArray->setValue(p, p < M ? 1.0 : 0.0);
    }

    ml::MLDictionaryFeatureProvider input;
    input.set("packed", ml::MLFeatureValue(*packedArray));
    input.set("attn_bias", ml::MLFeatureValue(*attnBiasArray));
    input.set("output_mask", ml::MLFeatureValue(*outputMaskArray));
    output.inputPrepSeconds = elapsedSince(start);

    auto stage = Clock::now();
    const auto result = predict(input);
    output.predictSeconds = elapsedSince(stage);

    stage = Clock::now();
    const bool backed = !predictionOptions->outputBackings.empty();
    // Just two outputs are read here, as chunkEmbeddings was already filled by the projection
    // above.
    output.predictions = readOutput(result, "speaker_preds", backed ? &predsBacking : nullptr);
    output.highResPredictions = readOutput(result, "speaker_preds_10ms", backed ? &hiresBacking : nullptr);
    output.chunkLength = v;
    output.readbackSeconds = elapsedSince(stage);
    return output;
}

// Picks the quickest copy that the layout allows and returns the elements without row padding. A
// shape of [1, 300, 4] with a row stride of 32 is read as 300 rows of 4, leaving out the 28 spare
// elements after each row.
std::vector<float> Nemotron3Models::floats(const ml::MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::int64_t count = array.count();
    // Block copies need neighbouring elements along the last axis, so an array without strides or
    // with a wider last step is read one by one.
    if (strides.empty() || strides.back() != 1) return floatsViaSubscript(array);
    std::vector<float> out(static_cast<std::size_t>(count));
    const auto rank = shape.size();
    // The rank test comes first because shape.end() - 2 is valid only from two axes on. With
    // exactly two axes the range is empty and the condition holds.
    if (rank > 1 && std::all_of(shape.begin(), shape.end() - 2, [](std::int64_t d) { return d == 1; })) {
        if (copyRows(array, shape[rank - 2], shape[rank - 1], strides[rank - 2], out)) return out;
        return floatsViaSubscript(array);
    }
    // Reached with a single axis, or when a leading axis is larger than 1. A gapless [2, 3, 4]
    // array is copied as one row of 24 elements; one with gaps goes to the slow route.
    if (strides == ml::contiguousStrides(shape) && copyRows(array, 1, count, count, out)) return out;
    return floatsViaSubscript(array);
}

}  // namespace nimbrel
