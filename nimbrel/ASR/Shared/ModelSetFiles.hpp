#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

class AppLogger;

// What the batch recognisers' model sets (Canary, Paraformer, SenseVoice)
// share: where their folders live, how one graph is loaded and how a
// half-written folder is made fetchable again.
struct ModelSetFiles {
    // The per-user models folder. Throws ASRError processingFailed ("No
    // per-user models folder for the <family> models") when there is none:
    // a shared temporary folder would let another user plant the graphs we run.
    static std::filesystem::path perUserModelsRoot(std::string_view family);

    // "<name>.mlmodelc", else "<name>.mlpackage" compiled once and kept beside
    // it. Throws ASRError processingFailed "<family> model not found: <name>"
    // when neither is there.
    static orvanta::platform::ml::MLModel loadGraph(const std::filesystem::path& folder, const std::string& name,
                                                    const orvanta::platform::ml::MLModelConfiguration& configuration,
                                                    std::string_view family, const AppLogger& logger);

    // Removes the items of `required` that are incomplete in `folder` and
    // returns whether any were: the hub keeps what is already there, so a
    // half-written graph would otherwise stay half-written.
    static bool clearIncomplete(const std::filesystem::path& folder, const std::set<std::string>& required);

    // The repository's folder under `root`, fetched from the hub (at
    // `variant`) unless every item of `required` is complete there; `force`
    // removes the folder first. Logs "<family> models already present at: …"
    // or "Downloading <family> models<detail> from the model hub..." and
    // "Successfully downloaded <family> models". Hub errors pass through.
    static std::filesystem::path fetch(Repo repo, const std::filesystem::path& root, const std::set<std::string>& required,
                                       const std::optional<std::string>& variant, bool force, std::string_view family,
                                       std::string_view detail, const AppLogger& logger, const DownloadProgressHandler& progressHandler);
};

}  // namespace nimbrel
