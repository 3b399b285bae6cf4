#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace pellomar::hub {

struct HubClientErrorCases {
    // 401 or 403 (the status carried), or a token is needed.
    struct AuthorizationRequired {
        std::optional<std::int64_t> statusCode;
        bool operator==(const AuthorizationRequired&) const = default;
    };
    // Any other unsuccessful status.
    struct HttpStatusCode {
        std::int64_t statusCode = 0;
        bool operator==(const HttpStatusCode&) const = default;
    };
    // A configuration file that is not JSON; the message is shown as it stands.
    struct JsonSerialization {
        std::filesystem::path fileURL;
        std::string message;
        bool operator==(const JsonSerialization&) const = default;
    };
    // A request failed before any HTTP answer; the failure's description.
    struct DownloadError {
        std::string description;
        bool operator==(const DownloadError&) const = default;
    };
    // 404, or a local file to hash could not be opened: the last path component.
    struct FileNotFound {
        std::string name;
        bool operator==(const FileNotFound&) const = default;
    };
    // Fetching configuration files failed in the transport (the HTTP layer's
    // error kind and description).
    struct NetworkError {
        std::string kind;
        std::string description;
        bool operator==(const NetworkError&) const = default;
    };
    struct ResourceNotFound {
        std::string repository;
        bool operator==(const ResourceNotFound&) const = default;
    };
    // A mandatory configuration file is missing: its file name.
    struct ConfigurationMissing {
        std::string name;
        bool operator==(const ConfigurationMissing&) const = default;
    };
    // Reading a local configuration file failed; the underlying error is kept.
    struct FileSystemError {
        std::string description;
        std::exception_ptr error;
        bool operator==(const FileSystemError& other) const { return description == other.description; }
    };
    struct ParseError {
        std::string reason;
        bool operator==(const ParseError&) const = default;
    };
    // A configuration file's top level is not an object.
    struct Parse {
        bool operator==(const Parse&) const = default;
    };
    // A response that is not an HTTP response.
    struct UnexpectedError {
        bool operator==(const UnexpectedError&) const = default;
    };
    // The files still to fetch need more room than the disk has left; none
    // of them is fetched.
    struct InsufficientSpace {
        std::string path;    // the file or repository being downloaded
        std::string folder;  // where it would be written
        std::int64_t needed = 0;
        std::int64_t available = 0;
        bool operator==(const InsufficientSpace&) const = default;
    };

    using Case = std::variant<AuthorizationRequired, HttpStatusCode, JsonSerialization, DownloadError, FileNotFound,
                              NetworkError, ResourceNotFound, ConfigurationMissing, FileSystemError, ParseError, Parse,
                              UnexpectedError, InsufficientSpace>;
};

// The one error the hub client raises towards its callers. Code that catches
// errors from several layers passes a HubClientError on unchanged.
class HubClientError : public orvanta::platform::TypedError<HubClientError, HubClientErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

struct EnvironmentErrorCases {
    struct InvalidMetadataError {
        std::string message;
        bool operator==(const InvalidMetadataError&) const = default;
    };
    struct OfflineModeError {
        std::string message;
        bool operator==(const OfflineModeError&) const = default;
    };
    struct FileIntegrityError {
        std::string message;
        bool operator==(const FileIntegrityError&) const = default;
    };
    struct FileWriteError {
        std::string message;
        bool operator==(const FileWriteError&) const = default;
    };
    using Case = std::variant<InvalidMetadataError, OfflineModeError, FileIntegrityError, FileWriteError>;
};

// The error of the cache and offline code of the hub client. Every case
// carries a message; the description puts a fixed prefix before it.
class EnvironmentError : public orvanta::platform::TypedError<EnvironmentError, EnvironmentErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
    static EnvironmentError invalidMetadata(std::string message) {
        return EnvironmentError(InvalidMetadataError{std::move(message)});
    }
    static EnvironmentError offlineMode(std::string message) {
        return EnvironmentError(OfflineModeError{std::move(message)});
    }
    static EnvironmentError fileIntegrity(std::string message) {
        return EnvironmentError(FileIntegrityError{std::move(message)});
    }
    static EnvironmentError fileWrite(std::string message) {
        return EnvironmentError(FileWriteError{std::move(message)});
    }

    // The message the case carries.
    const std::string& message() const noexcept;
};

}  // namespace pellomar::hub
