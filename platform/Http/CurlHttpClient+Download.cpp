/*
 * Downloads a URL into a partial file, resuming from bytes already there, and renames it to the
 * destination once the body is complete. The download method opens the partial file, asks for the
 * missing range and hands a sink to the engine. The sink's begin picks a mode from the response
 * head, body then writes to the file or collects error text, and download reads the mode back to
 * finish, retry or return the error. Both use one file descriptor, and the sink's size must match
 * the file's length.
 */
#include "platform/Http/CurlHttpClient.hpp"

#include "platform/Files/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/Http/ContentRange.hpp"
#include "platform/Http/CurlHttpClient+Internal.hpp"
#include "platform/Http/Url.hpp"

namespace orvanta::platform::http {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Error bodies are kept in memory, so whatever exceeds this many bytes is dropped.
constexpr std::size_t kErrorBodyCap = 1024 * 1024;

[[noreturn]] void fileError(const std::string& what, const fs::path& path, int err = errno) {
    throw HttpError(HttpErrorKind::file, what + " " + path.string() + ": " + std::strerror(err));
}

using Fd = files::UniqueFd;

// Lives for one attempt and borrows the descriptor, path and options from download, which must
// outlive it.
class DownloadSink final : public detail::BodySink {
public:
    // The mode stays none when begin never ran; restart asks download to empty the file and try
    // again without a range.
    enum class Mode { none, writing, collectingError, alreadyComplete, restart };

    DownloadSink(int fd, const fs::path& partial, std::uint64_t size, bool ranged, std::uint64_t cap,
                 const DownloadOptions& options)
        : fd_(fd), partial_(partial), size_(size), ranged_(ranged), cap_(cap), options_(options) {}

    // Chooses the mode and settles size_ and total_ before any byte is written. With 1000 bytes on
    // disk, a 206 carrying "bytes 1000-1999/2000" continues the file with a total of 2000, while a
    // range starting elsewhere gives restart, since appending it would corrupt the file.
    bool begin(int status, const Headers& headers) override {
        if (status == 206) {
            auto range = headers.find("Content-Range");
            auto parsed = range ? parseContentRange(*range) : std::nullopt;
            if (!parsed || !parsed->first || *parsed->first != size_) {
                mode_ = Mode::restart;  // not the bytes we asked for
                return false;
            }
            total_ = parsed->total;
            // The total may be given as "*". Content-Length then covers just this part, so 1000
            // bytes on disk plus a length of 1000 gives 2000.
            if (!total_)
                if (auto length = detail::contentLength(headers)) total_ = size_ + *length;
            resumed_ = size_ > 0;
            mode_ = Mode::writing;
        } else if (status >= 200 && status < 300) {
            if (size_ > 0) {
                // The whole file again: start over rather than append it.
                if (::ftruncate(fd_, 0) != 0) fileError("cannot truncate", partial_);
                size_ = 0;
            }
            total_ = detail::contentLength(headers);
            resumed_ = false;
            mode_ = Mode::writing;
        } else if (status == 416 && ranged_) {
            auto range = headers.find("Content-Range");
            auto parsed = range ? parseContentRange(*range) : std::nullopt;
            mode_ = (parsed && parsed->total && *parsed->total == size_) ? Mode::alreadyComplete : Mode::restart;
            if (mode_ == Mode::alreadyComplete) total_ = size_;
            return true;
        } else {
            mode_ = Mode::collectingError;
            return true;
        }
        // Runs before the cap check, so the callback also sees a total that is then refused. The
        // cap applies to the whole file, resumed bytes included.
        if (options_.beforeBody) options_.beforeBody(size_, total_);
        if (cap_ != 0 && total_ && *total_ > cap_)
            throw HttpError(HttpErrorKind::tooLarge, "the file announces " + std::to_string(*total_) +
                                                         " bytes, over the cap of " + std::to_string(cap_));
        report(true);
        return true;
    }

    bool body(std::string_view bytes) override {
        if (mode_ != Mode::writing) {
            // Taking the minimum first keeps the unsigned subtraction from wrapping. With 1048000
            // bytes held, 576 more fit; the rest is discarded but the transfer goes on.
            auto room = kErrorBodyCap - std::min(kErrorBodyCap, errorBody_.size());
            errorBody_.append(bytes.substr(0, std::min(room, bytes.size())));
            return true;
        }
        if (cap_ != 0 && size_ + bytes.size() > cap_)
            throw HttpError(HttpErrorKind::tooLarge, "the file exceeds the cap of " + std::to_string(cap_) + " bytes");
        // write may accept fewer bytes than offered or be interrupted by a signal, so the loop
        // advances by what was really written and size_ follows the file.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                fileError("cannot write", partial_);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
            size_ += static_cast<std::uint64_t>(n);
        }
        report(false);
        return true;
    }

    // Throttled by progressInterval unless forced; begin forces the first report so that the
    // starting size is shown at once.
    void report(bool force) {
        if (!options_.progress) return;
        auto now = Clock::now();
        if (!force && now - lastReport_ < options_.progressInterval) return;
        lastReport_ = now;
        options_.progress(size_, total_);
    }

    Mode mode() const noexcept { return mode_; }
    std::uint64_t size() const noexcept { return size_; }
    std::optional<std::uint64_t> total() const noexcept { return total_; }
    bool resumed() const noexcept { return resumed_; }
    std::string takeErrorBody() { return std::move(errorBody_); }

private:
    int fd_;
    const fs::path& partial_;
    std::uint64_t size_;
    bool ranged_;
    std::uint64_t cap_;
    const DownloadOptions& options_;
    Mode mode_ = Mode::none;
    std::optional<std::uint64_t> total_;
    bool resumed_ = false;
    std::string errorBody_;
    Clock::time_point lastReport_{};
};

// Makes the rename itself durable. This is best effort: the file is already in place, so failures
// are ignored. An empty folder means a bare file name, hence the current directory.
void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Makes at most two attempts: a ranged one and, if its answer can't be used, one from byte zero.
// An HTTP error is returned with completed unset, while file and transport failures throw.
DownloadResult CurlHttpClient::download(const Request& request, const fs::path& destination,
                                        const DownloadOptions& options, std::stop_token stop) {
    if (destination.empty() || !destination.has_filename())
        throw HttpError(HttpErrorKind::invalidRequest, "the download needs a destination file name");
    // The suffix is added to the name itself: "a/b.zip" gives "a/b.zip.part".
    const fs::path partial = options.partialPath.value_or(fs::path(destination).concat(".part"));
    if (partial == destination)
        throw HttpError(HttpErrorKind::invalidRequest, "the partial file must differ from the destination");
    // Reject a bad URL or header before touching the file system.
    if (!parseHttpUrl(request.url)) throw HttpError(HttpErrorKind::invalidUrl, "not an absolute http or https URL");

    // O_APPEND puts every write at the current end, so after a truncation writing restarts at
    // offset zero without a seek. O_NOFOLLOW refuses a symbolic link at this path.
    Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) fileError("cannot open", partial);
    // The mode given to open applies just to a newly created file; this covers one that was
    // already there.
    if (::fchmod(fd.get(), 0600) != 0) fileError("cannot restrict", partial);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fileError("cannot inspect", partial);
    if (!S_ISREG(st.st_mode)) throw HttpError(HttpErrorKind::file, "not a regular file: " + partial.string());
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (!options.resume && size > 0) {
        if (::ftruncate(fd.get(), 0) != 0) fileError("cannot truncate", partial);
        size = 0;
    }

    const std::uint64_t cap = request.maxResponseBytes.value_or(0);
    for (int attempt = 0;; ++attempt) {
        Request ranged = request;
        // The caller's own range headers would contradict the size on disk, and offsets count the
        // unencoded bytes, so encoding is left to the engine's identity setting.
        ranged.headers.remove("Range");
        ranged.headers.remove("If-Range");
        ranged.headers.remove("Accept-Encoding");
        const bool useRange = size > 0;
        if (useRange) {
            ranged.headers.add("Range", "bytes=" + std::to_string(size) + "-");
            // If the file changed on the server, If-Range makes it send a full 200, and the sink
            // then truncates and starts over.
            if (options.ifRange && !options.ifRange->empty()) ranged.headers.add("If-Range", *options.ifRange);
        }

        DownloadSink sink(fd.get(), partial, size, useRange, cap, options);
        auto out = impl_->engine.perform(ranged, sink, stop, detail::CurlEngine::Encoding::identity);

        DownloadResult result;
        result.status = out.status;
        result.headers = std::move(out.headers);
        result.url = std::move(out.url);

        switch (sink.mode()) {
            case DownloadSink::Mode::restart:
                // The second attempt sends no range, so a second mismatch can't be cured by
                // retrying and ends the loop.
                if (attempt > 0 || !useRange)
                    throw HttpError(HttpErrorKind::transport, "the server answered with an unexpected byte range");
                if (::ftruncate(fd.get(), 0) != 0) fileError("cannot truncate", partial);
                size = 0;
                continue;
            case DownloadSink::Mode::collectingError:
            case DownloadSink::Mode::none:
                // The partial file keeps its bytes for a later resume, and their count is
                // reported.
                result.bytes = size;
                result.errorBody = sink.takeErrorBody();
                return result;
            case DownloadSink::Mode::writing:
                // A short body must not be moved into place; the partial file stays behind.
                if (sink.total() && sink.size() != *sink.total())
                    throw HttpError(HttpErrorKind::transport, "the body ended after " + std::to_string(sink.size()) +
                                                                  " of " + std::to_string(*sink.total()) + " bytes");
                break;
            case DownloadSink::Mode::alreadyComplete:
                break;
        }

        // Flushing before the rename keeps a crash from leaving the final name on incomplete data.
        // Closing by hand lets its error be reported.
        if (::fsync(fd.get()) != 0) fileError("cannot flush", partial);
        if (::close(fd.release()) != 0) fileError("cannot close", partial);
        std::error_code ec;
        fs::rename(partial, destination, ec);
        if (ec) fileError("cannot move the download to", destination, ec.value());
        syncFolder(destination.parent_path());

        result.bytes = sink.size();
        result.completed = true;
        result.resumed = sink.resumed() || sink.mode() == DownloadSink::Mode::alreadyComplete;
        if (options.progress) options.progress(sink.size(), sink.total().value_or(sink.size()));
        return result;
    }
}

}  // namespace orvanta::platform::http
