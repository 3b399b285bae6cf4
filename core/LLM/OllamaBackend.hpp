#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/ServerSentEvents.hpp"

namespace orvanta {

class DebugLog;

namespace platform::http {
class HttpClient;
}

// Reads the newline-delimited JSON of a chat answer: hands every non-empty
// message content to `onText` as it comes and keeps the counts of the last
// line marked done. Lines that are not JSON objects are skipped;
// platform::CancellationError before a line when `stop` was requested.
class ChatStreamReader {
public:
    explicit ChatStreamReader(LLMBackend::TextCallback onText) : onText_(std::move(onText)) {}

    void feed(std::string_view chunk, const std::stop_token& stop = {});
    // At the end of the stream (a last line without line end is read too).
    void finish(const std::stop_token& stop = {});
    // Prompt and generated counts; no cache counts.
    const LLMUsage& usage() const noexcept { return usage_; }

private:
    void handleLine(std::string_view line, const std::stop_token& stop);

    LLMBackend::TextCallback onText_;
    LineSplitter lines_;
    LLMUsage usage_;
};

struct OllamaBackendOptions {
    // The program's shared client when null.
    platform::http::HttpClient* client = nullptr;
    // The shared debug log when null.
    DebugLog* log = nullptr;
};

// A local LLM server's chat endpoint ("api/chat", newline-delimited JSON) and
// model list ("api/tags"). Calls cost nothing. One object serves any number of
// concurrent calls.
class OllamaBackend final : public LLMBackend {
public:
    static constexpr std::string_view defaultBase = "http://127.0.0.1:11434";

    using Options = OllamaBackendOptions;

    // `baseURL` as the user typed it; an address that fails validatedBase is
    // replaced by defaultBase.
    explicit OllamaBackend(std::string_view baseURL, Options options = {});
    OllamaBackend(const OllamaBackend&) = delete;
    OllamaBackend& operator=(const OllamaBackend&) = delete;

    // The trimmed address when it has a host, no user or password, a host
    // that is not link-local or unspecified, and either https or http to a
    // private or local host; nothing otherwise. Path, port and query are kept.
    static std::optional<std::string> validatedBase(std::string_view text);

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop = {}) override;
    void prewarm() noexcept override;

    const std::string& baseURL() const noexcept { return baseURL_; }
    // baseURL followed by the path component `component` (the query kept).
    std::string url(std::string_view component) const;

private:
    std::string baseURL_;
    platform::http::HttpClient& client_;
    DebugLog* log_;  // the shared log when null, looked up only when used
};

}  // namespace orvanta
