#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvanta::platform {

// The shape of every typed error: an exception carrying one case of a variant.
//
//   struct FetchErrorCases {
//       struct Timeout {};
//       struct HttpStatus { int code; };
//       using Case = std::variant<Timeout, HttpStatus>;
//   };
//   class FetchError : public platform::TypedError<FetchError, FetchErrorCases> {
//   public:
//       using TypedError::TypedError;
//       static std::string describe(const Case& c);  // the text what() gives
//   };
//
// The case structs live in `Cases`, a base of the error, so callers keep
// naming them `FetchError::Timeout`; they cannot sit in the error class itself
// because the base needs the variant before the class is complete. The
// description is made once, at construction, so what() never allocates.
template <typename Derived, typename Cases>
class TypedError : public std::exception, public Cases {
public:
    using Case = typename Cases::Case;

    explicit TypedError(Case c) : kind_(std::move(c)), message_(Derived::describe(kind_)) {}

    const Case& kind() const noexcept { return kind_; }
    template <typename C>
    bool is() const noexcept {
        return std::holds_alternative<C>(kind_);
    }
    // Null when the error holds another case.
    template <typename C>
    const C* as() const noexcept {
        return std::get_if<C>(&kind_);
    }

    const char* what() const noexcept override { return message_.c_str(); }

    // The descriptive accessors callers may ask any error for: the
    // description is what() for every case; the others are empty unless an
    // error gives its own.
    std::optional<std::string> errorDescription() const { return message_; }
    std::optional<std::string> failureReason() const { return std::nullopt; }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    std::optional<std::string> helpAnchor() const { return std::nullopt; }

private:
    Case kind_;
    std::string message_;
};

}  // namespace orvanta::platform
