#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"

namespace nimbrel {

// Makes sure the Orbenne repository folder holds every file one variant
// needs, fetching the repository from the model hub when something is
// missing or unfinished. Keeps no state.
struct OrbenneResourceDownloader {
    // <root>/orbenne with the variant's files complete; root is `directory`
    // or the synthesis cache's "Models" folder. Throws
    // std::invalid_argument for a variant other than "gpu" or "ane" (it
    // names a folder), OrbenneError downloadFailed when the download fails
    // or leaves a file incomplete; file-system errors pass unchanged.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::string& variant,
                                              const DownloadProgressHandler& progressHandler = {});

    // The variant unchanged when it is "gpu" or "ane"; std::invalid_argument otherwise.
    static const std::string& checkedVariant(const std::string& variant);

private:
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace nimbrel
