#pragma once

#include <exception>
#include <string>

namespace orvanta::platform::ml {

// Failures of loading and running models.
class MLModelError : public std::exception {
public:
    enum class Code {
        generic,      // the runtime failed
        featureType,  // an input is missing or of the wrong kind, type or shape
        io,           // the model file is missing or unreadable
        parameters,   // a bad configuration or model folder description
    };
    MLModelError(Code code, std::string message) : code_(code), message_(std::move(message)) {}
    Code code() const noexcept { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Code code_;
    std::string message_;
};

}  // namespace orvanta::platform::ml
