#pragma once

#include <filesystem>
#include <optional>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"

namespace nimbrel {

// Fetches from the hub what the StyleTTS2 engine needs and is missing: its
// default model bundles, one token-axis bucket, and the English front end's
// G2P models and lexicon (the "kokoro" folder, shared with other English
// synthesisers). Keeps no state. A cached set counts only when the hub's
// completeness test passes (every bundle holds its graph, no transfer left
// unfinished), before and after a download. Download failures, including a
// download that leaves a set incomplete, throw StyleTTS2Error downloadFailed;
// file-system errors pass unchanged.
struct StyleTTS2ResourceDownloader {
    // <root>/styletts2 once the eight default bundles are there.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                     const DownloadProgressHandler& progressHandler = {});
    // Both bundles of bucket `t` (64, 128 or 256) in `repoDirectory`, the
    // folder ensureDefaultModels returned; noBucketAvailable for any other t.
    static void ensureBucket(int t, const std::filesystem::path& repoDirectory);
    // The three English G2P files in <root>/kokoro. The shared G2P model
    // reads them from the default root only: engines that load it call this
    // without a directory, whatever folder holds their own models.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                const DownloadProgressHandler& progressHandler = {});
    // The default root's "kokoro" folder, holding "us_lexicon_cache.json".
    static std::filesystem::path ensureLexiconCache();

private:
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace nimbrel
