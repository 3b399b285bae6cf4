#pragma once

#include <exception>
#include <string>
#include <variant>

namespace nimbrel {

// Errors of the Nemotron 3 diariser; each case carries a message that follows
// the case's fixed prefix in the description.
class Nemotron3Error : public std::exception {
public:
    struct ModelLoadFailed {
        std::string message;
    };
    struct InferenceFailed {
        std::string message;
    };
    struct InvalidState {
        std::string message;
    };
    using Case = std::variant<ModelLoadFailed, InferenceFailed, InvalidState>;

    explicit Nemotron3Error(Case kind);
    const Case& kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

}  // namespace nimbrel
