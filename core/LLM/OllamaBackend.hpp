#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/LLM/LLMBackend.hpp"

namespace orvanta {

namespace platform::http {
class HttpClient;
}

struct OllamaBackendOptions {
    // The program's shared client when null.
    platform::http::HttpClient* client = nullptr;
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
};

}  // namespace orvanta
