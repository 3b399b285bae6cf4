// The messages API event reader on arbitrary bytes, fed in pieces whose sizes
// the first byte picks. Every "data:" payload is also read by a full JSON
// parser; the one-pass event reading must agree with it on whether the
// event counts and on every field the reader acts on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/MessageEvent.hpp"
#include "core/LLM/ServerSentEvents.hpp"
#include "platform/Http/HttpError.hpp"

namespace {

using json = nlohmann::json;

void check(bool agreed) {
    if (!agreed) std::abort();
}

std::optional<std::string> stringAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const json* objectAt(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<std::int64_t> integerAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

void checkText(const orvanta::MessageEvent::Text& text, const std::optional<std::string>& expected) {
    check(text.present == expected.has_value());
    if (expected) check(text.value == *expected);
}

void checkUsage(const std::optional<orvanta::MessageEvent::Usage>& usage, const json* expected) {
    check(usage.has_value() == (expected != nullptr));
    if (!expected) return;
    check(usage->inputTokens == integerAt(*expected, "input_tokens"));
    check(usage->outputTokens == integerAt(*expected, "output_tokens"));
    check(usage->cacheReadTokens == integerAt(*expected, "cache_read_input_tokens"));
    check(usage->cacheWriteTokens == integerAt(*expected, "cache_creation_input_tokens"));
}

// The full parser takes a NUL byte for the end of its input and so accepts
// an object followed by NULs, which is not JSON; such payloads are not compared.
void compareWithFullParser(std::string_view payload) {
    if (payload.find('\0') != std::string_view::npos) return;
    orvanta::MessageEvent event;
    const bool read = orvanta::MessageEvent::parse(payload, event);
    const json document = json::parse(payload, nullptr, false);
    const bool counts = !document.is_discarded() && document.is_object() && stringAt(document, "type");
    check(read == counts);
    if (!counts) return;
    checkText(event.type, stringAt(document, "type"));
    const json* delta = objectAt(document, "delta");
    check(event.hasDelta == (delta != nullptr));
    if (delta) {
        checkText(event.deltaType, stringAt(*delta, "type"));
        checkText(event.deltaText, stringAt(*delta, "text"));
        checkText(event.stopReason, stringAt(*delta, "stop_reason"));
    }
    const json* message = objectAt(document, "message");
    checkUsage(event.messageUsage, message ? objectAt(*message, "usage") : nullptr);
    checkUsage(event.usage, objectAt(document, "usage"));
    const json* error = objectAt(document, "error");
    checkText(event.errorMessage, error ? stringAt(*error, "message") : std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    std::size_t delivered = 0;
    orvanta::MessageEventReader reader([&](std::string_view text) { delivered += text.size(); });
    try {
        for (std::size_t i = 0; i < stream.size(); i += piece) reader.feed(stream.substr(i, piece));
        reader.finish();
    } catch (const orvanta::LLMError&) {
        // An "error" event or a refusal ends the stream.
    }

    orvanta::LineSplitter lines(256);  // a small cap, so that long lines take that path too
    auto onLine = [](std::string_view line) {
        const auto payload = orvanta::ServerSentEvents::dataPayload(line);
        if (payload && !payload->empty() && payload->front() == '{') compareWithFullParser(*payload);
    };
    try {
        for (std::size_t i = 0; i < stream.size(); i += piece) lines.feed(stream.substr(i, piece), onLine);
        lines.finish(onLine);
    } catch (const orvanta::platform::http::HttpError& error) {
        check(error.kind() == orvanta::platform::http::HttpErrorKind::tooLarge);
    }
    return 0;
}
