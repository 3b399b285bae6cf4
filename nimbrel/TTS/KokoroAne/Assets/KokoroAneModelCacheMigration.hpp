#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"

namespace nimbrel {

// Which cached Kokoro stage bundles are from before flexible input shapes.
// A bundle's program is its ONNX graph ("model.onnx"); current bundles carry
// the text "[FlexibleShapeInformation =" in it (a metadata entry), old ones
// do not. A bundle folder without a readable graph counts as old.
struct KokoroAneModelCompatibility {
    static bool hasFlexibleShapeMarker(const std::filesystem::path& bundle);
    // The names, ascending, whose bundle exists in `folder` and lacks the marker.
    static std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                                      const std::set<std::string>& modelNames);
};

// Replaces old stage bundles of a cached Kokoro repository: each is moved to
// "<name>.pre-flexible-shape-migration" beside it, the repository is
// downloaded again, the new bundles are checked and the backups deleted. Any
// failure puts the old bundles back; backups left by a process that stopped
// half-way are settled at the start of the next repair. Whole repairs run one
// at a time in the process.
class KokoroAneModelCacheMigrationCoordinator {
public:
    static constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

    // The file operations a repair uses; replaceable so tests can make one fail.
    struct FileOperations {
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> move;
        std::function<void(const std::filesystem::path&)> remove;
        static FileOperations standard();
    };
    static KokoroAneModelCacheMigrationCoordinator& shared();

    explicit KokoroAneModelCacheMigrationCoordinator(FileOperations operations = FileOperations::standard());

    // Blocks while the repository downloads; errors of the file operations
    // and of the download are thrown unchanged.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const DownloadProgressHandler& progressHandler = {});

    static const AppLogger& logger();
    static std::filesystem::path backupPath(const std::filesystem::path& bundle);

private:
    void recoverInterruptedMigration(const std::filesystem::path& folder, const std::set<std::string>& modelNames);
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& folder) noexcept;

    FileOperations operations_;
    // Held for a whole repair, download included: a second repair must see
    // the disk the first one left, never its backups half-way.
    std::mutex repairMutex_;
};

}  // namespace nimbrel
