#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

namespace nimbrel {

// Puts the Supertonic3 model folder ("supertonic-3" under the base folder)
// and preset voice styles on disk, fetching what is missing or unfinished
// from the model hub. Stateless; every operation blocks.
struct Supertonic3ResourceDownloader {
    // The caller's folder, else the TTS cache root's "Models" (created).
    static std::filesystem::path baseDirectory(const std::optional<std::filesystem::path>& directory);
    // The model folder under a base folder.
    static std::filesystem::path modelDirectory(const std::optional<std::filesystem::path>& directory);

    // The model folder with the shared files and the vector-estimator files
    // of the build the variant tag names ("dyn-int8", "ane-int4", none for
    // fp16). A cache counts only when every required file is complete (a
    // model folder with its graph, no unfinished part); after a download
    // the same check runs again. Throws Supertonic3Error downloadFailed, also
    // for a "dyn-"/"ane-" tag of no known build (never turned into a path).
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                              const std::optional<std::string>& veVariant,
                                              const DownloadProgressHandler& progressHandler = {});

    // The voice's style file in the model folder, fetched alone when absent.
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    const DownloadProgressHandler& progressHandler = {});
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path>& directory,
                                                const DownloadProgressHandler& progressHandler = {});
};

}  // namespace nimbrel
