/*
 * Checks free disk space around a download and reports a shortage as a DownloadError. A download
 * is guarded twice: a hook compares the announced size with the space before the body is written,
 * and a response cap stops a body that outgrows it.
 */
#include "nimbrel/Shared/Download/DiskSpace.hpp"

#include <algorithm>
#include <limits>

#include "nimbrel/Shared/Download/DownloadError.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
using Space = orvanta::platform::files::DiskSpace;

void DiskSpace::require(const fs::path& folder, std::int64_t needed, const std::string& what) {
    if (const auto free = Space::shortage(folder, needed))
        throw DownloadError(DownloadError::InsufficientSpace{what, folder.string(), needed, *free});
}

http::DownloadResult DiskSpace::download(http::HttpClient& session, http::Request request, const fs::path& destination,
                                         http::DownloadOptions options, const std::string& what, std::stop_token stop) {
    const fs::path folder = destination.parent_path();
    const auto free = Space::available(folder);
    // Nothing at all fits; a cap of zero would mean no cap.
    if (free && *free <= 0) throw DownloadError(DownloadError::InsufficientSpace{what, folder.string(), 1, 0});

    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    options.beforeBody = [&, chained = std::move(options.beforeBody)](std::uint64_t done,
                                                                       std::optional<std::uint64_t> total) {
        // Only the bytes still to come need room: with 600 of 1000 done, 400 are required. The cap
        // at most keeps the cast from turning negative.
        if (total && *total > done) require(folder, static_cast<std::int64_t>(std::min(*total - done, most)), what);
        if (chained) chained(done, total);
    };
    // The body is counted from the file's start: a resumed file keeps its bytes.
    std::optional<std::uint64_t> room;
    if (free) {
        std::error_code ec;
        const auto partial = options.partialPath.value_or(fs::path(destination).concat(".part"));
        // A partial file that cannot be measured, such as a missing one, sets ec and counts as
        // zero below. With 500 bytes free and 200 held, the room is 700.
        const auto held = options.resume ? fs::file_size(partial, ec) : 0;
        room = static_cast<std::uint64_t>(*free) + (ec ? 0 : held);
    }
    // Remembers whose limit applies, so that the catch below reports a disk shortage only for this
    // cap and passes the caller's own limit on unchanged.
    const bool ourCap = room && (!request.maxResponseBytes || *request.maxResponseBytes == 0 ||
                                 *room < *request.maxResponseBytes);
    if (ourCap) request.maxResponseBytes = *room;
    try {
        return session.download(request, destination, options, stop);
    } catch (const http::HttpError& e) {
        if (!ourCap || e.kind() != http::HttpErrorKind::tooLarge) throw;
        // All that is known is that the file is larger than the room left.
        throw DownloadError(DownloadError::InsufficientSpace{what, folder.string(), *free + 1, *free});
    }
}

}  // namespace nimbrel
