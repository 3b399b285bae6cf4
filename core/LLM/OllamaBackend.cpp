/*
 * Talks to an Ollama server over HTTP and turns its line-by-line JSON answer into text fragments
 * and token counts. The constructor settles the base address through validatedBase, and url
 * derives each endpoint from it. stream posts the request and feeds incoming chunks to a
 * ChatStreamReader, which lives for that one call; its finish must run after the last chunk and
 * before the counts are read. HTTP failures are sorted by whether the server had begun to answer.
 */
#include "core/LLM/OllamaBackend.hpp"

#include "core/DebugLog.hpp"
#include "core/LLM/ServerSentEvents.hpp"
#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpClient.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace orvanta {

namespace http = platform::http;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// White space and line breaks (Unicode ones included) off both ends.
std::string_view trimmed(std::string_view text) {
    // Moves forward one decoded character at a time, because white space such as U+3000 takes
    // several bytes.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isWhiteSpace(Utf8::next(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Decodes the last character again from its first byte. It is dropped only if it is white
        // space and ends exactly at `end`, so malformed trailing bytes stop the trimming.
        std::size_t pos = start;
        if (!isWhiteSpace(Utf8::next(text, pos)) || pos != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Changes ASCII letters only and ignores the locale, which is enough for comparing URL schemes.
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// A count that is missing or not an integer reads as 0 instead of throwing. `object` must be a
// JSON object.
std::int64_t integerOrZero(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

std::string modelHint(const std::string& model) {
    return "Ollama : mod\u00E8le \u00AB " + model + " \u00BB install\u00E9 ? (ollama pull)";
}

}  // namespace

// ---- chat stream ------------------------------------------------------------------------

void ChatStreamReader::feed(std::string_view chunk, const std::stop_token& stop) {
    lines_.feed(chunk, [&](std::string_view line) { handleLine(line, stop); });
}

void ChatStreamReader::finish(const std::stop_token& stop) {
    lines_.finish([&](std::string_view line) { handleLine(line, stop); });
}

void ChatStreamReader::handleLine(std::string_view line, const std::stop_token& stop) {
    // Checked for each line, so a stop also takes effect in the middle of a chunk that carries
    // many lines.
    platform::throwIfStopped(stop);
    if (line.empty() || line.front() != '{') return;
    // With exceptions turned off, a malformed line gives a discarded value, which the next test
    // skips, and the stream goes on.
    const json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return;
    if (auto message = object.find("message"); message != object.end() && message->is_object()) {
        auto content = message->find("content");
        if (content != message->end() && content->is_string()) {
            // A reference into `object`, so the fragment given to the callback is valid only
            // during that call.
            const auto& text = content->get_ref<const std::string&>();
            if (!text.empty()) onText_(text);
        }
    }
    // Runs after the content is delivered, so text on the closing line is not lost. The counts are
    // assigned, not added: a later done line replaces an earlier one.
    if (auto done = object.find("done"); done != object.end() && done->is_boolean() && done->get<bool>()) {
        usage_.inputTokens = integerOrZero(object, "prompt_eval_count");
        usage_.outputTokens = integerOrZero(object, "eval_count");
    }
}

// ---- backend ----------------------------------------------------------------------------

OllamaBackend::OllamaBackend(std::string_view baseURL, Options options)
    : baseURL_(validatedBase(baseURL).value_or(std::string(defaultBase))),
      client_(options.client ? *options.client : http::HttpClient::shared()),
      log_(options.log) {}

std::optional<std::string> OllamaBackend::validatedBase(std::string_view text) {
    const std::string_view candidate = trimmed(text);
    auto url = UrlParts::parse(candidate);
    if (!url || !url->scheme || !url->host || url->host->empty()) return std::nullopt;
    // Credentials inside the address are refused rather than stripped.
    if (url->user || url->password) return std::nullopt;
    if (HostPolicy::isLinkLocalOrUnspecified(*url->host)) return std::nullopt;
    const std::string scheme = lowercased(*url->scheme);
    if (scheme == "https") return std::string(candidate);
    // Plain http sends prompts unencrypted, so it is accepted only when the host is private or
    // local; https passes with any host that got this far.
    if (scheme == "http" && HostPolicy::isPrivateOrLocal(*url->host)) return std::string(candidate);
    return std::nullopt;
}

std::string OllamaBackend::url(std::string_view component) const {
    const std::string_view base = baseURL_;
    const auto authority = base.find("://");
    const std::size_t authorityStart = authority == std::string_view::npos ? 0 : authority + 3;
    std::size_t pathStart = base.find_first_of("/?#", authorityStart);
    if (pathStart == std::string_view::npos) pathStart = base.size();
    std::string_view rest = base.substr(pathStart);
    // The fragment is cut before the query is looked for, since a "?" after "#" belongs to the
    // fragment.
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto queryStart = rest.find('?');
    const std::string_view path = rest.substr(0, queryStart);

    std::string out(base.substr(0, pathStart));
    out.append(path);
    // Adds the separator only where it is missing, so bases with and without a final slash give
    // the same address.
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(component);
    if (queryStart != std::string_view::npos) out.append(rest.substr(queryStart));
    return out;
}

LLMUsage OllamaBackend::stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop) {
    // The blocks become one system message separated by blank lines; with no blocks, a system
    // message with empty content is still sent.
    std::string system;
    for (std::size_t i = 0; i < request.systemBlocks.size(); ++i) {
        if (i > 0) system += "\n\n";
        system += request.systemBlocks[i];
    }
    const json body = {
        {"model", request.model},
        {"stream", true},
        {"keep_alive", "30m"},
        {"messages",
         json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", request.user}}})},
        {"options", {{"num_predict", request.maxTokens}, {"temperature", 0.2}}},
    };

    http::Request httpRequest;
    httpRequest.method = "POST";
    httpRequest.url = url("api/chat");
    httpRequest.headers.add("content-type", "application/json");
    // The replace handler turns invalid UTF-8 in the prompt into U+FFFD; the default handler would
    // throw instead.
    httpRequest.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    httpRequest.timeout = 180s;
    httpRequest.stallTimeout = 60s;
    httpRequest.maxResponseBytes = kMaxStreamedAnswerBytes;

    ChatStreamReader reader(onText);
    // Set once a status arrives, whatever it is. It tells the catch block whether a failure means
    // the server could not be reached or a started answer broke off.
    bool answered = false;
    http::StreamHandler handler{
        .onResponse =
            [&](int status, const http::Headers&) {
                answered = true;
                // The server's own error text is not read: the hint says more.
                if (status != 200) throw LLMError(LLMError::Http{status, modelHint(request.model)});
            },
        .onChunk =
            [&](std::string_view chunk) {
                reader.feed(chunk, stop);
                return true;
            },
    };

    try {
        client_.stream(httpRequest, handler, stop);
    } catch (const http::HttpError& e) {
        if (e.kind() == http::HttpErrorKind::cancelled) throw platform::CancellationError();
        if (!answered) {
            // The user reads a French sentence; the detail goes to the log.
            (log_ ? *log_ : DebugLog::shared()).log("llm", std::string("Ollama injoignable : ") + e.what());
            throw LLMError(LLMError::Transport{"Ollama injoignable (" + std::string(e.localizedDescription()) + ")"});
        }
        // The answer had begun, so the transport error goes on unchanged, as the interface
        // promises; fragments already handed over stay with the caller.
        throw;
    }
    // Reached only when the transfer ended normally, so a line cut short by a failure is not read
    // as the last one.
    reader.finish(stop);
    return reader.usage();
}

// The answer is discarded. Building the address sits inside the try as well, because an exception
// leaving a noexcept function would end the program.
void OllamaBackend::prewarm() noexcept {
    try {
        http::Request request;
        request.url = url("api/tags");
        request.timeout = 3s;
        client_.send(request);
    } catch (...) {
        // Best effort only.
    }
}

}  // namespace orvanta
