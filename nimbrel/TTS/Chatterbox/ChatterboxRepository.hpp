#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class AppLogger;

// The on-disk side of both Chatterbox engines: the repository folder in the
// models cache, its download, the auxiliary data files fetched one by one and
// the single repair of auxiliary data that fails to load. Keeps no state.
class ChatterboxRepository {
public:
    // What differs between the two engines.
    struct Layout {
        Repo repo;
        std::string label;        // "chatterbox": fetch log lines and error descriptions
        std::string engineName;   // "Chatterbox Multilingual": the download announcement
        std::string foundPrefix;  // "Chatterbox assets found in cache at "
        std::vector<std::string> auxFiles;  // in fetch order
        std::set<std::string> models;       // model folders the load needs
        std::optional<std::string> variant;
    };

    ChatterboxRepository() = delete;

    // `directory`, or the synthesis cache root + "Models"; created when missing.
    static std::filesystem::path cacheRoot(const std::optional<std::filesystem::path>& directory);

    // The repository folder under `root`, complete on return: every model
    // folder whole and every auxiliary file present. A model still broken
    // after the download is cleared and fetched once more.
    static std::filesystem::path ensure(const Layout& layout, const std::filesystem::path& root,
                                        const DownloadProgressHandler& progressHandler, const AppLogger& logger,
                                        std::stop_token stop = {});

    // Fetches each missing auxiliary file, in order, with one plain request.
    static void ensureAuxAssets(const Layout& layout, const std::filesystem::path& repoDir, const AppLogger& logger,
                                std::stop_token stop = {});

    // Loads one model folder of the repository for CPU and GPU.
    static orvanta::platform::ml::MLModel loadModel(const std::filesystem::path& repoDir, std::string_view name);

    // Runs `loadAux`; when it fails, and neither offline nor cancelled,
    // deletes the auxiliary files, fetches them again and runs it once more.
    template <typename T>
    static T loadAuxWithRepair(const Layout& layout, const std::filesystem::path& repoDir, const AppLogger& logger,
                               const std::function<T()>& loadAux, std::stop_token stop = {}) {
        std::optional<T> loaded;
        loadAuxWithRepairImpl(layout, repoDir, logger, [&] { loaded.emplace(loadAux()); }, stop);
        return std::move(*loaded);
    }

private:
    static void loadAuxWithRepairImpl(const Layout& layout, const std::filesystem::path& repoDir,
                                      const AppLogger& logger, const std::function<void()>& loadAux,
                                      std::stop_token stop);
};

}  // namespace nimbrel
