#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace nimbrel {

// Holds a model folder for one download or load: other threads wait in the
// process, other processes on the lock file beside the folder. The thread
// that holds a folder may take it again (a load step that downloads).
class ModelFolderLock {
public:
    // Waits for the folder; throws CancellationError when stopped first.
    ModelFolderLock(const std::filesystem::path& modelFolder, const std::filesystem::path& lockFile,
                    const std::stop_token& stop);
    ~ModelFolderLock();
    ModelFolderLock(const ModelFolderLock&) = delete;
    ModelFolderLock& operator=(const ModelFolderLock&) = delete;

private:
    std::string key_;
};

}  // namespace nimbrel
