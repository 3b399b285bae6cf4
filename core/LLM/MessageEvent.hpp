#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The fields of one event of a messages API stream that the reader acts on,
// picked out of its JSON payload in one pass without building a document.
struct MessageEvent {
    // A string member: its decoded value when `present`.
    struct Text {
        std::string value;
        bool present = false;
    };
    struct Usage {
        std::optional<std::int64_t> inputTokens;
        std::optional<std::int64_t> outputTokens;
        std::optional<std::int64_t> cacheReadTokens;
        std::optional<std::int64_t> cacheWriteTokens;
    };

    Text type;
    // "delta", when an object: its string "type", "text" and "stop_reason".
    bool hasDelta = false;
    Text deltaType;
    Text deltaText;
    Text stopReason;
    // "message" → "usage", when both are objects; integer counts only.
    std::optional<Usage> messageUsage;
    // "usage", when an object.
    std::optional<Usage> usage;
    // "error" → "message", when "error" is an object and "message" a string.
    Text errorMessage;

    // Reads `payload`; false when it is not a valid JSON object with a string
    // "type" (the event is then ignored). Keys repeated in an object count by
    // their last occurrence; integers are those written without fraction or
    // exponent that fit in 64 bits. `event` is reset first, so one value can
    // be reused from event to event without allocating.
    static bool parse(std::string_view payload, MessageEvent& event);
};

}  // namespace orvanta
