/*
 * Runs OllamaBackend against a local HTTP server and checks both sides of the exchange. The
 * fixture serves scripted chunks on the chat endpoint, records the requests and collects the text
 * fragments that the backend passes to its callback. Around the normal reply, the tests cover
 * address validation, token usage, error statuses, an unreachable server, oversized replies, a
 * dropped connection and cancellation. Handlers run on the server's threads, so what they record
 * is guarded by a mutex.
 */
#include "core/LLM/OllamaBackend.hpp"

#include "core/DebugLog.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpError.hpp"
#include "core/tests/LLMFixtures.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ollamaBackendTests {

using namespace std::chrono_literals;
using nlohmann::json;
using orvanta::DebugLog;
using orvanta::LLMError;
using orvanta::LLMRequest;
using orvanta::LLMUsage;
using orvanta::OllamaBackend;
using orvanta::testing::LocalHttpServer;
using orvanta::testing::TempDir;
namespace fs = std::filesystem;
namespace http = orvanta::platform::http;

namespace {

std::string fixture(const std::string& name) { return orvanta::testing::llmFixture(name); }

// Splits text after each newline and keeps the newline in the piece, so that joining the pieces
// gives the text back: "a\nb" becomes "a\n" and "b". A last line without a newline is kept, and an
// empty text gives no piece.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// Runs the call and returns a copy of the exception it throws, so a test can look inside it. An
// exception of another type passes through and fails the test, and a call that returns normally
// ends in the logic_error.
template <class Failure>
Failure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& e) {
        return e;
    }
    throw std::logic_error("no failure of the expected type");
}

// Members shared by the server tests. A test first sets up its route and starts the server, then
// builds a backend from the server's URL and streams with collect, which appends to fragments.
class OllamaBackendTest : public ::testing::Test {
protected:
    // Serves `chunks` on POST /api/chat (recording the request); `cut` drops
    // the connection at the end, `holdAt` stalls before that chunk.
    void serveChat(std::vector<std::string> chunks, int status = 200, bool cut = false,
                   std::optional<std::size_t> holdAt = std::nullopt) {
        // The chunks are captured by value because the handler runs long after serveChat has
        // returned.
        server.server().Post("/api/chat", [this, chunks, status, cut, holdAt](const httplib::Request& req,
                                                                              httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                bodies.push_back(req.body);
                contentTypes.push_back(req.get_header_value("Content-Type"));
            }
            res.status = status;
            // httplib calls the provider again and again until the body is finished. The index
            // lives in the mutable lambda, and each response starts with a fresh one at 0.
            res.set_chunked_content_provider(
                "application/x-ndjson", [this, chunks, cut, holdAt, i = std::size_t{0}](size_t,
                                                                                         httplib::DataSink& sink) mutable {
                    // Past the last chunk, done() ends the body properly. Returning false instead
                    // makes httplib drop the connection without the closing chunk, which the
                    // client sees as a broken transfer.
                    if (i == chunks.size()) {
                        if (cut) return false;
                        sink.done();
                        return true;
                    }
                    if (holdAt && i == *holdAt) server.pause(30s);
                    const auto& chunk = chunks[i++];
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        server.start();
    }

    OllamaBackend backend() { return OllamaBackend(server.url("/")); }

    static LLMRequest request() {
        // The empty middle block is deliberate input: it shows in the expected body how blocks are
        // joined.
        return {.model = "qwen2.5:7b", .systemBlocks = {"A", "", "B"}, .user = "Bonjour ?", .maxTokens = 150};
    }

    LocalHttpServer server;
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<std::string> contentTypes;
    std::vector<std::string> fragments;
    orvanta::LLMBackend::TextCallback collect = [this](std::string_view f) { fragments.emplace_back(f); };
};

}  // namespace

TEST(OllamaBackendAddress, Validation) {
    // Plain http is accepted only for local names and private or loopback addresses, while https
    // may also go to public hosts. User info, link-local and unspecified addresses are refused
    // under either scheme. White space around the address is cut, including U+00A0 and U+2028, and
    // the rest comes back unchanged, even an upper-case scheme.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" \t http://192.168.1.20:11434 \n", "http://192.168.1.20:11434"},
        {"\u00A0http://localhost:11434/\u2028", "http://localhost:11434/"},
        {"http://ollama:11434", "http://ollama:11434"},
        {"http://gpu-box.local:11434", "http://gpu-box.local:11434"},
        {"http://10.0.0.5", "http://10.0.0.5"},
        {"HTTP://127.0.0.1:11434", "HTTP://127.0.0.1:11434"},
        {"http://[fd00::5]:11434", "http://[fd00::5]:11434"},
        {"https://llm.example.com/proxy?x=1", "https://llm.example.com/proxy?x=1"},
        {"https://8.8.8.8", "https://8.8.8.8"},
        {"http://llm.example.com:11434", std::nullopt},
        {"http://8.8.8.8:11434", std::nullopt},
        {"http://user@127.0.0.1:11434", std::nullopt},
        {"https://user:pw@llm.example.com", std::nullopt},
        {"http://169.254.10.1:11434", std::nullopt},
        {"https://0.0.0.0:11434", std::nullopt},
        {"http://[fe80::1]:11434", std::nullopt},
        {"http://", std::nullopt},
        {"127.0.0.1:11434", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(OllamaBackend::validatedBase(text), expected) << text;

    // A refused address silently gives the default one.
    EXPECT_EQ(OllamaBackend("http://llm.example.com:11434").baseURL(), OllamaBackend::defaultBase);
    EXPECT_EQ(OllamaBackend(" http://10.1.2.3:8080 ").baseURL(), "http://10.1.2.3:8080");
}

TEST(OllamaBackendAddress, EndpointsAreAddedAsAPathComponent) {
    // The endpoint joins the path with a single slash, whether or not the base ends with one. The
    // query stays behind the new path and the fragment is dropped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434/api/chat"},
        {"http://127.0.0.1:11434/", "http://127.0.0.1:11434/api/chat"},
        {"https://llm.example.com/ollama", "https://llm.example.com/ollama/api/chat"},
        {"https://llm.example.com/ollama/?token=abc#top", "https://llm.example.com/ollama/api/chat?token=abc"},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(OllamaBackend(base).url("api/chat"), expected) << base;
}

TEST_F(OllamaBackendTest, StreamsContentAndReadsUsageFromTheDoneLine) {
    serveChat(lines(fixture("chat-reply.ndjson")));
    auto local = backend();
    const LLMUsage usage = local.stream(request(), collect);

    // Empty contents, malformed lines and the error object are passed over.
    EXPECT_EQ(fragments, (std::vector<std::string>{"ANSWER: ", "Canberra", "."}));
    EXPECT_EQ(usage, (LLMUsage{.inputTokens = 120, .outputTokens = 35}));

    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(contentTypes[0], "application/json");
    // The blocks "A", "" and "B" are joined by a blank line and the empty one is not skipped,
    // hence four newlines in a row. Parsed values are compared, so the order of the keys in the
    // body does not matter.
    const json expected = {
        {"model", "qwen2.5:7b"},
        {"stream", true},
        {"keep_alive", "30m"},
        {"messages",
         {{{"role", "system"}, {"content", "A\n\n\n\nB"}}, {{"role", "user"}, {"content", "Bonjour ?"}}}},
        {"options", {{"num_predict", 150}, {"temperature", 0.2}}},
    };
    EXPECT_EQ(json::parse(bodies[0]), expected);
}

TEST_F(OllamaBackendTest, UsageCases) {
    const std::string content = R"({"message":{"content":"x"},"done":false})";
    struct Case {
        std::string name;
        std::string stream;
        LLMUsage expected;
    };
    // Missing or non-integer counts read as zero and are no error, nor is a reply without a done
    // line. A later done line replaces the whole usage: after counts of 1 and 2, a line with only
    // a prompt count of 7 leaves the output at 0, not 2.
    const std::vector<Case> cases = {
        {"no done line", content + "\n", {}},
        {"done without counts", content + "\n{\"done\":true}\n", {}},
        {"counts that are not integers", R"({"done":true,"prompt_eval_count":"12","eval_count":3.5})", {}},
        {"done false keeps nothing", R"({"done":false,"prompt_eval_count":12,"eval_count":3})", {}},
        {"a later done line replaces", R"({"done":true,"prompt_eval_count":1,"eval_count":2})"
                                       "\n"
                                       R"({"done":true,"prompt_eval_count":7})",
         {.inputTokens = 7}},
        {"lines that end with CRLF", "\r\n" + content + "\r\n", {}},
    };
    std::size_t index = 0;
    // The handler reads index by reference, so one route serves every case. The loop moves on only
    // after stream has returned, when the reply for the current case has been read.
    server.server().Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(cases[index].stream, "application/x-ndjson");
    });
    server.start();
    auto local = backend();
    for (; index < cases.size(); ++index)
        EXPECT_EQ(local.stream(request(), collect), cases[index].expected) << cases[index].name;
}

TEST_F(OllamaBackendTest, EmptySystemMessageIsStillSent) {
    // With no chunks the first provider call already ends the body: a 200 reply with nothing in
    // it, which must give zero usage and no exception.
    serveChat({});
    auto local = backend();
    LLMRequest r = request();
    r.systemBlocks.clear();
    EXPECT_EQ(local.stream(r, collect), LLMUsage{});
    // The system message keeps its place as the first entry even when there are no blocks to put
    // in it.
    EXPECT_EQ(json::parse(bodies.at(0))["messages"][0], (json{{"role", "system"}, {"content", ""}}));
}

TEST_F(OllamaBackendTest, ErrorStatusNamesTheModel) {
    // The server's own error text does not reach the caller. The body of the error is a French
    // hint built with the model name from the request.
    serveChat({R"({"error":"model 'qwen2.5:7b' not found"})"}, 404);
    auto local = backend();
    const auto error = failureOf<LLMError>([&] { local.stream(request(), collect); });
    // get_if gives a null pointer when the variant holds another kind of error, so the assertion
    // below must come before any use of it.
    const auto* failure = std::get_if<LLMError::Http>(&error.kind());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->status, 404);
    EXPECT_EQ(failure->body, "Ollama : modèle « qwen2.5:7b » installé ? (ollama pull)");
    EXPECT_TRUE(fragments.empty());
}

TEST_F(OllamaBackendTest, UnreachableServerInFrenchWithTheDetailInTheLog) {
    serveChat({});
    // Declared before the log that writes into it, so the folder outlives the log.
    TempDir folder;
    DebugLog log{folder.path(), nullptr};
    // The address has to be taken while the server is running; stopping it afterwards leaves a
    // real port on which nothing listens.
    OllamaBackend local(server.url("/"), {.client = nullptr, .log = &log});
    const std::string port = std::to_string(server.port());
    server.stop();
    const auto error = failureOf<LLMError>([&] { local.stream(request(), collect); });
    const auto* failure = std::get_if<LLMError::Transport>(&error.kind());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(std::string(error.what()), "Réseau : Ollama injoignable (Impossible de se connecter au serveur.)");
    // The log is written in the background, so the file may lack the entry until the queue is
    // empty.
    log.waitUntilIdle();
    const std::string logged = orvanta::platform::files::readFileIfExists(log.fileURL()).value_or("");
    EXPECT_NE(logged.find("[llm] Ollama injoignable : "), std::string::npos) << logged;
    // The port appears in the log only: the message checked above is matched in full and has no
    // address in it.
    EXPECT_NE(logged.find(port), std::string::npos) << logged;
}

TEST_F(OllamaBackendTest, AnswersNoRealReplyReachesAreCutWithTheTransportError) {
    // A valid line with empty content and done set to false: it gives no fragment and no usage, so
    // only the size of the body can end the stream.
    const std::string doneLine = R"({"message":{"role":"assistant","content":""},"done":false})" "\n";
    std::string lines;
    while (lines.size() < (64u << 10)) lines += doneLine;
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
    };
    // The two cases reach different limits. The first sends 40 * 64 KiB without a newline, so a
    // single line grows too long. The second has short lines only, but 1100 chunks of a little
    // over 64 KiB each make the whole body too large.
    const std::vector<Case> cases = {
        {"a line without end", std::vector<std::string>(40, std::string(64 << 10, 'x'))},  // 2.5 MiB
        {"a body without end", std::vector<std::string>(1100, lines)},                      // 69 MiB of lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, as the route below is bound to one case. It is destroyed at
        // the end of the iteration, before the case it refers to.
        LocalHttpServer own;
        own.server().Post("/api/chat", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/x-ndjson", [&c, i = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
                    if (i == c.chunks.size()) {
                        sink.done();
                        return true;
                    }
                    const auto& chunk = c.chunks[i++];
                    // Once the client gives up, the write fails and the false result ends the
                    // provider, so the rest of the body is not sent.
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        own.start();
        OllamaBackend local(own.url("/"));
        // The expected type is HttpError: the size limit reaches the caller as the transport's own
        // error, not wrapped in an LLMError as a refused connection is.
        const auto error = failureOf<http::HttpError>([&] { local.stream(request(), collect); });
        EXPECT_EQ(error.kind(), http::HttpErrorKind::tooLarge);
    }
}

TEST_F(OllamaBackendTest, ABrokenConnectionPassesThePlatformErrorOn) {
    auto stream = lines(fixture("chat-reply.ndjson"));
    // Keeps the first three lines, so the connection drops before the reply is complete. They
    // yield two fragments.
    stream.resize(3);
    serveChat(stream, 200, true);
    auto local = backend();
    const auto error = failureOf<http::HttpError>([&] { local.stream(request(), collect); });
    // The exact kind is left open; what matters is that a lost connection is not taken for a
    // cancellation by the user.
    EXPECT_NE(error.kind(), http::HttpErrorKind::cancelled);
    // Text that arrived before the break has already gone to the callback and is not taken back.
    EXPECT_EQ(fragments, (std::vector<std::string>{"ANSWER: ", "Canberra"}));
}

TEST_F(OllamaBackendTest, CancellingASlowStreamStopsIt) {
    // The server stalls for 30 seconds before the third chunk, so the stream is waiting for data
    // when the stop arrives.
    serveChat(lines(fixture("chat-reply.ndjson")), 200, false, 2);
    auto local = backend();
    std::stop_source stop;
    std::atomic<bool> gotFirst{false};
    // Requests the stop from another thread, and only after the first fragment. The flag is atomic
    // because the callback sets it while this thread polls it.
    std::jthread canceller([&] {
        while (!gotFirst) std::this_thread::sleep_for(1ms);
        stop.request_stop();
    });
    EXPECT_THROW(local.stream(
                     request(),
                     [&](std::string_view f) {
                         fragments.emplace_back(f);
                         gotFirst = true;
                     },
                     stop.get_token()),
                 orvanta::platform::CancellationError);
    EXPECT_EQ(fragments, (std::vector<std::string>{"ANSWER: "}));
}

TEST_F(OllamaBackendTest, PrewarmAsksForTheModelListAndNeverFails) {
    std::vector<std::string> seen;
    server.server().Get("/api/tags", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.method + " " + req.path);
        res.set_content(R"({"models":[]})", "application/json");
    });
    server.start();
    auto local = backend();
    local.prewarm();
    std::lock_guard lock(mutex);
    // The request is checked right after prewarm returns, so prewarm must wait for the reply and
    // not leave it to a background task.
    EXPECT_EQ(seen, (std::vector<std::string>{"GET /api/tags"}));
    server.stop();
    // Now nothing answers at the address. The test passes only if prewarm swallows the connection
    // error, since an exception would fail it.
    local.prewarm();
}

}  // namespace ollamaBackendTests
