/*
 * Replaces cached model bundles whose graph lacks a marker text with downloaded ones, keeping the
 * old ones as backups until the new ones pass the same check. Under one lock, repairIfNeeded
 * settles backups left by an interrupted run, renames the unmarked bundles aside, downloads,
 * checks the replacements and only then deletes the backups. A failure before that last step rolls
 * the renames back and is thrown to the caller. The backups on disk are what tells a later call
 * that a run was interrupted.
 */
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/ML/ModelFiles.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

// lstat does not follow links, so a dangling link still counts as an item to be moved or removed.
bool itemExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool containsMarker(std::string_view bytes) {
    const std::boyer_moore_horspool_searcher searcher(flexibleShapeAttribute.begin(), flexibleShapeAttribute.end());
    return std::search(bytes.begin(), bytes.end(), searcher) != bytes.end();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

// False also covers a missing bundle, an unreadable or empty graph and a failed mapping, so
// callers test existence separately where the difference matters.
bool KokoroAneModelCompatibility::hasFlexibleShapeMarker(const fs::path& bundle) {
    const fs::path graph = bundle / std::string(orvanta::platform::ml::modelGraphFileName);
    const int fd = ::open(graph.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Zero length is refused here because mmap does not accept it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    // Graphs are replaced by rename, never rewritten in place, so the mapping
    // cannot shrink under the scan.
    const auto size = static_cast<std::size_t>(st.st_size);
    // The mapping outlives the descriptor, which can therefore be closed before the scan.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    const bool found = containsMarker(std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    return found;
}

std::vector<std::string> KokoroAneModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) {
    std::vector<std::string> out;
    // An absent bundle is not listed, but one that exists without a readable graph is, and gets
    // replaced like an unmarked one.
    for (const auto& name : modelNames)
        if (itemExists(folder / name) && !hasFlexibleShapeMarker(folder / name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

KokoroAneModelCacheMigrationCoordinator::FileOperations KokoroAneModelCacheMigrationCoordinator::FileOperations::standard() {
    return {[](const fs::path& from, const fs::path& to) { fs::rename(from, to); },
            [](const fs::path& path) { fs::remove_all(path); }};
}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator instance;
    return instance;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator(FileOperations operations)
    : operations_(std::move(operations)) {}

const AppLogger& KokoroAneModelCacheMigrationCoordinator::logger() {
    static const AppLogger instance("KokoroAneModelCacheMigration");
    return instance;
}

// concat adds no separator, so the backup is a sibling of the bundle and the move is a rename
// within one folder.
fs::path KokoroAneModelCacheMigrationCoordinator::backupPath(const fs::path& bundle) {
    return fs::path(bundle).concat(std::string(backupSuffix));
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const DownloadProgressHandler& progressHandler) {
    // Without the lock, a second call's recovery would take the first call's live backups for
    // leftovers and move them back during the download.
    std::lock_guard lock(repairMutex_);
    const auto& names = ModelNames::KokoroAne::requiredCoreMLModels();
    // Must come before the search: a bundle that was moved aside but never replaced is absent, so
    // the search would not list it and its backup would stay stranded.
    recoverInterruptedMigration(repoDirectory, names);
    const auto legacy = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (legacy.empty()) return;
    logger().warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(legacy));

    std::vector<std::string> moved;
    for (const auto& name : legacy) {
        try {
            operations_.move(repoDirectory / name, backupPath(repoDirectory / name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        // Recorded only after the move succeeded, so rollback touches just the bundles that were
        // set aside.
        moved.push_back(name);
    }

    try {
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }

    std::vector<std::string> stillMissing;
    // A replacement that did not arrive counts as unmarked too, and a single such name rolls back
    // the whole group.
    for (const auto& name : moved)
        if (!KokoroAneModelCompatibility::hasFlexibleShapeMarker(repoDirectory / name)) stillMissing.push_back(name);
    if (!stillMissing.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError(KokoroAneError::DownloadFailed{
            "Replacement bundles still lack FlexibleShapeInformation: " + joined(stillMissing)});
    }

    // The replacements have passed, so a backup that cannot be deleted is only logged; the next
    // call's recovery finds the marked bundle beside it and tries the removal again.
    for (const auto& name : moved) {
        const fs::path backup = backupPath(repoDirectory / name);
        try {
            operations_.remove(backup);
        } catch (const std::exception& e) {
            logger().warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " + e.what());
        }
    }
    logger().info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const std::set<std::string>& modelNames) {
    for (const auto& name : modelNames) {  // a std::set: ascending
        const fs::path bundle = folder / name;
        const fs::path backup = backupPath(bundle);
        if (!itemExists(backup)) continue;
        // A marked bundle is a finished replacement, so its backup is stale. Otherwise the backup
        // wins over whatever lies at the bundle's path.
        if (KokoroAneModelCompatibility::hasFlexibleShapeMarker(bundle)) {
            try {
                operations_.remove(backup);
            } catch (const std::exception& e) {
                logger().warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                 e.what());
            }
            continue;
        }
        // Renaming a directory onto a non-empty one fails, so a partial replacement goes first.
        // The backup stays in place until the move, so an interruption between the two steps is
        // picked up by the next call.
        if (itemExists(bundle)) operations_.remove(bundle);
        operations_.move(backup, bundle);
        logger().info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved,
                                                       const fs::path& folder) noexcept {
    // Undoes the moves last to first, each in its own try, so one failure does not keep the
    // remaining bundles from being restored.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const fs::path bundle = folder / *it;
        const fs::path backup = backupPath(bundle);
        try {
            if (itemExists(bundle)) operations_.remove(bundle);
            if (itemExists(backup)) operations_.move(backup, bundle);
        } catch (const std::exception& e) {
            // Logging has its own try because an exception leaving this noexcept method would
            // terminate the process.
            try {
                logger().error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + e.what());
            } catch (...) {
            }
        } catch (...) {
        }
    }
}

}  // namespace nimbrel
