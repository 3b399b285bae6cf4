#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "pellomar/Hub/HubApi.hpp"

namespace pellomar::hub {

// Brings one file of one repository revision into the cache: returns at once
// when the cached copy is current (by commit, then by etag or content
// digest), otherwise transfers it with resume and records the new commit and
// etag in its metadata file. Built memberwise by its caller.
struct HubApi::HubFileDownloader {
    HubApi hub;
    Repo repo;
    std::string revision;
    std::filesystem::path repoDestination;
    std::filesystem::path repoMetadataDestination;
    std::string relativeFilename;
    std::optional<std::string> hubToken;
    std::optional<std::string> endpoint;
    bool backgroundSession = false;

    // The fraction of the file done and the transfer speed, as the transfer
    // reports them; never called when nothing is transferred.
    using ProgressHandler = std::function<void(double fraction, std::optional<double> speed)>;

    // <endpoint>[/<kind>]/<repo id>/resolve/<revision>/<file>; the kind only
    // for datasets and spaces, the revision as one segment.
    std::string source() const;
    // Where the file, its metadata and (for an etag) its partial data live.
    // Each throws EnvironmentError (invalidMetadataError) when the file name
    // would lead outside the repository folder.
    std::filesystem::path destination() const;
    std::filesystem::path metadataPath() const;
    std::filesystem::path incompletePath(const std::string& etag) const;
    // Whether anything exists at the destination.
    bool downloaded() const;

    // What making the file current takes, as the server's metadata and the
    // cache show it before anything is written.
    struct Plan {
        enum class Step { keep, record, fetch };
        FileMetadata remote;
        Step step = Step::fetch;  // keep: current; record: same content, new metadata
        std::int64_t missingBytes = 0;  // for fetch: the listed size less what the partial file holds
    };
    // Asks the server for the file's metadata; throws as download() would.
    Plan plan(std::stop_token stop = {}) const;

    // Makes the file current and returns its location in the cache. Errors
    // pass on as their producers raised them; a file that does not fit in the
    // disk's free space throws HubClientError::InsufficientSpace before its
    // transfer; a stop request ends a transfer in progress with the HTTP
    // layer's `cancelled` error.
    std::filesystem::path download(const ProgressHandler& progressHandler = {}, std::stop_token stop = {}) const;
    // The same, from a plan made earlier.
    std::filesystem::path download(const Plan& plan, const ProgressHandler& progressHandler, std::stop_token stop) const;

    // Creates the incomplete file's folder and the file itself (empty) when
    // missing; an existing one is left as it is, to be resumed.
    void prepareCacheDestination(const std::filesystem::path& incompletePath) const;
};

// An etag reduced to a form safe inside a file name: itself when made of
// letters, digits, ".", "_" and "-" (and not "." or ".."), else the hex
// SHA-256 of its text.
std::string etagForFileName(const std::string& etag);

}  // namespace pellomar::hub
