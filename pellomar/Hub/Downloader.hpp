#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "pellomar/Hub/Broadcaster.hpp"

namespace pellomar::hub {

// Transfers one remote file into a partial ("incomplete") file, resuming from
// the bytes it already holds, retrying when the connection drops, reporting
// progress once per written block, and finally moving the file into place.
// The transfer runs on a thread of its own; callers follow it through the
// state stream that startDownload returns. Nothing is ever thrown to them.
class Downloader {
public:
    // The transfer is under way: the fraction of the expected size written
    // (0 when unknown) and the bytes per second since the previous report.
    struct Downloading {
        double progress = 0;
        std::optional<double> speed;
        bool operator==(const Downloading&) const = default;
    };
    struct Completed {
        std::filesystem::path destination;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::exception_ptr error;
        bool operator==(const Failed&) const = default;
    };
    struct NotStarted {
        bool operator==(const NotStarted&) const = default;
    };
    using DownloadState = std::variant<Downloading, Completed, Failed, NotStarted>;

    class DownloadError : public std::exception {
    public:
        enum class Kind { invalidDownloadLocation, unexpectedError, tempFileNotFound };
        explicit DownloadError(Kind kind) : kind_(kind) {}
        Kind kind() const noexcept { return kind_; }
        const char* what() const noexcept override;
        bool operator==(const DownloadError& other) const noexcept { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    static constexpr std::int64_t defaultChunkSize = 10'485'760;

    // No I/O happens here. `inBackground` is accepted for the caller's sake;
    // Linux has no system-run transfers, so it changes nothing.
    Downloader(std::filesystem::path destination, std::filesystem::path incompleteDestination,
               bool inBackground = false, std::int64_t chunkSize = defaultChunkSize);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Ends any transfer still running, then starts one from `url` (with the
    // bearer token when there is one), resuming from the incomplete file's
    // size, and returns a new subscription to the states. `timeout` is the
    // longest silence the connection may keep, in seconds; a connection that
    // drops while the body arrives is tried again up to `numRetries` times,
    // a budget that every written block restores. With
    // `expectedSha256`, a finished file whose digest differs is refused and
    // its incomplete file removed.
    BroadcastStream<DownloadState> startDownload(const std::string& url, const std::optional<std::string>& authToken,
                                                 std::int64_t expectedSize, double timeout, int numRetries,
                                                 std::optional<std::string> expectedSha256 = std::nullopt);
    // Stops the transfer; subscribers receive a failed state with the HTTP
    // layer's `cancelled` error.
    void cancel();

    // Another subscription to the same states.
    BroadcastStream<DownloadState> subscribe() { return broadcaster_.subscribe(); }

    const std::filesystem::path& destination() const noexcept { return destination_; }
    const std::filesystem::path& incompleteDestination() const noexcept { return incompleteDestination_; }
    std::int64_t chunkSize() const noexcept { return chunkSize_; }
    // Bytes the latest transfer has written to the incomplete file.
    std::int64_t downloadedSize() const;

    // Size of the file, 0 when it is missing or unreadable.
    static std::int64_t incompleteFileSize(const std::filesystem::path& path);
    // Replaces whatever is at `to` with `from`, creating missing folders.
    static void moveDownloadedFile(const std::filesystem::path& from, const std::filesystem::path& to);

private:
    struct Transfer;
    void run(const Transfer& transfer, std::stop_token stop);
    // One request; false when the connection dropped and another may be
    // tried. `remaining` is the transfer's retry budget.
    bool attempt(const Transfer& transfer, int fd, std::string& buffer, int& remaining, std::stop_token stop);

    std::filesystem::path destination_;
    std::filesystem::path incompleteDestination_;
    std::int64_t chunkSize_;
    Broadcaster<DownloadState> broadcaster_;

    mutable std::mutex mutex_;
    std::optional<std::int64_t> expectedSize_;
    std::int64_t downloadedSize_ = 0;

    // Guards task_ between startDownload() and cancel().
    std::mutex taskMutex_;
    // Last, so that it is joined before the members it uses go away.
    std::jthread task_;
};

}  // namespace pellomar::hub
