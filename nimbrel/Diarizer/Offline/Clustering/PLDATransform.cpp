/*
 * Turns speaker embeddings into rho vectors by running them through a model in batches, and
 * compares two such vectors by their cosine. The list transform checks every length first, warms
 * the model up, then cuts the input into slices for transformBatch, which packs a slice into one
 * input array, predicts, and unpacks the output row by row. The single-embedding overload wraps
 * its input as a one-item list and takes the same path.
 */
#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Warm-up and real batches both pass through here, so the model's input name is set in one place.
// The caller has to look for the output it needs.
ml::MLDictionaryFeatureProvider predictEmbeddings(const ml::MLModel& model, const ml::MLMultiArray& input) {
    const ZeroCopyDiarizerFeatureProvider provider({{"embeddings", ml::MLFeatureValue(input)}});
    return model.prediction(provider);
}

}  // namespace

PLDATransform::PLDATransform(MLModel pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    for (const auto& embedding : embeddings) {
        if (embedding.size() != static_cast<std::size_t>(embeddingDimension))
            throw OfflineDiarizationError(OfflineDiarizationError::InvalidConfiguration{
                "Expected " + std::to_string(embeddingDimension) + "-dim embeddings, got " +
                std::to_string(embedding.size())});
    }
    // Warm-up is best effort: its exception is only logged, since the batches below run the same
    // model and report their own errors. It runs on each call that has passed the length check,
    // not just on the first.
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }

    std::vector<std::vector<double>> rho;
    rho.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    // The last batch may be shorter: 70 embeddings go as 32, 32 and 6. A stop request is seen only
    // before a batch, and the exception then drops the rows gathered so far.
    for (std::size_t start = 0; start < all.size(); start += maxBatchSize) {
        orvanta::platform::throwIfStopped(stop);
        const std::size_t count = std::min<std::size_t>(maxBatchSize, all.size() - start);
        auto rows = transformBatch(all.subspan(start, count));
        for (auto& row : rows) rho.push_back(std::move(row));
    }
    return rho;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding, std::stop_token stop) const {
    if (embedding.size() != static_cast<std::size_t>(embeddingDimension))
        throw OfflineDiarizationError(OfflineDiarizationError::InvalidConfiguration{
            "Expected " + std::to_string(embeddingDimension) + "-dim embedding, got " + std::to_string(embedding.size())});
    // The values are copied because the list overload takes owning vectors; warm-up and the stop
    // check therefore apply to a single embedding too.
    auto rows = transform(std::vector<std::vector<float>>{std::vector<float>(embedding.begin(), embedding.end())}, stop);
    if (rows.empty()) return {};
    return std::move(rows.front());
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) {
    if (a.size() != static_cast<std::size_t>(rhoDimension) || a.size() != b.size()) return 0.0;
    double dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const double norms = std::sqrt(normA) * std::sqrt(normB);
    // The negated comparison also catches NaN norms, which a test for norms <= 0 would let
    // through. If the only non-zero values are 3, 4 in one vector and 4, 3 at the same places in
    // the other, the result is 24 / (5 * 5) = 0.96.
    if (!(norms > 0)) return 0.0;
    return dot / norms;
}

void PLDATransform::performWarmup() const {
    const auto input = memoryOptimizer_->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension), {1, embeddingDimension},
        ml::MLMultiArrayDataType::float32);
    // A pooled buffer may hold values from an earlier use, so its single row is cleared before the
    // throwaway prediction.
    std::memset(input.dataPointer(), 0, static_cast<std::size_t>(embeddingDimension) * sizeof(float));
    (void)predictEmbeddings(pldaRhoModel_, input);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> batch) const {
    if (batch.empty()) return {};
    if (batch.size() > static_cast<std::size_t>(maxBatchSize))
        throw OfflineDiarizationError(OfflineDiarizationError::InvalidBatchSize{
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " + std::to_string(batch.size())});
    const auto n = static_cast<std::int64_t>(batch.size());
    // Rows lie end to end, embedding i starting at float i * 256, so the third one starts at 512.
    // The copy relies on each vector holding 256 values, which transform has checked beforehand;
    // only the batch size is checked here.
    const auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, ml::MLMultiArrayDataType::float32);
    float* rows = input.data<float>();
    for (std::size_t i = 0; i < batch.size(); ++i)
        std::memcpy(rows + i * embeddingDimension, batch[i].data(), embeddingDimension * sizeof(float));

    const auto output = predictEmbeddings(pldaRhoModel_, input);
    const auto feature = output.featureValue("rho");
    const ml::MLMultiArray* rho = feature ? feature->multiArrayIfAny() : nullptr;
    // A missing feature and a feature that is not a multi-array both arrive here as a null
    // pointer.
    if (!rho)
        throw OfflineDiarizationError(
            OfflineDiarizationError::ProcessingFailed{"PldaRho model did not produce rho output"});
    // Never read past what the model returned.
    const std::int64_t needed = n * rhoDimension;
    // Six embeddings need at least 768 values; a larger output is accepted and its surplus
    // ignored.
    if (rho->count() < needed)
        throw OfflineDiarizationError(OfflineDiarizationError::ProcessingFailed{
            "PldaRho output holds " + std::to_string(rho->count()) + " values, expected " + std::to_string(needed)});

    std::vector<std::vector<double>> result(batch.size(), std::vector<double>(rhoDimension));
    // Reading through a raw float pointer needs both the right element type and a layout without
    // gaps. Otherwise values stays null and each element is fetched by index below.
    const bool denseFloats = rho->dataType() == ml::MLMultiArrayDataType::float32 && rho->isContiguous();
    const float* values = denseFloats ? rho->data<float>() : nullptr;
    for (std::int64_t i = 0; i < n; ++i) {
        auto& row = result[static_cast<std::size_t>(i)];
        for (std::int64_t j = 0; j < rhoDimension; ++j) {
            const std::int64_t index = i * rhoDimension + j;
            row[static_cast<std::size_t>(j)] = values ? static_cast<double>(values[index]) : rho->value(index);
        }
    }
    return result;
}

}  // namespace nimbrel
