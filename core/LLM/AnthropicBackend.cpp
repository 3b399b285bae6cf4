/*
 * Sends one prompt to the messages API and passes the answer's text on while it streams in. stream
 * calls run, which builds the request, waits for a slot in the Gate and lets the HTTP client push
 * chunks into a MessageEventReader. The reader turns lines into events, hands text to the callback
 * and adds up the token usage that run returns. Answers other than 200 are gathered as error text
 * and thrown as LLMError. stream repeats the request once, without the thinking field, when a 400
 * complains about it.
 */
#include "core/LLM/AnthropicBackend.hpp"

#include "core/AppVersion.hpp"
#include "core/LLM/MessageEvent.hpp"
#include "core/DebugLog.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Http/Url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace orvanta {

namespace http = platform::http;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Changes ASCII letters only, independently of the locale. Bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// An error answer keeps whole lines until it holds this many characters.
constexpr std::size_t kErrorBodyCharacters = 601;

}  // namespace

// ---- event stream -------------------------------------------------------------------------

void MessageEventReader::feed(std::string_view chunk, const std::stop_token& stop) {
    // A chunk may end in the middle of a line, so events are taken from the lines that lines_
    // delivers, not from chunks. Exceptions from handleLine leave through here.
    lines_.feed(chunk, [&](std::string_view line) { handleLine(line, stop); });
}

// Has to follow the last chunk and precede the reading of the usage: it may still deliver a line,
// and with it text, token counts or an LLMError.
void MessageEventReader::finish(const std::stop_token& stop) {
    lines_.finish([&](std::string_view line) { handleLine(line, stop); });
}

void MessageEventReader::handleLine(std::string_view line, const std::stop_token& stop) {
    // Checked for each line, so a stop takes effect even in the middle of a large chunk.
    platform::throwIfStopped(stop);
    auto payload = ServerSentEvents::dataPayload(line);
    // Only a JSON object can be an event; anything else is skipped unparsed.
    if (!payload || payload->empty() || payload->front() != '{') return;
    MessageEvent& event = event_;
    if (!MessageEvent::parse(*payload, event)) return;
    const std::string& type = event.type.value;

    if (type == "content_block_delta") {
        // Other kinds of delta are dropped without notice; only text deltas reach the callback.
        if (event.deltaType.present && event.deltaType.value == "text_delta" && event.deltaText.present)
            onText_(event.deltaText.value);
    } else if (type == "message_start") {
        if (const auto& usage = event.messageUsage) {
            // A counter missing from the event is taken as zero.
            usage_.inputTokens = usage->inputTokens.value_or(0);
            usage_.cacheReadTokens = usage->cacheReadTokens.value_or(0);
            usage_.cacheWriteTokens = usage->cacheWriteTokens.value_or(0);
            usage_.outputTokens = usage->outputTokens.value_or(0);
        }
    } else if (type == "message_delta") {
        // The count in this event is a running total, so it replaces the former one: 3 at the
        // start and then 40 gives 40, not 43.
        if (event.usage && event.usage->outputTokens) usage_.outputTokens = *event.usage->outputTokens;
        // Text delivered before the refusal has already gone to the callback; the exception does
        // not take it back.
        if (event.stopReason.present && event.stopReason.value == "refusal") throw LLMError(LLMError::Refusal{});
    } else if (type == "error") {
        // The HTTP status was already 200 by now, so a fixed 529 stands for every error event. Not
        // being 400, it cannot set off the second attempt in stream, which would deliver the text
        // twice.
        throw LLMError(LLMError::Http{529, event.errorMessage.present ? event.errorMessage.value : "erreur de stream"});
    }
}

// ---- backend ----------------------------------------------------------------------------

// At most `maxConnections` exchanges with the host at once; a waiting call
// still answers its stop token.
struct AnthropicBackend::Gate {
    std::mutex mutex;
    std::condition_variable_any freed;
    // Stays between 0 and maxConnections, provided each successful acquire or tryAcquire is
    // matched by exactly one release.
    std::size_t inUse = 0;

    void acquire(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        // The wait gives false only when a stop was requested and no slot is free. A free slot is
        // thus taken even after a stop request.
        if (!freed.wait(lock, stop, [this] { return inUse < maxConnections; })) throw platform::CancellationError();
        ++inUse;
    }
    bool tryAcquire() {
        std::lock_guard lock(mutex);
        if (inUse >= maxConnections) return false;
        ++inUse;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            --inUse;
        }
        // Notified after the lock is dropped, so the woken thread does not run straight into it.
        // One slot came free, so one waiter is enough.
        freed.notify_one();
    }
};

namespace {

// Gives the slot back on every way out, exceptions included. It is built only once a slot is held,
// and cannot be copied because a copy would release the same slot twice.
struct GateSlot {
    explicit GateSlot(std::function<void()> onRelease) : release(std::move(onRelease)) {}
    ~GateSlot() { release(); }
    GateSlot(const GateSlot&) = delete;
    GateSlot& operator=(const GateSlot&) = delete;
    std::function<void()> release;
};

}  // namespace

AnthropicBackend::AnthropicBackend(std::string apiKey, std::optional<std::string> workspaceID, Options options)
    : apiKey_(std::move(apiKey)),
      client_(options.client ? *options.client : http::HttpClient::shared()),
      log_(options.log),
      gate_(std::make_unique<Gate>()) {
    // An empty identifier counts as none, which keeps run from sending an empty header.
    if (workspaceID && !workspaceID->empty()) workspaceID_ = std::move(workspaceID);

    auto base = http::parseHttpUrl(options.baseURL);
    if (!base || base->hasUserInfo || !base->query.empty())
        throw std::invalid_argument("adresse de l'API invalide");
    // The key travels in a header, so plain HTTP is accepted only towards this machine.
    if (base->scheme != "https" && !HostPolicy::isLoopback(base->host))
        throw std::invalid_argument("adresse de l'API refusée : https exigé hors de cette machine");
    std::string path = base->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // A base path of "/proxy/" gives an endpoint path of "/proxy/v1/messages", while rootURL_
    // keeps the origin alone, for prewarm.
    rootURL_ = base->origin() + "/";
    endpoint_ = base->origin() + path + "/v1/messages";
}

AnthropicBackend::~AnthropicBackend() = default;

// Compares prefixes, so longer names of the same model match too. Without a match the request
// carries no thinking field at all.
std::optional<std::string_view> AnthropicBackend::thinkingParam(std::string_view model) {
    if (model.starts_with("claude-haiku-5")) return "disabled";
    if (model.starts_with("claude-sonnet-5-5")) return "between_tools";
    return std::nullopt;
}

std::string AnthropicBackend::buildBody(const LLMRequest& request, bool includeThinking) {
    json system = json::array();
    for (const auto& block : request.systemBlocks) {
        // Skipped so that no empty text block is sent; each block kept gets its own cache mark.
        if (block.empty()) continue;
        system.push_back({{"type", "text"}, {"text", block}, {"cache_control", {{"type", "ephemeral"}}}});
    }
    json body = {
        {"model", request.model},
        {"max_tokens", request.maxTokens},
        {"stream", true},
        {"system", std::move(system)},
        {"messages", json::array({{{"role", "user"}, {"content", request.user}}})},
    };
    if (includeThinking)
        if (auto type = thinkingParam(request.model)) body["thinking"] = {{"type", std::string(*type)}};
    // Replacement characters rather than an exception for text that is not UTF-8.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string AnthropicBackend::withoutKey(std::string text) const {
    // A key too short to be a real one would match ordinary text.
    if (apiKey_.size() < 8) return text;
    constexpr std::string_view masked = "[clé masquée]";
    // The search resumes behind the inserted mask, so replaced text is never scanned again and the
    // loop ends.
    for (auto at = text.find(apiKey_); at != std::string::npos; at = text.find(apiKey_, at + masked.size()))
        text.replace(at, apiKey_.size(), masked);
    return text;
}

void AnthropicBackend::announceMandatoryUpdate(const std::string& responseURL) const {
    // Only the configured host may lock the application into its update screen.
    auto from = http::parseHttpUrl(responseURL);
    auto configured = http::parseHttpUrl(endpoint_);
    if (!from || !configured || !http::sameOrigin(*from, *configured)) return;
    // Listeners are called on the main queue when there is one, otherwise directly on the calling
    // thread.
    if (platform::MainQueue::isInstalled())
        platform::MainQueue::current().post([] { AppVersion::mandatoryUpdateRequired().emit(); });
    else
        AppVersion::mandatoryUpdateRequired().emit();
}

// Makes a single attempt and blocks until the answer is complete. It throws CancellationError on a
// stop, and LLMError for a failed connection or a status other than 200.
LLMUsage AnthropicBackend::run(const LLMRequest& request, const TextCallback& onText, const std::stop_token& stop,
                               bool includeThinking) {
    http::Request httpRequest;
    httpRequest.method = "POST";
    httpRequest.url = endpoint_;
    httpRequest.headers.add("x-api-key", apiKey_);
    httpRequest.headers.add("anthropic-version", "2023-06-01");
    if (workspaceID_) httpRequest.headers.add("anthropic-workspace-id", *workspaceID_);
    httpRequest.headers.add("content-type", "application/json");
    httpRequest.headers.add("accept", "text/event-stream");
    httpRequest.body = buildBody(request, includeThinking);
    httpRequest.timeout = 180s;
    httpRequest.stallTimeout = 60s;
    httpRequest.maxResponseBytes = kMaxStreamedAnswerBytes;
    // The key stays with the API's own host, whatever a redirect says.
    httpRequest.credentialHeaders = {"x-api-key"};

    platform::throwIfStopped(stop);
    gate_->acquire(stop);
    // Declared right after acquire, with nothing in between that could throw and lose the slot.
    GateSlot slot([this] { gate_->release(); });

    MessageEventReader reader(onText);
    int status = 0;
    bool answered = false;
    LineSplitter errorLines;
    std::string errorBody;
    std::size_t errorCharacters = 0;
    // Keeps or drops whole lines: with 600 characters held, a line of 300 is still added, and the
    // next one is dropped. Lines are joined without their line ends.
    auto keepErrorLine = [&](std::string_view line) {
        if (errorCharacters >= kErrorBodyCharacters) return;
        errorBody.append(line);
        errorCharacters += Utf8::scalarCount(line);
    };

    http::StreamHandler handler{
        .onResponse =
            [&](int code, const http::Headers&) {
                answered = true;
                status = code;
            },
        .onChunk =
            [&](std::string_view chunk) {
                // Only a 200 feeds the reader, so the callback never sees the text of an error
                // answer.
                if (status == 200) {
                    reader.feed(chunk, stop);
                    return true;
                }
                errorLines.feed(chunk, keepErrorLine);
                return errorCharacters < kErrorBodyCharacters;
            },
    };

    http::Response response;
    try {
        response = client_.stream(httpRequest, handler, stop);
    } catch (const http::HttpError& e) {
        // Turned into the same exception that a stop raises elsewhere, so callers have one kind of
        // cancellation to handle.
        if (e.kind() == http::HttpErrorKind::cancelled) throw platform::CancellationError();
        if (!answered) {
            // The user reads a French sentence; the detail (which names the host) goes to the log.
            (log_ ? *log_ : DebugLog::shared()).log("llm", withoutKey(std::string("requête échouée : ") + e.what()));
            throw LLMError(LLMError::Transport{std::string(e.localizedDescription())});
        }
        // Once the response has begun, the failure goes up unchanged as an HttpError, not as an
        // LLMError.
        throw;
    }

    // Also catches a call that returned without onResponse having run, as the status is still 0
    // then.
    if (status < 100) throw LLMError(LLMError::Transport{"réponse invalide"});
    if (status == 200) {
        reader.finish(stop);
        return reader.usage();
    }
    errorLines.finish(keepErrorLine);
    // The update is announced in addition to the error: the 426 is still thrown below.
    if (status == 426) announceMandatoryUpdate(response.url.empty() ? endpoint_ : response.url);
    throw LLMError(LLMError::Http{status, withoutKey(std::move(errorBody))});
}

LLMUsage AnthropicBackend::stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop) {
    std::string thinkingBody;
    try {
        return run(request, onText, stop, true);
    } catch (const LLMError& e) {
        const auto* failure = std::get_if<LLMError::Http>(&e.kind());
        // Tells a rejected thinking field from other bad requests by the word in the error text,
        // in upper or lower case. Everything else goes up unchanged.
        if (!failure || failure->status != 400 || asciiLowercased(failure->body).find("thinking") == std::string::npos)
            throw;
        // Copied because the exception ends with this handler, and the second attempt runs outside
        // it.
        thinkingBody = failure->body;
    }
    (log_ ? *log_ : DebugLog::shared()).log("llm", "400 lié à thinking, nouvel essai sans : " + Graphemes::clamped(thinkingBody, 120, ""));
    // Nothing catches a failure of this attempt, so a call sends two requests at most.
    return run(request, onText, stop, false);
}

// Waits for the answer, up to the 5 seconds set below, and holds a slot meanwhile. The request
// goes to the root address without the key.
void AnthropicBackend::prewarm() noexcept {
    try {
        // With every connection busy there is nothing left to warm.
        if (!gate_->tryAcquire()) return;
        GateSlot slot([this] { gate_->release(); });
        http::Request request;
        request.method = "HEAD";
        request.url = rootURL_;
        request.timeout = 5s;
        client_.send(request);
    } catch (...) {
        // Best effort only.
    }
}

}  // namespace orvanta
