/*
 * Downloads one file over HTTP on a background thread and tells subscribers how it goes.
 * startDownload works out how much of the incomplete file can be kept, builds the request, then
 * starts run on the thread. run calls attempt until the body is complete, then checks the digest,
 * flushes, moves the file into place and broadcasts the outcome. The count of written bytes,
 * shared under mutex_, links these steps: each attempt reads it as its starting offset and raises
 * it only after a write. The incomplete file must exist before a start, because run opens it
 * without creating it.
 */
#include "pellomar/Hub/Downloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>

#include "pellomar/Hub/HubClientError.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpClient.hpp"

namespace pellomar::hub {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
namespace files = orvanta::platform::files;
namespace crypto = orvanta::platform::crypto;
using SteadyClock = std::chrono::steady_clock;

namespace {

bool retriable(http::HttpErrorKind kind) {
    return kind == http::HttpErrorKind::transport || kind == http::HttpErrorKind::stalled ||
           kind == http::HttpErrorKind::timeout;
}

// The total of a "bytes */total" Content-Range.
std::optional<std::int64_t> unsatisfiedRangeTotal(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view text = *header;
    if (!text.starts_with("bytes */")) return std::nullopt;
    text.remove_prefix(8);
    std::int64_t total = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return total;
}

// The first byte of a "bytes first-last/total" Content-Range.
std::optional<std::int64_t> rangeStart(const std::optional<std::string>& header) {
    // "bytes 500-999/1000" gives 500. Parsing stops at the dash, and the end of the text is tested
    // first so that the dash check never reads past it.
    if (!header) return std::nullopt;
    std::string_view text = *header;
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    std::int64_t first = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), first);
    if (ec != std::errc() || end == text.data() + text.size() || *end != '-') return std::nullopt;
    return first;
}

// One write may take fewer bytes than it was given, so the loop moves on by what was accepted. An
// interrupted call is repeated; other errors end the download.
void writeAll(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw files::FileError(path, "cannot write the download", errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The answer goes past the expected size: what it holds is not the file.
struct Oversized {
    // A lower bound, since the transfer is given up as soon as the excess is known. The type is a
    // plain struct, which run catches separately in order to delete the partial file.
    std::int64_t bytes = 0;
};

// The whole header must be one non-negative number. Without one, attempt skips its early size
// check and relies on counting the chunks.
std::optional<std::int64_t> contentLength(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::int64_t length = 0;
    auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), length);
    if (ec != std::errc() || end != header->data() + header->size() || length < 0) return std::nullopt;
    return length;
}

// Waits `duration` unless a stop is asked for first; false when stopped.
bool sleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

const char* Downloader::DownloadError::what() const noexcept {
    switch (kind_) {
        case Kind::invalidDownloadLocation: return "invalidDownloadLocation";
        case Kind::unexpectedError: return "unexpectedError";
        case Kind::tempFileNotFound: return "tempFileNotFound";
    }
    return "unexpectedError";
}

// Settings fixed for one start and shared by its attempts. resumeSize only tells run whether to
// seek; the offset each request asks for comes from downloadedSize_, which moves on between
// retries.
struct Downloader::Transfer {
    http::Request request;
    std::int64_t resumeSize = 0;
    int numRetries = 0;
    std::optional<std::string> expectedSha256;
};

Downloader::Downloader(fs::path destination, fs::path incompleteDestination, bool /*inBackground*/,
                       std::int64_t chunkSize)
    : destination_(std::move(destination)),
      incompleteDestination_(std::move(incompleteDestination)),
      chunkSize_(chunkSize > 0 ? chunkSize : defaultChunkSize),
      broadcaster_([]() -> std::optional<DownloadState> { return NotStarted{}; }) {}

Downloader::~Downloader() = default;

// Includes the bytes a resumed transfer began with. The lock is needed because the transfer thread
// changes the count meanwhile.
std::int64_t Downloader::downloadedSize() const {
    std::lock_guard lock(mutex_);
    return downloadedSize_;
}

BroadcastStream<Downloader::DownloadState> Downloader::startDownload(const std::string& url,
                                                                     const std::optional<std::string>& authToken,
                                                                     std::int64_t expectedSize, double timeout,
                                                                     int numRetries,
                                                                     std::optional<std::string> expectedSha256) {
    // One start at a time, and no cancel() while the task is replaced.
    std::lock_guard taskLock(taskMutex_);
    // The old thread is joined before anything else, so two transfers never write to the same
    // incomplete file and the old one's last state goes out before the new one's first.
    if (task_.joinable()) {
        task_.request_stop();
        task_.join();
    }

    Transfer transfer;
    transfer.request.method = "GET";
    transfer.request.url = url;
    if (authToken && !authToken->empty()) {
        transfer.request.headers.set("Authorization", "Bearer " + *authToken);
        // Never sent on to another origin after a redirect.
        transfer.request.credentialHeaders.push_back("Authorization");
    }
    // Seconds become milliseconds, so 1.5 gives 1500. Zero or less leaves the request's own limits
    // in place.
    if (timeout > 0) {
        const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000));
        transfer.request.stallTimeout = limit;
        transfer.request.connectTimeout = limit;
    }
    transfer.numRetries = numRetries;
    transfer.expectedSha256 = std::move(expectedSha256);

    std::int64_t resume = incompleteFileSize(incompleteDestination_);
    if (expectedSize >= 0 && resume > expectedSize) {
        // More bytes than the file has: they cannot be resumed, start over.
        std::error_code ec;
        // A failure here is ignored: the file would then still be longer than expected and be
        // refused by the size check at the end of attempt.
        fs::resize_file(incompleteDestination_, 0, ec);
        resume = 0;
    }
    transfer.resumeSize = resume;
    {
        std::lock_guard lock(mutex_);
        expectedSize_ = expectedSize;
        downloadedSize_ = resume;
    }
    // Announced before the transfer starts, so that the subscription below
    // opens with this transfer's state and not an earlier one's.
    if (resume > 0 && expectedSize >= 1) {
        // Resuming at 300 of 1200 bytes opens at 0.25. The condition above keeps a zero size out
        // of the division.
        broadcaster_.broadcast(Downloading{static_cast<double>(resume) / static_cast<double>(expectedSize), {}});
    } else {
        broadcaster_.broadcast(Downloading{0, {}});
    }

    // The lambda owns the transfer, so the reference run receives stays valid for as long as the
    // thread lives.
    task_ = std::jthread([this, transfer = std::move(transfer)](std::stop_token stop) { run(transfer, stop); });
    return broadcaster_.subscribe();
}

// Every exception must end as a Failed state here, since one that left the thread function would
// terminate the process.
void Downloader::run(const Transfer& transfer, std::stop_token stop) {
    try {
        // There is no O_CREAT, so a missing file is an error, and O_NOFOLLOW refuses a symbolic
        // link in its place.
        files::UniqueFd fd(::open(incompleteDestination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) throw files::FileError(incompleteDestination_, "cannot open the incomplete file", errno);
        // Without the seek, resumed bytes would overwrite the start of the file. Later attempts
        // share this descriptor and carry on from its position.
        if (transfer.resumeSize > 0 && ::lseek(fd.get(), 0, SEEK_END) < 0)
            throw files::FileError(incompleteDestination_, "cannot seek to the end", errno);

        // Retries run one after the other with one buffer for the whole
        // transfer, however often the connection drops.
        std::string buffer;
        buffer.reserve(std::min<std::size_t>(static_cast<std::size_t>(chunkSize_), 64 * 1024 * 1024));
        int remaining = transfer.numRetries;
        // With two retries and no block written, a third dropped connection is the last: the
        // budget goes 2, 1, 0, and attempt then rethrows instead of returning false.
        while (!attempt(transfer, fd.get(), buffer, remaining, stop)) {
            if (!sleepUnlessStopped(std::chrono::seconds(1), stop)) throw orvanta::platform::CancellationError();
            --remaining;
        }
        orvanta::platform::throwIfStopped(stop);

        // The digest is taken from the file on disk, so it also covers bytes kept from earlier
        // transfers. The comparison is exact text, so the expected value must be spelled as
        // hexEncode spells it.
        if (transfer.expectedSha256) {
            auto digest = crypto::sha256File(incompleteDestination_);
            if (crypto::hexEncode(crypto::ByteView(digest.data(), digest.size())) != *transfer.expectedSha256) {
                // Bytes that cannot be right are not kept for a resume.
                std::error_code ec;
                fs::remove(incompleteDestination_, ec);
                throw EnvironmentError::fileIntegrity("Hash mismatch for " + destination_.filename().string());
            }
        }
        // Flushing comes before the rename, so that a crash cannot leave the final name on
        // contents that never reached the disk. Completed follows the move, so subscribers find
        // the file in place.
        if (::fsync(fd.get()) != 0) throw files::FileError(incompleteDestination_, "cannot flush the download", errno);
        fd = files::UniqueFd();
        moveDownloadedFile(incompleteDestination_, destination_);
        broadcaster_.broadcast(Completed{destination_});
    } catch (const Oversized& over) {
        // Not kept for a resume: a server that keeps sending would otherwise fill the disk.
        std::error_code ec;
        fs::remove(incompleteDestination_, ec);
        std::int64_t expected = 0;
        {
            std::lock_guard lock(mutex_);
            expected = expectedSize_.value_or(0);
        }
        broadcaster_.broadcast(Failed{std::make_exception_ptr(EnvironmentError::fileIntegrity(
            destination_.filename().string() + " is larger than its listed size (" + std::to_string(over.bytes) +
            " bytes or more, listed " + std::to_string(expected) + ")"))});
    } catch (...) {
        // Keeps the original exception type for subscribers. The incomplete file is left alone
        // here, so a later start can resume from it.
        broadcaster_.broadcast(Failed{std::current_exception()});
    }
}

// Returns true once the file has its full size and false when the caller should wait and call
// again; other failures leave as exceptions. For example, with 10485760-byte blocks, a drop after
// 25000000 bytes leaves two blocks written, so the next request asks for "bytes=20971520-" and
// fetches the 4028480 buffered bytes again.
bool Downloader::attempt(const Transfer& transfer, int fd, std::string& buffer, int& remaining,
                         std::stop_token stop) {
    std::int64_t startSize = 0;
    std::optional<std::int64_t> expected;
    {
        std::lock_guard lock(mutex_);
        startSize = downloadedSize_;
        expected = expectedSize_;
    }

    http::Request request = transfer.request;
    request.headers.remove("Range");
    const bool ranged = startSize > 0;
    if (ranged) request.headers.set("Range", "bytes=" + std::to_string(startSize) + "-");

    const auto block = static_cast<std::size_t>(chunkSize_);
    // Bytes buffered but not written by an earlier attempt are asked for again.
    buffer.clear();
    // Counts bytes in the file, not those still in the buffer. The report counter starts level
    // with it, so resumed bytes do not inflate the first speed.
    std::int64_t counter = startSize;
    std::int64_t counterAtReport = startSize;
    auto lastReport = SteadyClock::now();
    bool answered = false;
    bool alreadyComplete = false;

    auto addWritten = [&](std::int64_t n) {
        std::lock_guard lock(mutex_);
        downloadedSize_ += n;
    };

    http::StreamHandler handler;
    handler.onResponse = [&](int status, const http::Headers& headers) {
        answered = true;
        if (status == 416 && ranged && unsatisfiedRangeTotal(headers.find("Content-Range")) == startSize) {
            // The partial file already holds the whole file.
            alreadyComplete = true;
            return;
        }
        if (status < 200 || status > 299) throw DownloadError(DownloadError::Kind::unexpectedError);
        if (ranged && status == 200) {
            // The whole file again: start it over rather than append it.
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
                throw files::FileError(incompleteDestination_, "cannot restart the download", errno);
            {
                // Truncating does not move the file position, hence the seek above; without it the
                // new body would land after a gap of zeros. The shared count is reset as well, so
                // that a retry resumes from the restarted file.
                std::lock_guard lock(mutex_);
                downloadedSize_ = 0;
            }
            counter = 0;
            counterAtReport = 0;
        } else if (ranged && status == 206 && rangeStart(headers.find("Content-Range")) != startSize) {
            // A part starting at another offset would be appended in the wrong place and corrupt
            // the file.
            throw DownloadError(DownloadError::Kind::unexpectedError);
        }
        // An answer announcing more than the file's size is refused before its body.
        if (const auto length = contentLength(headers.find("Content-Length"));
            expected && *expected >= 0 && length && *length > *expected - counter)
            throw Oversized{counter + *length};
    };
    handler.onChunk = [&](std::string_view bytes) {
        if (alreadyComplete) return true;
        // Bytes past the expected size are never written.
        if (expected && *expected >= 0 &&
            counter + static_cast<std::int64_t>(buffer.size() + bytes.size()) > *expected)
            throw Oversized{counter + static_cast<std::int64_t>(buffer.size() + bytes.size())};
        // The buffer is filled to exactly one block and written, so it never
        // grows past the block it was reserved for.
        while (!bytes.empty()) {
            // With a block of 10, 7 bytes buffered and 15 arriving, this takes 3 and writes, takes
            // 10 and writes, then keeps 2. The buffer is always short of a block here, so the
            // subtraction cannot wrap and each pass consumes something.
            const std::size_t take = std::min(block - buffer.size(), bytes.size());
            buffer.append(bytes.data(), take);
            bytes.remove_prefix(take);
            if (buffer.size() < block) break;
            writeAll(fd, buffer.data(), block, incompleteDestination_);
            buffer.clear();
            // Counted only after the write succeeded, so the resume offset never runs ahead of the
            // file.
            counter += static_cast<std::int64_t>(block);
            addWritten(static_cast<std::int64_t>(block));
            if (expected) {
                const auto now = SteadyClock::now();
                const double seconds = std::chrono::duration<double>(now - lastReport).count();
                const double progress =
                    *expected == 0 ? 0.0 : static_cast<double>(counter) / static_cast<double>(*expected);
                std::optional<double> speed;
                // Covers only the bytes since the last report: 10485760 bytes in 2 seconds give
                // 5242880. Speed stays empty if the clock has not advanced.
                if (seconds > 0) speed = static_cast<double>(counter - counterAtReport) / seconds;
                broadcaster_.broadcast(Downloading{progress, speed});
                lastReport = now;
                counterAtReport = counter;
            }
            // Progress earns the transfer its full retry budget again, the
            // caller's and no more.
            remaining = transfer.numRetries;
        }
        return true;
    };

    try {
        http::HttpClient::shared().stream(request, handler, stop);
    } catch (const http::HttpError& e) {
        // Only a connection lost while the body arrives is worth another try.
        if (!answered || !retriable(e.kind()) || remaining <= 0) throw;
        return false;
    }

    // The tail shorter than a block is written only after the stream ends normally. It sends no
    // progress report, so a file smaller than one block goes from its opening state to the
    // outcome.
    if (!buffer.empty()) {
        writeAll(fd, buffer.data(), buffer.size(), incompleteDestination_);
        addWritten(static_cast<std::int64_t>(buffer.size()));
        buffer.clear();
    }
    // Measures the real file, resumed part included. A body that ended short fails without a
    // retry, but its bytes stay on disk for a later start.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) throw files::FileError(incompleteDestination_, "cannot measure the download", errno);
    if (expected && static_cast<std::int64_t>(size) != *expected)
        throw DownloadError(DownloadError::Kind::unexpectedError);
    return true;
}

// Does not wait for the thread to finish; the next startDownload or the destructor joins it.
void Downloader::cancel() {
    std::lock_guard taskLock(taskMutex_);
    task_.request_stop();
    broadcaster_.broadcast(
        Failed{std::make_exception_ptr(http::HttpError(http::HttpErrorKind::cancelled, "the download was cancelled"))});
}

// An error counts as size 0, which makes startDownload request the whole file.
std::int64_t Downloader::incompleteFileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return 0;
    return static_cast<std::int64_t>(size);
}

void Downloader::moveDownloadedFile(const fs::path& from, const fs::path& to) {
    // symlink_status looks at the link itself, so even a dangling link is noticed, and the link is
    // removed rather than its target.
    if (fs::exists(fs::symlink_status(to))) fs::remove(to);
    if (to.has_parent_path()) files::createPrivateDirectory(to.parent_path());
    // A rename cannot cross filesystems, so both paths must be on the same one. Errors are thrown,
    // and run turns them into a Failed state.
    fs::rename(from, to);
}

}  // namespace pellomar::hub
