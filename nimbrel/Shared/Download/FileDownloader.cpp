/*
 * Downloads hub files with resuming, checking and retries. Each attempt looks at the partial file
 * and its validator on disk, then resumes, starts anew or accepts what is there; nothing else
 * carries progress from one attempt to the next. The transfer itself runs in a delegate whose
 * callbacks write the body while a second thread watches the byte count, both sharing state under
 * one mutex. When the transfer ends, the delegate joins that thread and closes the file before it
 * reports a result, so the later size and digest checks read a finished file. Small files take a
 * shorter path through memory with the same status handling and HTML checks.
 */
#include "nimbrel/Shared/Download/FileDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "nimbrel/Shared/Download/DiskSpace.hpp"
#include "nimbrel/Shared/Download/DownloadLog.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/PartialFile.hpp"
#include "platform/Foundation/Uuid.hpp"
#include "platform/Http/ContentRange.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
namespace files = orvanta::platform::files;

namespace {


// Only ASCII letters change, whatever the locale, which is enough for header values and
// hexadecimal digits.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Used on the stored validator, so that a stray line break in its file does not end up inside a
// request header.
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Gives at most `count` bytes from the start of the file: fewer when the file is shorter or a read
// fails, none when it cannot be opened.
std::string readPrefix(const fs::path& file, std::size_t count) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes(count, '\0');
    std::size_t got = 0;
    // One read may deliver less than asked for, so reading goes on until the count is reached, the
    // file ends or an error other than an interruption occurs.
    while (got < count) {
        const ssize_t n = ::read(fd, bytes.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Cuts off the zero bytes the buffer was filled with, so the caller sees only what was really
    // read.
    bytes.resize(got);
    return bytes;
}

// A well-formed identifier: 64 (SHA-256) or 40 (git blob) hexadecimal digits, lower-cased.
std::optional<std::string> wellFormed(const RemoteFile::ContentID& id) {
    // The kind fixes the length, so a 40-digit value labelled as SHA-256 is not well formed.
    // Callers get nullopt then and make no digest comparison.
    const std::size_t length = id.kind == RemoteFile::ContentID::Kind::lfsSHA256 ? 64 : 40;
    std::string value = lowered(id.value);
    if (value.size() != length || value.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return value;
}

// Returns only for 200 to 299. 429 and 503 become a rate limit error, every other status a failed
// download that carries the status as its underlying error.
void checkStatus(const http::Response& response, const std::string& what, const std::string& path) {
    const int status = response.status;
    if (status == 429 || status == 503) {
        const DownloadError limited(DownloadError::RateLimited{
            status, "Rate limited while " + what + " (HTTP " + std::to_string(status) + ")"});
        // When the headers name a waiting time, the error travels inside a hint, so the retry loop
        // receives the delay together with the cause.
        if (auto wait = HubHTTPClient::retryAfter(response.headers))
            throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(limited), *wait);
        throw limited;
    }
    if (status < 200 || status > 299)
        throw DownloadError(DownloadError::DownloadFailed{path, std::make_exception_ptr(HttpStatusError(status))});
}

// One transfer into the partial file: the head decides where writing starts,
// the body is written as it comes, and a watchdog cancels the transfer when
// too few bytes arrive in a window.
class StreamingDownloadDelegate {
public:
    // `declaredSize` (when at least 1) is the most the file may hold.
    StreamingDownloadDelegate(fs::path destination, std::int64_t resumeOffset, std::int64_t declaredSize, std::string path,
                              const DownloadConfig& config, LiveBytesCallback onProgress)
        : destination_(std::move(destination)),
          resumeOffset_(resumeOffset),
          declaredSize_(declaredSize),
          path_(std::move(path)),
          minStallBytes_(config.minStallBytes),
          stallWindow_(config.stallWindow),
          onProgress_(std::move(onProgress)) {}

    // Runs the request to its end; gives the response head (status and
    // headers), or throws in the order: stall, write error, transport error.
    http::Response run(http::HttpClient& client, const http::Request& request, const std::stop_token& caller) {
        // The caller's stop is passed on to the transfer's own stop source, which the watchdog and
        // the write path use too. If the caller has already stopped, the callback runs right here
        // and the transfer begins cancelled.
        std::stop_callback forward(caller, [this] { transferStop_.request_stop(); });
        std::jthread watchdog;
        // A minimum below 1 byte or a window of 0 or less turns stall detection off; the thread
        // then never starts.
        if (minStallBytes_ >= 1 && stallWindow_ > 0) watchdog = std::jthread([this](std::stop_token stop) { watch(stop); });

        http::Response head;
        http::StreamHandler handler;
        handler.onResponse = [&](int status, const http::Headers& headers) {
            head.status = status;
            head.headers = headers;
            keepValidator(status, headers);
            onResponseHead(status, headers);
        };
        handler.onChunk = [&](std::string_view bytes) { return onBody(bytes); };

        // The transport error is held back, not passed on at once, because the watchdog must be
        // joined and the file closed first, and a more precise cause may replace it.
        std::exception_ptr transport;
        try {
            client.stream(request, handler, transferStop_.get_token());
        } catch (...) {
            transport = std::current_exception();
        }
        // The stop request wakes the watchdog from its wait, so joining need not last a whole
        // window. After the join nothing can set the stall flag any more.
        if (watchdog.joinable()) {
            watchdog.request_stop();
            watchdog.join();
        }
        bool stalled = false;
        std::exception_ptr writeError;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
            stalled = stalled_;
            writeError = writeError_;
        }
        // Closing can fail as well. That counts as a write error, but it never hides an earlier
        // one, which is closer to the cause.
        try {
            if (file_) file_->close();
        } catch (...) {
            if (!writeError) writeError = std::current_exception();
        }
        file_.reset();
        // A stall or a write error cancels the transfer and so may also surface as a transport
        // error. Checking in this order reports the reason and not the cancellation it led to.
        if (stalled) throw DownloadError(DownloadError::Stalled{path_, stallWindow_});
        if (writeError) std::rethrow_exception(writeError);
        if (transport) std::rethrow_exception(transport);
        // Status 0 is the initial value, so the stream ended without ever delivering a response
        // head.
        if (head.status == 0) throw DownloadError(DownloadError::InvalidResponse{});
        return head;
    }

private:
    // As soon as the head arrives, so that a transfer cut short can resume:
    // the validator of a file started anew (a part from byte 0 too) replaces
    // the old one.
    void keepValidator(int status, const http::Headers& headers) {
        // An error answer says nothing about the partial file, and a 206 for a real resume
        // continues the same version, so the stored validator stays in both cases.
        if (status < 200 || status > 299 || (status == 206 && resumeOffset_ > 0)) return;
        const fs::path validator = FileDownloader::validatorFile(destination_);
        if (auto value = FileDownloader::resumeValidator(headers)) {
            try {
                files::writeAtomically(validator, *value);
            } catch (...) {
            }
        } else {
            // Without a usable validator in the new answer the old one must go, since it describes
            // bytes that are about to be replaced. The next attempt then finds none and starts
            // over.
            std::error_code ec;
            fs::remove(validator, ec);
        }
    }

    // Prepares the partial file for the body. Only when every check has passed is it moved into
    // file_; until then onBody has nothing to write to.
    void onResponseHead(int status, const http::Headers& headers) {
        if (status < 200 || status > 299) return;  // the body is drained and dropped
        try {
            std::int64_t start = 0;
            files::PartialFile file(destination_);
            if (status == 206) {
                // Bytes from anywhere but the end of the partial file would splice
                // two versions of the file together.
                const auto range = headers.find("Content-Range");
                const auto parsed = range ? http::parseContentRange(*range) : std::nullopt;
                if (!parsed || !parsed->first || *parsed->first != static_cast<std::uint64_t>(resumeOffset_) ||
                    file.size() != static_cast<std::uint64_t>(resumeOffset_)) {
                    // This is not recorded as a write error: download() recognizes it by the flag
                    // once the cancelled transfer returns, and clears the partial file.
                    badRange_ = true;
                    transferStop_.request_stop();
                    return;
                }
                start = resumeOffset_;
            } else {
                // Any other success status sends the file from byte 0, even when a range was asked
                // for, for example because If-Range no longer matched. The old bytes have to go
                // before the first append.
                file.truncate();
            }
            std::int64_t total = -1;
            if (const auto range = headers.find("Content-Range"))
                if (const auto parsed = http::parseContentRange(*range); parsed && parsed->total &&
                                                                          *parsed->total <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    total = static_cast<std::int64_t>(*parsed->total);
            // Content-Length counts only the body of this answer, so the starting offset is added:
            // resuming at 600 with a length of 400 makes a total of 1000. The value counts only if
            // the whole header text is a number.
            if (total < 0)
                if (const auto length = headers.find("Content-Length")) {
                    std::int64_t value = 0;
                    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
                    if (ec == std::errc() && end == length->data() + length->size()) total = start + value;
                }
            // An answer announcing more than the listing declared is not the
            // file; one of unknown size must still fit on the disk.
            if (declaredSize_ >= 1 && total > declaredSize_) throw oversized(total);
            if (declaredSize_ < 1 && total > start) DiskSpace::require(destination_.parent_path(), total - start, path_);
            // The watchdog is already running and reads the byte count, so the starting state is
            // published under the lock.
            std::lock_guard lock(mutex_);
            file_.emplace(std::move(file));
            bytesWritten_ = start;
            expectedTotal_ = total;
        } catch (...) {
            // Unwinding has released the lock taken inside the try block, so locking the same
            // mutex again here cannot deadlock.
            std::lock_guard lock(mutex_);
            writeError_ = std::current_exception();
            transferStop_.request_stop();
        }
    }

    // Writes one piece of the body; returning false ends the transfer. With a declared size of
    // 1000 and 900 bytes written, a piece of 200 is refused whole, as 1100 would exceed the limit.
    bool onBody(std::string_view bytes) {
        std::optional<std::pair<std::int64_t, std::int64_t>> report;
        {
            std::lock_guard lock(mutex_);
            // No open file and no error means an answer whose body is not wanted, such as an error
            // page: it is read and dropped. After a write error the transfer ends instead.
            if (!file_ || writeError_) return !writeError_;
            try {
                // Bytes past the declared size are never written: a server
                // that keeps sending would otherwise fill the disk.
                if (declaredSize_ >= 1 && bytesWritten_ + static_cast<std::int64_t>(bytes.size()) > declaredSize_)
                    throw oversized(bytesWritten_ + static_cast<std::int64_t>(bytes.size()));
                file_->append(bytes);
                bytesWritten_ += static_cast<std::int64_t>(bytes.size());
                // The numbers are copied under the lock and reported after its release, so a slow
                // callback does not hold up the watchdog.
                report.emplace(bytesWritten_, expectedTotal_);
            } catch (...) {
                writeError_ = std::current_exception();
            }
        }
        if (!report) return false;  // the write failed: end the transfer
        if (onProgress_) onProgress_(report->first, report->second);
        return true;
    }

    // Compares the byte count once per window. With a minimum of 1000 bytes, a count going from
    // 5000 to 5400 between two looks is a gain of 400 and therefore a stall.
    void watch(const std::stop_token& stop) {
        std::mutex waitMutex;
        std::condition_variable_any wake;
        const auto window = std::chrono::duration<double>(stallWindow_);
        for (;;) {
            std::unique_lock waitLock(waitMutex);
            // The predicate is never true, so a spurious wake-up does not shorten the window. The
            // wait ends early only for a stop request, which the second condition detects.
            if (wake.wait_for(waitLock, stop, window, [] { return false; }) || stop.stop_requested()) return;
            std::int64_t delta = 0;
            {
                std::lock_guard lock(mutex_);
                if (finished_ || stalled_) return;
                delta = bytesWritten_ - bytesAtWindowStart_;
                bytesAtWindowStart_ = bytesWritten_;
                if (delta >= minStallBytes_) continue;
                // Set under the lock and before the cancellation below, so that run() finds the
                // flag when the cancelled stream returns.
                stalled_ = true;
            }
            downloadLogger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                             std::to_string(static_cast<long long>(stallWindow_)) + "s); cancelling for retry.");
            transferStop_.request_stop();
            return;
        }
    }

    // Builds the error for the caller to throw and sets the flag that makes download() delete the
    // partial file, which an ordinary write error leaves in place.
    DownloadError oversized(std::int64_t bytes) {
        oversized_ = true;
        return DownloadError(DownloadError::InvalidArtifact{
            path_, "larger than its listed size (" + std::to_string(bytes) + " bytes or more, listed " +
                       std::to_string(declaredSize_) + ")"});
    }

public:
    bool badRange() const { return badRange_; }
    // The answer went past the declared size: what was written is not the file.
    bool wasOversized() const { return oversized_; }
    // The whole file's size as the answer named it; -1 when it did not.
    std::int64_t expectedTotal() {
        std::lock_guard lock(mutex_);
        return expectedTotal_;
    }

private:
    fs::path destination_;
    std::int64_t resumeOffset_;
    std::int64_t declaredSize_;
    std::string path_;
    std::int64_t minStallBytes_;
    double stallWindow_;
    LiveBytesCallback onProgress_;
    // Stops this transfer alone. The caller's token is only listened to, so a stall or a bad range
    // does not look like the caller giving up.
    std::stop_source transferStop_;

    // Guards the state that the stream callbacks and the watchdog thread share.
    std::mutex mutex_;
    std::optional<files::PartialFile> file_;
    // The position in the whole file, resumed bytes included, and not just what this transfer
    // brought.
    std::int64_t bytesWritten_ = 0;
    std::int64_t expectedTotal_ = -1;
    std::exception_ptr writeError_;
    bool finished_ = false;
    std::int64_t bytesAtWindowStart_ = 0;
    bool stalled_ = false;
    bool badRange_ = false;
    std::atomic<bool> oversized_{false};
};

}  // namespace

// The suffix is appended to the full name and does not replace the extension: "x.partial" gives
// "x.partial.etag".
fs::path FileDownloader::validatorFile(const fs::path& partial) { return fs::path(partial).concat(".etag"); }

std::int64_t FileDownloader::fileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Should only one of the two files disappear, the next attempt copes: a validator without data
// asks for no range, and data without a validator is cleared.
void FileDownloader::clearPartialDownload(const fs::path& partial) {
    std::error_code ec;
    fs::remove(partial, ec);
    fs::remove(validatorFile(partial), ec);
}

std::optional<std::string> FileDownloader::resumeValidator(const http::Headers& response) {
    // A weak ETag does not promise identical bytes, so it cannot vouch for joining two parts;
    // Last-Modified is used in its place.
    if (auto etag = response.find("ETag"); etag && !etag->starts_with("W/")) return etag;
    return response.find("Last-Modified");
}

// The checks run from cheap to expensive, so the digest, which reads the whole file, is computed
// only when everything else fits. The first failure throws.
void FileDownloader::validateDownloadedArtifact(const fs::path& file, const http::Headers* response,
                                                const std::string& path, std::int64_t expectedSize,
                                                const std::optional<RemoteFile::ContentID>& expectedContent) {
    auto refuse = [&](std::string reason) {
        throw DownloadError(DownloadError::InvalidArtifact{path, std::move(reason)});
    };
    // There is no response when a partial file left by an earlier attempt is checked without a new
    // request.
    if (response)
        if (auto type = response->find("Content-Type")) {
            const std::string lower = lowered(*type);
            if (lower.find("text/html") != std::string::npos) refuse("server returned Content-Type: " + lower);
        }
    const std::int64_t size = fileSize(file);
    // fileSize gives 0 for a missing or unreadable file too, so those are refused here with the
    // same reason.
    if (size == 0) refuse("empty file");
    if (HubHTTPClient::looksLikeHTML(readPrefix(file, 512))) refuse("response body begins with HTML markup");
    if (expectedSize >= 1 && expectedSize != size)
        refuse("size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(size) + ")");
    if (expectedContent)
        if (auto wanted = wellFormed(*expectedContent)) {
            const bool lfs = expectedContent->kind == RemoteFile::ContentID::Kind::lfsSHA256;
            std::string actual;
            try {
                actual = lfs ? orvanta::platform::crypto::sha256FileHex(file)
                             : orvanta::platform::crypto::gitBlobSha1FileHex(file);
            } catch (const std::exception& e) {
                // A file that cannot be read is reported as an invalid artifact, so callers handle
                // a single error type for every failed check.
                refuse(std::string("content could not be read: ") + e.what());
            }
            if (actual != *wanted) refuse(std::string(lfs ? "SHA-256" : "git blob id") + " mismatch");
        }
}

fs::path FileDownloader::download(const http::Request& request, const std::string& path, std::int64_t expectedSize,
                                  const std::optional<fs::path>& partialFileURL, const LiveBytesCallback& onProgress,
                                  int maxAttempts, double minBackoff, const DownloadConfig& config,
                                  http::HttpClient* client, std::stop_token stop,
                                  const std::optional<RemoteFile::ContentID>& expectedContent,
                                  const RetryPolicy::Sleep& sleep) {
    // Chosen once, outside the attempt, so that every retry finds the bytes of the one before,
    // also under a random name.
    const fs::path partial = partialFileURL.value_or(
        fs::temp_directory_path() / (orvanta::platform::Uuid::random().toString() + ".partial"));
    const fs::path validator = validatorFile(partial);
    http::HttpClient& session = client ? *client : HubHTTPClient::session();

    // One full try. It returns the checked file or throws, and decides before throwing whether the
    // partial file is worth keeping for the next one.
    const std::function<fs::path(int)> attempt = [&](int number) -> fs::path {
        if (HubHTTPClient::offlineMode())
            throw DownloadError(DownloadError::NetworkDisabled{"download(" + path + ")"});
        http::Request copy = request;
        // The range depends on what is on disk now, so one the caller may have set is dropped.
        copy.headers.remove("Range");
        copy.headers.remove("If-Range");

        std::int64_t start = 0;
        const std::int64_t size = fileSize(partial);
        std::optional<std::string> stored;
        if (auto text = files::readFileIfExists(validator)) stored = trimmed(*text);
        // Without a validator there is no telling which version the bytes belong to, so they are
        // discarded and the file is fetched from byte 0.
        if (size > 0 && (!stored || stored->empty())) {
            clearPartialDownload(partial);
        } else if (size > 0 && (expectedSize <= 0 || expectedSize > size)) {
            // For 400 bytes on disk this asks for "bytes=400-". If-Range makes the server send the
            // whole file when its version has changed, which onResponseHead handles by truncating.
            copy.headers.set("Range", "bytes=" + std::to_string(size) + "-");
            copy.headers.set("If-Range", *stored);
            downloadLogger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                          std::to_string(number) + ")");
            // Stays 0 in every other case, so the space check and the delegate then deal with the
            // whole file.
            start = size;
        } else if (size > 0) {
            // The partial file already has the listed size or more, so there is no tail to ask
            // for. With 1000 listed, 1000 bytes may pass and are returned without a request; 1200
            // fail the size check, are cleared and fetched again.
            try {
                validateDownloadedArtifact(partial, nullptr, path, expectedSize, expectedContent);
                std::error_code ec;
                fs::remove(validator, ec);
                return partial;
            } catch (const DownloadError&) {
                clearPartialDownload(partial);
            }
        }

        // Only what is still missing needs room; nothing is asked for when it has none.
        if (expectedSize >= 1) DiskSpace::require(partial.parent_path(), expectedSize - start, path);
        StreamingDownloadDelegate delegate(partial, start, expectedSize, path, config, onProgress);
        http::Response head;
        try {
            head = delegate.run(session, copy, stop);
        } catch (const DownloadError&) {
            // Bytes of an oversized answer are worthless, but after a stall the partial file is
            // good for resuming and stays.
            if (delegate.wasOversized()) clearPartialDownload(partial);
            throw;
        } catch (const http::HttpError& e) {
            // A cancelled transfer has several possible causes. Only one with the bad range flag
            // and without a stop by the caller is turned into an artifact error; a cancellation by
            // the caller passes through unchanged.
            if (e.kind() == http::HttpErrorKind::cancelled && delegate.badRange() && !stop.stop_requested()) {
                clearPartialDownload(partial);
                throw DownloadError(DownloadError::InvalidArtifact{path, "server answered with another byte range"});
            }
            throw;
        }
        // The server has nothing at the requested offset, so keeping the partial file would repeat
        // the same request. Once it is cleared, the next attempt asks for the whole file.
        if (head.status == 416) {
            clearPartialDownload(partial);
            throw DownloadError(DownloadError::InvalidArtifact{path, "server rejected resume range (416)"});
        }
        // Comes before the size and content checks, because after an error status the file holds
        // only what earlier attempts wrote.
        checkStatus(head, "downloading " + path, path);
        // An answer that named a larger whole than came: what is missing is
        // asked for on the next attempt, never taken as the complete file.
        if (const std::int64_t total = delegate.expectedTotal(), have = fileSize(partial); total >= 0 && have < total)
            throw DownloadError(DownloadError::InvalidArtifact{
                path, "incomplete (" + std::to_string(have) + " of " + std::to_string(total) + " bytes)"});
        try {
            validateDownloadedArtifact(partial, &head.headers, path, expectedSize, expectedContent);
        } catch (...) {
            // All announced bytes are there and still wrong, so resuming could not repair them.
            clearPartialDownload(partial);
            throw;
        }
        // The validator serves only unfinished files; left behind, it could be taken for that of a
        // later download under the same name.
        std::error_code ec;
        fs::remove(validator, ec);
        return partial;
    };
    return RetryPolicy::withRetry<fs::path>(path, maxAttempts, minBackoff, downloadLogger(), attempt, stop, sleep);
}

std::string FileDownloader::fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                      double minBackoff, http::HttpClient* client, std::stop_token stop,
                                      const RetryPolicy::Sleep& sleep) {
    const std::string operation = "fetchFile(" + description + ")";
    // Checked before the retry loop so that offline mode fails at once, and again in each attempt
    // because the mode may change between them.
    if (HubHTTPClient::offlineMode()) throw DownloadError(DownloadError::NetworkDisabled{operation});
    http::Request request;
    request.url = url;
    request.stallTimeout = std::chrono::seconds(1800);
    HubHTTPClient::authorize(request);
    http::HttpClient& session = client ? *client : HubHTTPClient::session();
    const std::function<std::string(int)> attempt = [&](int) -> std::string {
        if (HubHTTPClient::offlineMode()) throw DownloadError(DownloadError::NetworkDisabled{operation});
        http::Response response = session.send(request, stop);
        checkStatus(response, "fetching " + description, description);
        auto refuse = [&](std::string reason) {
            throw DownloadError(DownloadError::InvalidArtifact{description, std::move(reason)});
        };
        if (auto type = response.headers.find("Content-Type")) {
            const std::string lower = lowered(*type);
            if (lower.find("text/html") != std::string::npos) refuse("server returned Content-Type: " + lower);
        }
        // Nothing is kept between attempts here, so a refused body is simply dropped and a retry
        // requests the file whole.
        if (response.body.empty()) refuse("empty file");
        if (HubHTTPClient::looksLikeHTML(response.body)) refuse("response body begins with HTML markup");
        // The body is a member of a local object, which a return statement does not move by
        // itself; without the explicit move it would be copied.
        return std::move(response.body);
    };
    return RetryPolicy::withRetry<std::string>(description, maxAttempts, minBackoff, downloadLogger(), attempt, stop, sleep);
}

}  // namespace nimbrel
