#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"

namespace nimbrel {

// Puts one multilingual streaming variant (a language family and a chunk
// length) into the model cache. StreamingNemotronMultilingualAsrManager
// forwards its type-level download to this holder. Blocking: call it from a
// worker thread.
struct NemotronMultilingualDownload {
    // Written into a variant folder after a download brought every listed file
    // (each checked against the hub's size and digest).
    static constexpr const char* kCompleteMarker = ".nimbrel-complete";
    // Beside "tokenizer.json" while a defective tokenizer is being replaced.
    static constexpr const char* kTokenizerBackup = "tokenizer.json.corrupt";

    // "latin/560ms": the family folder of the code, then the chunk length.
    // Throws ASRError processingFailed for an empty or malformed language
    // code and for a chunk length below 1 ms.
    static std::string subPath(std::string_view languageCode, std::int64_t chunkMs);

    // Models root (`to`, or the default models directory) +
    // "nemotron-multilingual" + the sub-path.
    static std::filesystem::path variantFolder(std::string_view languageCode, std::int64_t chunkMs,
                                               const std::optional<std::filesystem::path>& to = std::nullopt);

    // Names of the folder's files that are missing or unfinished: the
    // metadata, tokenizer and encoder always, every compiled bundle present,
    // and the completion marker. Empty: the folder may be used as it is.
    static std::vector<std::string> missingFiles(const std::filesystem::path& variantFolder);

    // Returns the variant folder, fetching what it lacks from the hub
    // (".mlpackage" sources are never fetched). A cached tokenizer with a
    // duplicate "<blank>" entry is fetched again; when that fails the old
    // file is put back and the hub's error is thrown. A folder that is still
    // incomplete, or whose tokenizer is still defective, after the download
    // is an ASRError processingFailed naming what is wrong; download errors
    // pass through unchanged.
    static std::filesystem::path downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const DownloadProgressHandler& progressHandler = {},
                                                 std::stop_token stop = {});

    // downloadVariant, then StreamingNemotronMultilingualAsrManager::preloadShared
    // of the folder with `configuration`; errors of either pass through
    // unchanged, and fetched files stay when the preload fails.
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
};

}  // namespace nimbrel
