#include "core/LLM/AnthropicBackend.hpp"

#include "core/AppVersion.hpp"
#include "core/DebugLog.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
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
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace anthropicBackendTests {

using namespace std::chrono_literals;
using nlohmann::json;
using orvanta::AnthropicBackend;
using orvanta::DebugLog;
using orvanta::LLMError;
using orvanta::LLMRequest;
using orvanta::LLMUsage;
using orvanta::testing::LocalHttpServer;
using orvanta::testing::TempDir;
namespace fs = std::filesystem;
namespace http = orvanta::platform::http;

namespace {

constexpr const char* kKey = "sk-test-0123456789abcdef";

std::string fixture(const std::string& name) { return orvanta::testing::llmFixture(name); }

// The events of a stream, each with its blank line, as a server sends them one by one.
std::vector<std::string> events(const std::string& stream) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = stream.find("\n\n"); end != std::string::npos; end = stream.find("\n\n", start)) {
        out.push_back(stream.substr(start, end + 2 - start));
        start = end + 2;
    }
    if (start < stream.size()) out.push_back(stream.substr(start));
    return out;
}

std::vector<std::string> pieces(const std::string& text, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
    return out;
}

std::string sseEvent(const json& payload) {
    return "event: " + payload.value("type", std::string()) + "\ndata: " + payload.dump() + "\n\n";
}

struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// What the test server answers to one request.
struct Reply {
    int status = 200;
    std::vector<std::string> chunks;
    std::chrono::milliseconds gap{0};
    // Drop the connection after the last chunk instead of ending the body.
    bool cut = false;
    // Called before chunk i is sent (may wait).
    std::function<void(std::size_t)> beforeChunk;
    std::string contentType = "text/event-stream";
};

class Recorder {
public:
    void add(Seen s) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(s));
    }
    std::vector<Seen> all() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

void serve(LocalHttpServer& server, const std::string& path, Recorder& recorder,
           std::function<Reply(std::size_t call)> script) {
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    auto handler = [&server, &recorder, script, calls](const httplib::Request& req, httplib::Response& res) {
        recorder.add({req.method, req.path, req.body, req.headers});
        auto reply = std::make_shared<Reply>(script((*calls)++));
        res.status = reply->status;
        res.set_chunked_content_provider(reply->contentType, [&server, reply, index = std::size_t{0}](
                                                                 size_t, httplib::DataSink& sink) mutable {
            if (index == reply->chunks.size()) {
                if (reply->cut) return false;
                sink.done();
                return true;
            }
            if (reply->beforeChunk) reply->beforeChunk(index);
            if (reply->gap.count() > 0 && !server.pause(reply->gap)) return false;
            const std::string& chunk = reply->chunks[index++];
            return sink.write(chunk.data(), chunk.size());
        });
    };
    server.server().Post(path, handler);
    server.server().Get(path, handler);
}

class AnthropicBackendTest : public ::testing::Test {
protected:
    // Starts the server (handlers are registered before) and gives its address.
    std::string base(std::string_view path = "/") {
        server.start();
        return server.url(path);
    }

    std::unique_ptr<AnthropicBackend> backend(std::optional<std::string> workspace = std::nullopt) {
        return std::make_unique<AnthropicBackend>(kKey, std::move(workspace),
                                                  AnthropicBackend::Options{base(), nullptr, &log});
    }

    static LLMRequest request(std::string model = "claude-haiku-5-5") {
        return {.model = std::move(model), .systemBlocks = {"A", "", "B"}, .user = "Question ?", .maxTokens = 150};
    }

    std::string logText() {
        log.waitUntilIdle();
        return orvanta::platform::files::readFileIfExists(log.fileURL()).value_or("");
    }

    LocalHttpServer server;
    Recorder recorder;
    TempDir tmp;
    DebugLog log{tmp.path(), nullptr};
    std::vector<std::string> fragments;
    orvanta::LLMBackend::TextCallback collect = [this](std::string_view f) { fragments.emplace_back(f); };
};

template <class Failure>
Failure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Failure& e) {
        return e;
    }
    throw std::logic_error("no failure of the expected type");
}

LLMError::Http httpCase(const LLMError& e) {
    auto* c = std::get_if<LLMError::Http>(&e.kind());
    if (!c) throw std::logic_error("not an http error");
    return *c;
}

}  // namespace

TEST_F(AnthropicBackendTest, StreamsTextDeltasAndReportsUsage) {
    serve(server, "/v1/messages", recorder, [](std::size_t) {
        return Reply{.chunks = pieces(fixture("messages-reply.sse"), 13)};
    });
    auto cloud = backend("wrk_123");

    const LLMUsage usage = cloud->stream(request(), collect);

    // Deltas of other types, broken and non-JSON data lines are skipped; an
    // empty text delta is passed on.
    EXPECT_EQ(fragments, (std::vector<std::string>{"ANSWER: Can", "", "berra « pas Sydney »."}));
    EXPECT_EQ(usage, (LLMUsage{.inputTokens = 10, .outputTokens = 42, .cacheReadTokens = 100, .cacheWriteTokens = 5}));

    const auto seen = recorder.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/messages");
    EXPECT_EQ(seen[0].header("x-api-key"), kKey);
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen[0].header("anthropic-workspace-id"), "wrk_123");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("accept"), "text/event-stream");

    const json body = json::parse(seen[0].body);
    const json expected = {
        {"model", "claude-haiku-5-5"},
        {"max_tokens", 150},
        {"stream", true},
        {"system",
         {{{"type", "text"}, {"text", "A"}, {"cache_control", {{"type", "ephemeral"}}}},
          {{"type", "text"}, {"text", "B"}, {"cache_control", {{"type", "ephemeral"}}}}}},
        {"messages", {{{"role", "user"}, {"content", "Question ?"}}}},
        {"thinking", {{"type", "disabled"}}},
    };
    EXPECT_EQ(body, expected);
}

TEST_F(AnthropicBackendTest, HandsOutEachDeltaBeforeTheNextArrives) {
    const std::vector<std::string> stream = {
        sseEvent({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 3}}}}}}),
        sseEvent({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Bon"}}}}),
        sseEvent({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "jour"}}}}),
    };
    std::atomic<bool> firstSeen{false};
    std::atomic<bool> firstSeenBeforeSecondSent{false};
    serve(server, "/v1/messages", recorder, [&](std::size_t) {
        return Reply{.chunks = stream, .beforeChunk = [&](std::size_t i) {
                         if (i != 2) return;
                         for (int n = 0; n < 500 && !firstSeen && !server.stopping(); ++n) server.pause(10ms);
                         firstSeenBeforeSecondSent = firstSeen.load();
                     }};
    });
    auto cloud = backend();
    cloud->stream(request(), [&](std::string_view f) {
        fragments.emplace_back(f);
        firstSeen = true;
    });
    EXPECT_TRUE(firstSeenBeforeSecondSent);
    EXPECT_EQ(fragments, (std::vector<std::string>{"Bon", "jour"}));
}

TEST_F(AnthropicBackendTest, ThinkingParameterFollowsTheModelFamily) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"claude-haiku-5-5", "disabled"},
        {"claude-haiku-5", "disabled"},
        {"claude-sonnet-5-5", "between_tools"},
        {"claude-sonnet-5-5-20260101", "between_tools"},
        {"claude-sonnet-5", std::nullopt},
        {"claude-sonnet-4-6", std::nullopt},
        {"Claude-haiku-5-5", std::nullopt},
        {"qwen2.5:7b", std::nullopt},
    };
    serve(server, "/v1/messages", recorder, [](std::size_t) { return Reply{}; });
    auto cloud = backend();
    for (const auto& [model, type] : cases) {
        const auto param = AnthropicBackend::thinkingParam(model);
        EXPECT_EQ(param ? std::optional<std::string>(*param) : std::nullopt, type) << model;
        cloud->stream(request(model), collect);
        const json body = json::parse(recorder.all().back().body);
        if (type)
            EXPECT_EQ(body.at("thinking"), (json{{"type", *type}})) << model;
        else
            EXPECT_FALSE(body.contains("thinking")) << model;
    }
}

TEST_F(AnthropicBackendTest, BodyKeepsAllBlocksOutWhenEveryOneIsEmpty) {
    serve(server, "/v1/messages", recorder, [](std::size_t) { return Reply{}; });
    auto cloud = backend("");
    LLMRequest r = request();
    r.systemBlocks = {"", ""};
    const LLMUsage usage = cloud->stream(r, collect);
    EXPECT_EQ(usage, LLMUsage{});  // a stream without message_start
    const auto seen = recorder.all();
    EXPECT_EQ(json::parse(seen[0].body).at("system"), json::array());
    EXPECT_FALSE(seen[0].hasHeader("anthropic-workspace-id"));
}

TEST_F(AnthropicBackendTest, ThinkingComplaintIsRetriedOnceWithoutTheParameter) {
    serve(server, "/v1/messages", recorder, [](std::size_t call) {
        if (call == 0) return Reply{.status = 400, .chunks = {R"({"error":{"message":"Thinking is not supported here"}})"}};
        return Reply{.chunks = events(fixture("messages-reply.sse"))};
    });
    auto cloud = backend();
    const LLMUsage usage = cloud->stream(request(), collect);
    EXPECT_EQ(usage.outputTokens, 42);
    EXPECT_EQ(fragments.back(), "berra « pas Sydney ».");

    const auto seen = recorder.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(json::parse(seen[0].body).contains("thinking"));
    EXPECT_FALSE(json::parse(seen[1].body).contains("thinking"));
    EXPECT_NE(logText().find("[llm] 400 lié à thinking, nouvel essai sans : {\"error\":{\"message\":\"Thinking is not"),
              std::string::npos);
}

TEST_F(AnthropicBackendTest, ThinkingRetryHappensAtMostOnceAndOnlyForThatComplaint) {
    struct Case {
        std::string body;
        int status;
        std::size_t expectedRequests;
    };
    const std::vector<Case> cases = {
        {"unsupported THINKING block", 400, 2},  // retried, and the second 400 is final
        {"max_tokens too large", 400, 1},
        {"thinking overloaded", 500, 1},
    };
    for (const auto& c : cases) {
        Recorder seen;
        LocalHttpServer local;
        serve(local, "/v1/messages", seen, [&](std::size_t) { return Reply{.status = c.status, .chunks = {c.body}}; });
        local.start();
        AnthropicBackend cloud(kKey, std::nullopt, {local.url("/"), nullptr, &log});
        const auto error = failureOf<LLMError>([&] { cloud.stream(request(), collect); });
        EXPECT_EQ(httpCase(error).status, c.status) << c.body;
        EXPECT_EQ(httpCase(error).body, c.body);
        EXPECT_EQ(seen.all().size(), c.expectedRequests) << c.body;
    }
}

TEST_F(AnthropicBackendTest, ErrorBodiesKeepWholeLinesUpToAboutSixHundredCharacters) {
    std::string fortyLines;
    for (int i = 0; i < 40; ++i) fortyLines += std::string(49, static_cast<char>('a' + i % 26)) + "é\n";
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one long line", {std::string(2000, 'x')}, std::string(2000, 'x')},
        // 13 lines of 50 characters (the accents count once): 650, then it stops.
        {"forty lines", pieces(fortyLines, 17),
         [&] {
             std::string kept;
             for (int i = 0; i < 13; ++i) kept += std::string(49, static_cast<char>('a' + i % 26)) + "é";
             return kept;
         }()},
        {"lines end with CRLF", {"first\r\nsecond\r\n"}, "firstsecond"},
        {"no final line end", {"only"}, "only"},
    };
    for (const auto& c : cases) {
        Recorder seen;
        LocalHttpServer local;
        serve(local, "/v1/messages", seen,
              [&](std::size_t) { return Reply{.status = 500, .chunks = c.chunks, .contentType = "text/plain"}; });
        local.start();
        AnthropicBackend cloud(kKey, std::nullopt, {local.url("/"), nullptr, &log});
        const auto error = failureOf<LLMError>([&] { cloud.stream(request(), collect); });
        EXPECT_EQ(httpCase(error).status, 500) << c.name;
        EXPECT_EQ(httpCase(error).body, c.expected) << c.name;
    }
}

TEST_F(AnthropicBackendTest, TheKeyNeverReachesAnErrorText) {
    serve(server, "/v1/messages", recorder, [](std::size_t) {
        return Reply{.status = 401, .chunks = {std::string("invalid x-api-key: ") + kKey}};
    });
    auto cloud = backend();
    const auto error = failureOf<LLMError>([&] { cloud->stream(request(), collect); });
    EXPECT_EQ(httpCase(error).body, "invalid x-api-key: [clé masquée]");
    EXPECT_EQ(std::string(error.what()).find(kKey), std::string::npos);

    server.stop();
    const auto transport = failureOf<LLMError>([&] { cloud->stream(request(), collect); });
    EXPECT_EQ(std::string(transport.what()).find(kKey), std::string::npos);
}

TEST_F(AnthropicBackendTest, OnlyStatus426FromTheConfiguredHostRaisesTheUpdateScreen) {
    auto queue = std::make_shared<orvanta::platform::ManualMainQueue>();
    orvanta::platform::MainQueue::install(queue);
    int raised = 0;
    auto connection = orvanta::AppVersion::mandatoryUpdateRequired().connect([&] { ++raised; });

    // Another host that the configured one redirects to.
    Recorder elsewhereSeen;
    LocalHttpServer elsewhere;
    serve(elsewhere, "/v1/messages", elsewhereSeen,
          [](std::size_t) { return Reply{.status = 426, .chunks = {"upgrade"}}; });
    elsewhere.start();

    serve(server, "/v1/messages", recorder, [&](std::size_t call) {
        if (call == 0) return Reply{.status = 426, .chunks = {"{}"}};
        return Reply{.status = 403, .chunks = {R"({"error":{"type":"update_required"}})"}};
    });
    server.server().Post("/moved/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", elsewhere.url("/v1/messages"));
    });
    auto cloud = backend();

    // 426 from the configured host: posted to the main queue, not raised on the calling thread.
    EXPECT_EQ(httpCase(failureOf<LLMError>([&] { cloud->stream(request(), collect); })).status, 426);
    EXPECT_EQ(raised, 0);
    queue->runPending();
    EXPECT_EQ(raised, 1);

    // A body that mentions the update is just an error.
    EXPECT_EQ(httpCase(failureOf<LLMError>([&] { cloud->stream(request(), collect); })).status, 403);
    queue->runPending();
    EXPECT_EQ(raised, 1);

    // A 426 that comes from another host after a redirect.
    AnthropicBackend moved(kKey, std::nullopt, {base("/moved"), nullptr, &log});
    EXPECT_EQ(httpCase(failureOf<LLMError>([&] { moved.stream(request(), collect); })).status, 426);
    queue->runPending();
    EXPECT_EQ(raised, 1);
    // The key did not follow the redirect either.
    ASSERT_EQ(elsewhereSeen.all().size(), 1u);
    EXPECT_FALSE(elsewhereSeen.all()[0].hasHeader("x-api-key"));

    orvanta::platform::MainQueue::install(nullptr);
}

TEST_F(AnthropicBackendTest, StreamEventsThatEndTheCall) {
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::function<void(const LLMError&)> check;
        std::vector<std::string> delivered;
    };
    const std::vector<Case> cases = {
        {"error event with its message", events(fixture("messages-overloaded.sse")),
         [](const LLMError& e) {
             EXPECT_EQ(httpCase(e).status, 529);
             EXPECT_EQ(httpCase(e).body, "Overloaded");
             EXPECT_STREQ(e.what(), "API surchargée (529)");
         },
         {"Bon"}},
        {"error event without a message", {"event: error\ndata: {\"type\":\"error\",\"error\":{}}\n\n"},
         [](const LLMError& e) {
             EXPECT_EQ(httpCase(e).status, 529);
             EXPECT_EQ(httpCase(e).body, "erreur de stream");
         },
         {}},
        {"refusal", events(fixture("messages-refusal.sse")),
         [](const LLMError& e) { EXPECT_TRUE(std::holds_alternative<LLMError::Refusal>(e.kind())); },
         {"Je ne"}},
    };
    std::size_t index = 0;
    serve(server, "/v1/messages", recorder, [&](std::size_t) { return Reply{.chunks = cases[index].chunks}; });
    auto cloud = backend();
    for (; index < cases.size(); ++index) {
        fragments.clear();
        const auto& c = cases[index];
        c.check(failureOf<LLMError>([&] { cloud->stream(request(), collect); }));
        EXPECT_EQ(fragments, c.delivered) << c.name;
    }
}

TEST_F(AnthropicBackendTest, ABrokenConnectionPassesThePlatformErrorOn) {
    auto stream = events(fixture("messages-reply.sse"));
    stream.resize(5);  // message_start … the first text delta
    serve(server, "/v1/messages", recorder, [&](std::size_t) { return Reply{.chunks = stream, .cut = true}; });
    auto cloud = backend();
    const auto error = failureOf<http::HttpError>([&] { cloud->stream(request(), collect); });
    EXPECT_NE(error.kind(), http::HttpErrorKind::cancelled);
    EXPECT_EQ(fragments, (std::vector<std::string>{"ANSWER: Can"}));
}

TEST_F(AnthropicBackendTest, NoServerIsATransportErrorInFrenchWithTheDetailInTheLog) {
    auto cloud = backend();
    const std::string port = std::to_string(server.port());
    server.stop();
    const auto error = failureOf<LLMError>([&] { cloud->stream(request(), collect); });
    EXPECT_TRUE(std::holds_alternative<LLMError::Transport>(error.kind()));
    EXPECT_EQ(std::string(error.what()), "Réseau : Impossible de se connecter au serveur.");
    // The host and the transport's own words are for the log only.
    const std::string logged = logText();
    EXPECT_NE(logged.find("[llm] requête échouée : "), std::string::npos) << logged;
    EXPECT_NE(logged.find(port), std::string::npos) << logged;
}

TEST_F(AnthropicBackendTest, AnswersNoRealReplyReachesAreCutWithTheTransportError) {
    const std::string block(64 << 10, 'x');
    const std::string pings = [] {
        std::string out;
        while (out.size() < (64u << 10)) out += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
        return out;
    }();
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"a line without end", std::vector<std::string>(40, "data: " + block)},       // 2.5 MiB, one line
        {"a body without end", std::vector<std::string>(1100, pings)},               // 69 MiB of events
    };
    std::size_t index = 0;
    serve(server, "/v1/messages", recorder, [&](std::size_t) { return Reply{.chunks = cases[index].chunks}; });
    auto cloud = backend();
    for (; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].what);
        const auto error = failureOf<http::HttpError>([&] { cloud->stream(request(), collect); });
        EXPECT_EQ(error.kind(), http::HttpErrorKind::tooLarge);
    }
}

TEST_F(AnthropicBackendTest, CancellingASlowStreamStopsIt) {
    const std::vector<std::string> stream = {
        sseEvent({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 3}}}}}}),
        sseEvent({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Bon"}}}}),
        sseEvent({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "jour"}}}}),
    };
    serve(server, "/v1/messages", recorder, [&](std::size_t) {
        return Reply{.chunks = stream, .beforeChunk = [&](std::size_t i) {
                         if (i == 2) server.pause(30s);
                     }};
    });
    auto cloud = backend();

    // From another thread while the call waits for data, and from the text
    // callback itself (the next line is not read).
    for (bool fromCallback : {false, true}) {
        fragments.clear();
        std::stop_source stop;
        std::atomic<bool> gotFirst{false};
        std::jthread canceller;
        if (!fromCallback)
            canceller = std::jthread([&] {
                while (!gotFirst) std::this_thread::sleep_for(1ms);
                stop.request_stop();
            });
        EXPECT_THROW(cloud->stream(
                         request(),
                         [&](std::string_view f) {
                             fragments.emplace_back(f);
                             gotFirst = true;
                             if (fromCallback) stop.request_stop();
                         },
                         stop.get_token()),
                     orvanta::platform::CancellationError);
        EXPECT_EQ(fragments, (std::vector<std::string>{"Bon"})) << fromCallback;
    }

    // Already cancelled: nothing is sent.
    std::stop_source stopped;
    stopped.request_stop();
    const auto before = recorder.all().size();
    EXPECT_THROW(cloud->stream(request(), collect, stopped.get_token()), orvanta::platform::CancellationError);
    EXPECT_EQ(recorder.all().size(), before);
}

TEST_F(AnthropicBackendTest, ConcurrentCallsKeepTheirOwnStateAndShareFourConnections) {
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    LocalHttpServer busy;
    busy.server().new_task_queue = [] { return new httplib::ThreadPool(8); };
    busy.server().Post("/v1/messages", [&](const httplib::Request& req, httplib::Response& res) {
        const int now = ++active;
        for (int seen = mostActive; now > seen && !mostActive.compare_exchange_weak(seen, now);) {
        }
        busy.pause(150ms);
        const std::string user = json::parse(req.body)["messages"][0]["content"];
        std::string stream =
            sseEvent({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", user.size()}}}}}}) +
            sseEvent({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", user}}}});
        --active;
        res.set_content(stream, "text/event-stream");
    });
    busy.start();
    AnthropicBackend cloud(kKey, std::nullopt, {busy.url("/"), nullptr, &log});

    constexpr int kCalls = 7;
    std::vector<std::string> texts(kCalls);
    std::vector<LLMUsage> usages(kCalls);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kCalls; ++i)
            threads.emplace_back([&, i] {
                LLMRequest r = request();
                r.user = std::string(static_cast<std::size_t>(i + 1), 'q');
                usages[i] = cloud.stream(r, [&, i](std::string_view f) { texts[i] += f; });
            });
    }
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(texts[i], std::string(static_cast<std::size_t>(i + 1), 'q'));
        EXPECT_EQ(usages[i].inputTokens, i + 1);
    }
    EXPECT_LE(mostActive.load(), static_cast<int>(AnthropicBackend::maxConnections));
    EXPECT_GE(mostActive.load(), 2);
}

TEST_F(AnthropicBackendTest, PrewarmOpensTheHostRootAndNeverFails) {
    std::vector<std::string> methods;
    std::mutex mutex;
    server.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex);
        methods.push_back(req.method + " " + req.path);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    AnthropicBackend cloud(kKey, std::nullopt, {base("/prefix/"), nullptr, &log});
    EXPECT_EQ(cloud.endpoint(), server.origin() + "/prefix/v1/messages");
    cloud.prewarm();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(methods, (std::vector<std::string>{"HEAD /"}));
    }
    server.stop();
    cloud.prewarm();  // nothing listens: still no failure
}

TEST(AnthropicBackendAddress, HttpOnlyForThisMachine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://api.anthropic.com", true},
        {"https://relay.example.com/base/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:9", true},
        {"http://[::1]:9", true},
        {"http://api.example.com", false},
        {"http://192.168.1.10:8080", false},
        {"ftp://api.example.com", false},
        {"https://user:secret@api.example.com", false},
        {"https://api.example.com/?key=1", false},
        {"api.example.com", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) {
        auto make = [&] { AnthropicBackend(kKey, std::nullopt, {url}); };
        if (accepted)
            EXPECT_NO_THROW(make()) << url;
        else
            EXPECT_THROW(make(), std::invalid_argument) << url;
    }
    EXPECT_EQ(AnthropicBackend(kKey, std::nullopt).endpoint(), "https://api.anthropic.com:443/v1/messages");
}

}  // namespace anthropicBackendTests
