#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/MessageEvent.hpp"
#include "core/LLM/ServerSentEvents.hpp"

namespace orvanta {

class DebugLog;

namespace platform::http {
class HttpClient;
}

// Reads the event stream of a messages API answer: hands every text delta to
// `onText` as it comes and keeps the token counts the events report. Throws
// LLMError for an "error" event (status 529) and for a refusal;
// platform::CancellationError before a line when `stop` was requested.
class MessageEventReader {
public:
    explicit MessageEventReader(LLMBackend::TextCallback onText) : onText_(std::move(onText)) {}

    void feed(std::string_view chunk, const std::stop_token& stop = {});
    // At the end of the stream (a last line without line end is read too).
    void finish(const std::stop_token& stop = {});
    const LLMUsage& usage() const noexcept { return usage_; }

private:
    void handleLine(std::string_view line, const std::stop_token& stop);

    LLMBackend::TextCallback onText_;
    LineSplitter lines_;
    LLMUsage usage_;
    MessageEvent event_;  // reused from line to line
};

struct AnthropicBackendOptions {
    // The API's base address: https, or http to a loopback host (tests, local
    // relays).
    std::string baseURL = "https://api.anthropic.com";
    // The program's shared client when null.
    platform::http::HttpClient* client = nullptr;
    // The shared debug log when null.
    DebugLog* log = nullptr;
};

// The cloud messages API over HTTPS with server-sent events. One object
// serves any number of concurrent calls; each call keeps its own state.
class AnthropicBackend final : public LLMBackend {
public:
    using Options = AnthropicBackendOptions;

    // Throws std::invalid_argument when the base address is not acceptable
    // (another scheme, http to a host that is not loopback, user info, query).
    AnthropicBackend(std::string apiKey, std::optional<std::string> workspaceID, Options options = {});
    ~AnthropicBackend() override;
    AnthropicBackend(const AnthropicBackend&) = delete;
    AnthropicBackend& operator=(const AnthropicBackend&) = delete;

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop = {}) override;
    void prewarm() noexcept override;

    // The `type` of the thinking parameter sent for a model, or nothing when
    // the body carries none.
    static std::optional<std::string_view> thinkingParam(std::string_view model);

    const std::optional<std::string>& workspaceID() const noexcept { return workspaceID_; }
    // The messages endpoint: the base address followed by "/v1/messages".
    const std::string& endpoint() const noexcept { return endpoint_; }

    // Connections the backend opens to the host at once; more calls wait.
    static constexpr std::size_t maxConnections = 4;

private:
    struct Gate;

    LLMUsage run(const LLMRequest& request, const TextCallback& onText, const std::stop_token& stop,
                 bool includeThinking);
    static std::string buildBody(const LLMRequest& request, bool includeThinking);
    // The server's text without the key, should it ever echo it back.
    std::string withoutKey(std::string text) const;
    void announceMandatoryUpdate(const std::string& responseURL) const;

    std::string apiKey_;
    std::optional<std::string> workspaceID_;
    std::string endpoint_;
    std::string rootURL_;
    platform::http::HttpClient& client_;
    DebugLog* log_;  // the shared log when null, looked up only when used
    std::unique_ptr<Gate> gate_;
};

}  // namespace orvanta
