#pragma once

#include <filesystem>
#include <optional>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"

namespace nimbrel {

// Makes sure a variant's model folder is complete in the local cache.
struct CantrelleResourceDownloader {
    // The variant's folder under `directory` (or the TTS cache's "Models"),
    // downloaded from the hub unless every required model is already there.
    // A failed download throws CantrelleError downloadFailed.
    static std::filesystem::path ensureModels(CantrelleVariant variant,
                                              const std::optional<std::filesystem::path>& directory,
                                              const DownloadProgressHandler& progressHandler = {});

private:
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace nimbrel
