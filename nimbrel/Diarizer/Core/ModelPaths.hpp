#pragma once

#include <filesystem>

namespace nimbrel {

// Locations of the chunked diariser's two model files.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

}  // namespace nimbrel
