#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct Nemotron3ErrorCases {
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
};

// Errors of the Nemotron 3 diariser; each case carries a message that follows
// the case's fixed prefix in the description.
class Nemotron3Error : public orvanta::platform::TypedError<Nemotron3Error, Nemotron3ErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
