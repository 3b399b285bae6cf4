#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct DownloadErrorCases {
    struct RateLimited {
        int statusCode = 0;
        std::string message;
    };
    struct DownloadFailed {
        std::string path;
        std::exception_ptr underlying;
    };
    struct ModelNotFound {
        std::string path;
    };
    struct HtmlErrorResponse {
        std::string path;
        std::string snippet;
    };
    struct InvalidArtifact {
        std::string path;
        std::string reason;
    };
    struct Stalled {
        std::string path;
        double window = 0;  // seconds
    };
    struct NetworkDisabled {
        std::string operation;
    };
    struct ModelMissing {
        std::string repo;
        std::vector<std::string> missing;
    };
    struct InvalidResponse {};
    // The source holds no model of the repository this build can load: the
    // public hub's are compiled for another platform (`models` empty), or the
    // listing shows these model folders without model.onnx. Downloading again
    // cannot help.
    struct UnloadableModels {
        std::string repo;
        std::vector<std::string> models;
    };
    // The files still to fetch need more room than the disk has left; nothing
    // of them is fetched. Retrying cannot help until room is made.
    struct InsufficientSpace {
        std::string path;    // the file or model folder being downloaded
        std::string folder;  // where it would be written
        std::int64_t needed = 0;
        std::int64_t available = 0;
    };
    using Case = std::variant<RateLimited, DownloadFailed, ModelNotFound, HtmlErrorResponse, InvalidArtifact, Stalled,
                              NetworkDisabled, ModelMissing, InvalidResponse, UnloadableModels, InsufficientSpace>;
};

// The errors of the model download stack. `what()` gives the description.
class DownloadError : public orvanta::platform::TypedError<DownloadError, DownloadErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// An answer outside 200 to 299, as the underlying error of a failed download.
class HttpStatusError : public std::exception {
public:
    explicit HttpStatusError(int status);
    int status() const noexcept { return status_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int status_;
    std::string description_;
};

// The description of any error: what() of an exception, a fixed text otherwise.
std::string describe(const std::exception_ptr& error);

}  // namespace nimbrel
