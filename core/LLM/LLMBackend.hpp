#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/LLM/LLMRequest.hpp"
#include "platform/Errors/TypedError.hpp"

namespace orvanta {

// Token counts of one completed call.
struct LLMUsage {
    std::int64_t inputTokens = 0;       // billed at the normal input rate
    std::int64_t outputTokens = 0;      // generated
    std::int64_t cacheReadTokens = 0;   // served from the provider's prompt cache
    std::int64_t cacheWriteTokens = 0;  // written into the provider's prompt cache

    LLMUsage operator+(const LLMUsage& other) const {
        return {inputTokens + other.inputTokens, outputTokens + other.outputTokens,
                cacheReadTokens + other.cacheReadTokens, cacheWriteTokens + other.cacheWriteTokens};
    }
    LLMUsage& operator+=(const LLMUsage& other) { return *this = *this + other; }
    bool operator==(const LLMUsage&) const = default;
};

struct LLMErrorCases {
    struct Http {
        int status;
        std::string body;
    };
    struct Transport {
        std::string message;
    };
    struct MissingKey {};
    struct Refusal {};
    using Case = std::variant<Http, Transport, MissingKey, Refusal>;
};

// A failed LLM call; what() is the French sentence the user sees.
class LLMError : public platform::TypedError<LLMError, LLMErrorCases> {
public:
    using TypedError::TypedError;
    // The French description of an error case.
    static std::string describe(const Case& c);
};

// Who answers a request, as a stream of text. Implementations are shared,
// long-lived and used by several threads at once.
class LLMBackend {
public:
    using TextCallback = std::function<void(std::string_view fragment)>;

    virtual ~LLMBackend() = default;

    // Sends the request and calls onText with each fragment of the reply, in
    // order, on the backend's thread; returns the usage once the reply is
    // complete. Throws LLMError; platform::CancellationError when `stop` was
    // requested; the HTTP layer's transport error when an accepted answer
    // breaks off. Fragments delivered before a failure stay delivered.
    virtual LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop = {}) = 0;

    // Best effort: makes the next stream start faster. Never throws.
    virtual void prewarm() noexcept = 0;

    // Whether its answers come from a model service whose use the cost
    // tracker counts; the offline stand-in's canned answers do not.
    virtual bool billed() const noexcept { return true; }
};

// Makes outside text safe to place between prompt tags: "<" becomes "‹" and
// ">" becomes "›", nothing else changes.
std::string promptSafe(std::string_view text);

}  // namespace orvanta
