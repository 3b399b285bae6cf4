/*
 * Sends requests to the language model from the command line and prints what comes back. A command
 * completes its environment first, because the resolvers call its functions without testing them.
 * openBackend then applies the key and workspace rules and hands over a backend, or nothing when
 * there is neither key nor mock. Replies arrive piece by piece in a TextBuffer that is read once
 * the stream call has returned. Of the two streaming helpers, one lets an exception through and
 * the other turns it into a flag beside the partial text.
 */
#include "app/SelfTest/TestCommands.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/CostTracker.hpp"
#include "core/EnvFile.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/MockBackend.hpp"
#include "core/Prompts.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace orvanta::tools {

namespace {

constexpr std::string_view defaultQuestion = "Quelle est la capitale de l'Australie ?";

// When the first piece of a reply came, stamped once.
class FirstTokenClock {
public:
    // The start is passed in so that the first-token time and the total time count from the same
    // instant.
    explicit FirstTokenClock(std::chrono::steady_clock::time_point start) : start_(start) {}
    void stamp() {
        std::lock_guard lock(mutex_);
        // Later pieces must not move the time. A reply without a single piece leaves it at 0.
        if (set_) return;
        set_ = true;
        ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    double milliseconds() const {
        std::lock_guard lock(mutex_);
        return ms_;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    double ms_ = 0;
    bool set_ = false;
};

}  // namespace

TestCommandEnvironment TestCommandEnvironment::completed() const {
    TestCommandEnvironment env = *this;
    env.complete();
    if (!env.makeBackend) {
        // Captures a copy of getenv, not `env`: the function outlives this local object.
        env.makeBackend = [getenv = env.getenv](const std::string& key,
                                                std::optional<std::string> workspace) -> std::shared_ptr<LLMBackend> {
            if (getenv("ORVANTA_MOCK_LLM") == std::optional<std::string>("1")) return std::make_shared<MockBackend>();
            // An empty workspace becomes no workspace, so a variable set to "" ends up the same as
            // none at all for the cloud backend.
            if (workspace && workspace->empty()) workspace.reset();
            return std::make_shared<AnthropicBackend>(key, std::move(workspace));
        };
    }
    return env;
}

std::optional<std::string> resolveKey(KeyRule rule, const TestCommandEnvironment& environment) {
    std::optional<std::string> key = environment.getenv("ANTHROPIC_API_KEY");
    // The test is on presence, not content: ANTHROPIC_API_KEY="" skips the keychain, and the next
    // line then turns the empty key into nothing.
    if (!key && rule == KeyRule::environmentThenKeychain) key = environment.keychainKey();
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::optional<std::string> resolveWorkspace(KeyRule rule, const TestCommandEnvironment& environment) {
    // Returned even when empty, which keeps an explicit "" from falling through to the ".env"
    // folders.
    if (auto workspace = environment.getenv("ANTHROPIC_WORKSPACE_ID")) return workspace;
    if (rule == KeyRule::environmentThenKeychain) return EnvFile::workspaceID(environment.envFolders);
    return std::nullopt;
}

StreamedAnswer streamRequest(LLMBackend& backend, const LLMRequest& request) {
    TextBuffer buffer;
    StreamedAnswer answer;
    // The callback holds a reference to the local buffer. If stream throws, the exception leaves
    // from here and the text received so far is lost.
    answer.usage = backend.stream(request, [&buffer](std::string_view piece) { buffer.append(piece); });
    answer.text = buffer.trimmed();
    return answer;
}

KeptText streamKeepingText(LLMBackend& backend, const LLMRequest& request, const Printer& report) {
    TextBuffer buffer;
    bool failed = false;
    try {
        backend.stream(request, [&buffer](std::string_view piece) { buffer.append(piece); });
    } catch (const std::exception& error) {
        // The pieces appended before the exception stay in the buffer, which lives outside the try
        // block, so the return below still has them.
        failed = true;
        if (report) report(std::string("Erreur : ") + error.what());
    }
    return {buffer.trimmed(), failed};
}

std::shared_ptr<LLMBackend> openBackend(KeyRule rule, const TestCommandEnvironment& environment,
                                        std::string_view noKeyLine) {
    const bool mock = environment.getenv("ORVANTA_MOCK_LLM") == std::optional<std::string>("1");
    const auto key = resolveKey(rule, environment);
    // The mock goes on without a key, and makeBackend then receives "" as its key. A replacement
    // makeBackend has to accept that.
    if (!key && !mock) {
        if (!noKeyLine.empty()) environment.print(noKeyLine);
        return nullptr;
    }
    return environment.makeBackend(key.value_or(""), resolveWorkspace(rule, environment));
}

std::string llmTestQuestion(const std::vector<std::string>& arguments) {
    const auto flag = std::find(arguments.begin(), arguments.end(), "--llm-test");
    // The flag as the last argument has nothing after it: {"--llm-test"} gives the default
    // question, {"--llm-test", "Bonjour"} gives "Bonjour".
    if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::string(defaultQuestion);
    return *std::next(flag);
}

LLMRequest llmTestRequest(const std::string& systemPrompt, const std::string& question) {
    LLMRequest request;
    request.model = std::string(testCommandModel);
    request.systemBlocks = {systemPrompt};
    request.maxTokens = 150;
    // The question goes in twice: as the transcript's one line and as the trigger the model has to
    // answer.
    request.user = "<transcription>\n[Interlocuteur] " + question +
                   "\n</transcription>\n<declencheur type=\"question\" locuteur=\"Interlocuteur\">" + question +
                   "</declencheur>";
    return request;
}

int runLLMTest(const std::vector<std::string>& arguments, TestCommandEnvironment environment) {
    const TestCommandEnvironment env = environment.completed();
    const std::string question = llmTestQuestion(arguments);
    const auto backend = openBackend(KeyRule::environmentThenKeychain, env, keychainMissingKeyLine);
    if (!backend) return 1;
    const SystemPrompt prompt = PromptStore::systemPrompt();
    // The length is taken on the decoded text, since the byte count would be higher with accented
    // letters.
    env.print("Prompt système : " + prompt.source + " (" + std::to_string(platform::decodeUtf8Lossy(prompt.text).size()) +
              " car.)");
    // Done before any clock starts, so its duration is in neither run's figures.
    backend->prewarm();
    const LLMRequest request = llmTestRequest(prompt.text, question);
    // The identical request is repeated so that the second run can show tokens read from the cache
    // that the first one wrote.
    for (int run = 1; run <= 2; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Clock and buffer are new for each run; shared ones would keep the first run's time and
        // join both answers.
        FirstTokenClock clock(start);
        TextBuffer buffer;
        try {
            const LLMUsage usage = backend->stream(request, [&](std::string_view piece) {
                clock.stamp();
                buffer.append(piece);
            });
            const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            env.print(format("#%d premier token %.0f ms · total %.0f ms · in=%lld cacheR=%lld cacheW=%lld out=%lld · "
                             "coût ≈ $%.6f\n    → %s",
                             run, clock.milliseconds(), total, static_cast<long long>(usage.inputTokens),
                             static_cast<long long>(usage.cacheReadTokens), static_cast<long long>(usage.cacheWriteTokens),
                             static_cast<long long>(usage.outputTokens), Pricing::cost(testCommandModel, usage),
                             buffer.trimmed().c_str()));
        } catch (const std::exception& error) {
            env.print(std::string("Erreur : ") + error.what());
            // One failure ends the command, so an error in the first run means the second is not
            // tried.
            return 1;
        }
    }
    env.print("Note : le cache ne s'active qu'au-delà du seuil minimal de tokens du modèle (prompt + contexte longs).");
    return 0;
}

}  // namespace orvanta::tools
