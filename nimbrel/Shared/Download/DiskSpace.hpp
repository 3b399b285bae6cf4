#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform/Files/DiskSpace.hpp"
#include "platform/Http/HttpClient.hpp"

namespace nimbrel {

// The speech package's side of the shared free-space check: a shortage is a
// DownloadError::InsufficientSpace. The measure itself, and its test seam,
// are platform's DiskSpace.
struct DiskSpace {
    // Throws DownloadError::InsufficientSpace naming `what`, the bytes needed
    // and the bytes free when `needed` does not fit under `folder`. An unknown
    // amount of free space lets the download go ahead.
    static void require(const std::filesystem::path& folder, std::int64_t needed, const std::string& what);

    // A plain download of a file no listing sizes, kept within the room on
    // the disk: the size the answer announces must fit before its body is
    // written, and a body of unannounced size is cut off where the free space
    // ends. Both throw DownloadError::InsufficientSpace; the partial file is
    // left to the caller, as after any failure.
    static orvanta::platform::http::DownloadResult download(orvanta::platform::http::HttpClient& session,
                                                            orvanta::platform::http::Request request,
                                                            const std::filesystem::path& destination,
                                                            orvanta::platform::http::DownloadOptions options,
                                                            const std::string& what, std::stop_token stop = {});
};

}  // namespace nimbrel
