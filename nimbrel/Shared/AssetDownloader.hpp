#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <variant>

#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Http/HttpClient.hpp"

namespace nimbrel {

// Fetches single auxiliary files (lexicons, dictionaries) to a fixed local
// path, or a small file into memory: one URL, no resume, no retries.
struct AssetDownloader {
    // Writes fetched bytes to the destination.
    using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
    // Moves a downloaded temporary file to the destination.
    using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

    struct DataMode {
        DataWriter writer;
    };
    struct FileMode {
        FileMover mover;
    };
    using TransferMode = std::variant<DataMode, FileMode>;

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists = true;
        TransferMode transferMode = DataMode{defaultDataWriter()};
    };

    class Error : public std::exception {
    public:
        Error(std::string description, int statusCode);
        const std::string& description() const noexcept { return description_; }
        int statusCode() const noexcept { return statusCode_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string description_;
        int statusCode_;
        std::string message_;
    };

    // Writes atomically (a temporary file renamed into place), owner-only.
    static DataWriter defaultDataWriter();
    // Removes an existing file at the destination, then moves the temporary file there.
    static FileMover defaultFileMover();

    // The destination once the asset is there: fetched unless `skipIfExists`
    // finds something at the destination. A status outside 200 to 299 throws
    // Error; transport and file errors pass unchanged. A file that does not
    // fit in the disk's free space (as announced, or as it arrives) throws
    // DownloadError::InsufficientSpace before it fills the disk. In file mode
    // the body goes to an owner-only temporary file beside the destination,
    // removed when anything fails.
    static std::filesystem::path ensure(const Descriptor& descriptor, orvanta::platform::http::HttpClient& session,
                                        const AppLogger& logger, std::stop_token stop = {});
    static std::string fetchData(const std::string& url, const std::string& description,
                                 orvanta::platform::http::HttpClient& session, const AppLogger& logger,
                                 std::stop_token stop = {});
};

}  // namespace nimbrel
