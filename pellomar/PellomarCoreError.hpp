#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace pellomar {

// The package's general error. Its description is the carried text itself.
class PellomarCoreError : public std::exception {
public:
    struct InvalidConfiguration {
        std::string message;
        bool operator==(const InvalidConfiguration&) const = default;
    };
    using Case = std::variant<InvalidConfiguration>;

    explicit PellomarCoreError(Case c) : kind_(std::move(c)) {}
    static PellomarCoreError invalidConfiguration(std::string message) {
        return PellomarCoreError(InvalidConfiguration{std::move(message)});
    }

    const Case& kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return std::get<InvalidConfiguration>(kind_).message.c_str(); }

    // The carried text itself, with no prefix; the other fields are empty.
    std::optional<std::string> errorDescription() const { return std::get<InvalidConfiguration>(kind_).message; }
    std::optional<std::string> failureReason() const { return std::nullopt; }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    std::optional<std::string> helpAnchor() const { return std::nullopt; }

private:
    Case kind_;
};

}  // namespace pellomar
