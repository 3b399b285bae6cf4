#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace pellomar {

struct PellomarCoreErrorCases {
    struct InvalidConfiguration {
        std::string message;
        bool operator==(const InvalidConfiguration&) const = default;
    };
    using Case = std::variant<InvalidConfiguration>;
};

// The package's general error. Its description is the carried text itself.
class PellomarCoreError : public orvanta::platform::TypedError<PellomarCoreError, PellomarCoreErrorCases> {
public:
    using TypedError::TypedError;
    // The carried text itself, with no prefix.
    static std::string describe(const Case& c) { return std::get<InvalidConfiguration>(c).message; }
    static PellomarCoreError invalidConfiguration(std::string message) {
        return PellomarCoreError(InvalidConfiguration{std::move(message)});
    }
};

}  // namespace pellomar
