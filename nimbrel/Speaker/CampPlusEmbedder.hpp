#pragma once

#include "nimbrel/Speaker/CampPlusModels.hpp"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace nimbrel {

// Turns a clip of 16 kHz mono speech into a unit-length speaker embedding.
// One embedding at a time; blocking: call it from a worker thread.
class CampPlusEmbedder {
public:
    static constexpr std::size_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
    CampPlusEmbedder(CampPlusEmbedder&& other) noexcept : models_(std::move(other.models_)) {}
    static CampPlusEmbedder load(const DownloadProgressHandler& progressHandler = {});

    const CampPlusModels& models() const noexcept { return models_; }

    std::vector<float> embed(std::span<const float> audio);
    // Any audio file, converted to 16 kHz mono first.
    std::vector<float> embed(const std::filesystem::path& audioURL);

    // Dot product over the common length (the cosine for unit-length
    // embeddings); 0 when `a` is empty.
    static float cosine(std::span<const float> a, std::span<const float> b) noexcept;

private:
    CampPlusModels models_;
    std::mutex mutex_;
};

}  // namespace nimbrel
