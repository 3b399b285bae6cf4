// Whole HTTP answers, written byte for byte by a server on 127.0.0.1 in this
// process, read by the real client: status lines, header fields and folded
// lines, redirects, size caps, resumed downloads.
//
// The input is a first line of operations, then the answers, separated by
// "\n=====\n". Each request the client makes takes the next answer; an answer
// starting with "+" leaves its connection open for the next request (so the
// client reuses it), any other is followed by the server closing it.
// Operations, one letter each, with modifiers after it:
//   G send a GET, P send a POST, H send a HEAD, S stream a GET,
//   D download afresh, R resume a download of 5 bytes, I the same with If-Range;
//   n: redirects not followed, v: every redirect vetoed, 1: at most one hop,
//   c: a cap of 16 bytes, z: no compression offered.
// Several operations share one client, so an answer meets the handles and
// connections the earlier ones left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/Http/Url.hpp"
#include "platform/fuzz/ScratchFolder.hpp"
#include "platform/tests/support/ScriptedHttpServer.hpp"

namespace {

namespace http = orvanta::platform::http;
namespace fs = std::filesystem;
using orvanta::testing::ScriptedHttpServer;

constexpr std::string_view kSeparator = "\n=====\n";
constexpr std::string_view kPartial = "01234";
constexpr std::uint64_t kCap = 16;
constexpr std::size_t kMaxOperations = 6;

void check(bool holds) {
    if (!holds) std::abort();
}

struct Operation {
    char kind = 'G';
    bool follow = true;
    bool veto = false;
    bool oneHop = false;
    bool capped = false;
    bool compressed = true;
};

std::vector<Operation> operations(std::string_view line) {
    std::vector<Operation> out;
    for (const char c : line) {
        if (std::string_view("GPHSDRI").find(c) != std::string_view::npos) {
            if (out.size() == kMaxOperations) break;
            out.push_back({c});
            continue;
        }
        if (out.empty()) continue;
        Operation& op = out.back();
        if (c == 'n') op.follow = false;
        if (c == 'v') op.veto = true;
        if (c == '1') op.oneHop = true;
        if (c == 'c') op.capped = true;
        if (c == 'z') op.compressed = false;
    }
    if (out.empty()) out.push_back({});
    return out;
}

std::vector<ScriptedHttpServer::Answer> answers(std::string_view text) {
    std::vector<ScriptedHttpServer::Answer> out;
    for (;;) {
        const auto end = text.find(kSeparator);
        std::string_view piece = text.substr(0, end);
        const bool keep = !piece.empty() && piece.front() == '+';
        if (keep) piece.remove_prefix(1);
        out.push_back({std::string(piece), !keep});
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + kSeparator.size());
    }
    return out;
}

std::optional<std::string> contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(const Operation& op, http::CurlHttpClient& client, const ScriptedHttpServer& server,
         const orvanta::fuzzing::ScratchFolder& scratch) {
    http::Request request;
    request.url = server.url("/file");
    request.timeout = std::chrono::seconds(5);
    request.stallTimeout = std::chrono::seconds(2);
    request.redirects.follow = op.follow;
    if (op.oneHop) request.redirects.maxHops = 1;
    // Only this server is ever asked: a hop anywhere else ends at its 3xx.
    request.redirects.allow = [&](const http::RedirectHop& hop) {
        const auto to = http::parseHttpUrl(hop.toUrl);
        return !op.veto && to && to->scheme == "http" && to->host == "127.0.0.1" && to->port == server.port() &&
               !to->hasUserInfo;
    };
    if (op.capped) request.maxResponseBytes = kCap;
    request.acceptCompressed = op.compressed;

    switch (op.kind) {
        case 'G':
        case 'P':
        case 'H': {
            if (op.kind == 'P') {
                request.method = "POST";
                request.body = "name=value";
                request.headers.add("Content-Type", "application/x-www-form-urlencoded");
            }
            if (op.kind == 'H') request.method = "HEAD";
            const auto response = client.send(request);
            if (op.capped) check(response.body.size() <= kCap);
            if (op.kind == 'H') check(response.body.empty());
            return;
        }
        case 'S': {
            int heads = 0;
            std::uint64_t received = 0;
            http::StreamHandler handler;
            handler.onResponse = [&](int, const http::Headers&) { ++heads; };
            handler.onChunk = [&](std::string_view chunk) {
                check(heads == 1);  // the head comes first, once
                received += chunk.size();
                return true;
            };
            client.stream(request, handler);
            check(heads <= 1);
            if (op.capped) check(received <= kCap);
            return;
        }
        default: {
            const fs::path destination = scratch / "file";
            const fs::path partial = scratch / "file.part";
            std::error_code ignored;
            fs::remove(destination, ignored);
            fs::remove(partial, ignored);
            const bool resuming = op.kind != 'D';
            if (resuming) std::ofstream(partial, std::ios::binary) << kPartial;
            http::DownloadOptions options;
            if (op.kind == 'I') options.ifRange = "\"v1\"";
            const std::size_t before = server.requests().size();
            const auto result = client.download(request, destination, options);
            if (result.completed) {
                const auto stored = contents(destination);
                check(stored && stored->size() == result.bytes && !fs::exists(partial));
                if (op.capped) check(stored->size() <= kCap);
                // Bytes appended to the partial file follow what it held.
                if (result.resumed) check(stored->starts_with(kPartial));
                return;
            }
            check(!fs::exists(destination));
            // An answer that is not the file leaves the partial one alone,
            // unless a range the client did not ask for made it start over
            // (its next request then asks for no range).
            const auto heads = server.requests();
            bool ranged = resuming;
            for (std::size_t i = before; i < heads.size(); ++i)
                ranged = ranged && heads[i].find("\r\nRange: bytes=5-\r\n") != std::string::npos;
            if (ranged) check(contents(partial) == std::string(kPartial));
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    // An open connection waits this long for the client's next request.
    static ScriptedHttpServer server(std::chrono::milliseconds(50));
    scratch.clear();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const auto ops = operations(input.substr(0, newline));
    server.script(newline == std::string_view::npos ? std::vector<ScriptedHttpServer::Answer>{}
                                                    : answers(input.substr(newline + 1)));

    http::CurlHttpClient client;
    for (const Operation& op : ops) {
        try {
            run(op, client, server, scratch);
        } catch (const http::HttpError&) {
        }
    }
    return 0;
}
