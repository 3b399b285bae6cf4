#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadLog.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/Shared/Download/HFTreeLister.hpp"
#include "nimbrel/Shared/Download/ProgressReporter.hpp"

// Pieces of ModelHub shared by its source files.
namespace nimbrel::modelhub {

// The file-level "does anything exist here" test of the download stack.
bool itemExists(const std::filesystem::path& path);

// Root-level plain files among the required names that a sub-path listing
// lacks, listed from the repository root and appended.
void completeFromRoot(std::vector<RemoteFile>& listing, const std::set<std::string>& requiredNames,
                      const std::string& remotePath, const std::string& revision, const HFTreeLister::Fetch& fetch);

// The listing plus what a legacy (untagged) folder needs verified.
std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& listing,
                                               const std::filesystem::path& folder, Repo repo,
                                               const std::string& revision, const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch);

// Bytes the listed files still need on disk: the listed sizes of those not
// there yet (`localOf` gives where each goes; none skips it), less what their
// partial files already hold. Saturates instead of overflowing.
std::int64_t bytesToFetch(const std::vector<RemoteFile>& files,
                          const std::function<std::optional<std::filesystem::path>(const RemoteFile&)>& localOf);

// Fetches one listed file into `local` (resumable, checked, retried) and moves it into place.
void fetchFile(const std::string& remotePath, const std::string& revision, const RemoteFile& file,
               const std::filesystem::path& local, const LiveBytesCallback& live, const DownloadConfig& config,
               orvanta::platform::http::HttpClient* client, const std::stop_token& stop);

}  // namespace nimbrel::modelhub
