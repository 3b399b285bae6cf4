/*
 * Turns transcript segments and manual requests into LLM suggestions. An entry point takes a Turn,
 * so that engine operations run one after another, then classifies the text and passes it to
 * fire(), which filters it and starts a generation task. Once the turn is over, finishOperation()
 * delivers the queued events and joins finished tasks. mutex_ guards the state shared with the
 * tasks and is always taken after the turn; the keychain, the backend factory, the library and the
 * callbacks are called without it.
 */
#include "core/SuggestionEngine.hpp"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/Keychain.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "core/SentenceSegmenter.hpp"
#include "core/TextUtil.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// Reach, in seconds and in characters, of the earlier speech that recentContiguousText joins to
// the current segment.
constexpr double kGatherWindowSeconds = 25;
constexpr int kGatherMaxCharacters = 700;
constexpr std::size_t kEarlyMinimumWords = 4;
// Jaccard similarity (shared over union) from which a final text counts as covered by its early
// firing: 8 shared out of 10 gives 0.8 and is covered, 6 out of 10 gives 0.6 and is judged again.
constexpr double kEarlyCoverage = 0.7;
constexpr auto kRepeatWindow = 90s;
// Compared with a strict greater-than: a similarity of exactly 0.8 is not a repeat.
constexpr double kRepeatSimilarity = 0.8;
// One cooldown shared by claims and recalls; questions neither wait for it nor restart it.
constexpr auto kClaimCooldown = 5s;
constexpr auto kRateNoticeInterval = 30s;
constexpr std::size_t kNotesWordCharacters = 5;
constexpr std::size_t kLibraryLimit = 3;

constexpr std::string_view kCapNotice = "Plafond de dépense atteint — LLM désactivé";
constexpr std::string_view kMissingKeyNotice = "Clé API manquante (Réglages)";
constexpr std::string_view kRateNotice = "Beaucoup de demandes d'un coup : Orva fait une courte pause";
constexpr std::string_view kDefaultHelpQuestion =
    "Que dire ou quelle question poser maintenant selon le contexte de la réunion ?";

// Priority between the candidates of one segment: a question beats a recall, a recall beats a
// claim. Ties are settled in ingestFinal.
int rank(TriggerKind trigger) {
    switch (trigger) {
        case TriggerKind::question: return 3;
        case TriggerKind::recall: return 2;
        case TriggerKind::claim: return 1;
    }
    return 0;
}

// Distinct words of five characters or more.
std::set<std::string> longWords(std::string_view text) {
    std::set<std::string> words;
    for (auto& token : TextUtil::tokens(text))
        if (Utf8::scalarCount(token) >= kNotesWordCharacters) words.insert(std::move(token));
    return words;
}

// Both sides are sets, so a word repeated in the speech counts once: {budget, contrat} against
// {contrat, planning} gives 1.
int sharedCount(const std::set<std::string>& a, const std::set<std::string>& b) {
    int count = 0;
    for (const auto& word : a) count += b.contains(word) ? 1 : 0;
    return count;
}

std::string trimmed(std::string_view text) { return std::string(platform::text::trimmedWhitespace(text)); }

// The application's own prompt (built in or installed with it), as opposed to
// a file the user or the working folder supplied.
bool isApplicationPrompt(const SystemPrompt& prompt) {
    if (prompt.source == PromptStore::builtInSource) return true;
    // Without an installed resource there is nothing to compare with, and the prompt counts as
    // supplied by the user.
    const auto resource = PromptStore::applicationResourceURL();
    return resource && prompt.source == resource->string();
}

}  // namespace

SuggestionEngine::SuggestionEngine(SettingsProvider settings, BackendFactory backendFactory,
                                   std::shared_ptr<CostTracker> cost, EventHandler emit, StatusHandler status,
                                   Services services)
    : settings_(std::move(settings)),
      backendFactory_(std::move(backendFactory)),
      cost_(cost ? std::move(cost) : std::make_shared<CostTracker>(0.0)),
      emit_(std::move(emit)),
      status_(std::move(status)),
      clock_(services.clock ? *services.clock : platform::SystemClock::shared()),
      log_(services.log ? *services.log : DebugLog::shared()),
      apiKey_(services.apiKey ? std::move(services.apiKey)
                              : [] { return Keychain::get(Keychain::anthropicAccount); }),
      loadSystemPrompt_(services.systemPrompt ? std::move(services.systemPrompt)
                                              : [] { return PromptStore::systemPrompt(); }) {
    // Loaded here as well as at each session start, because ask() can build a request before a
    // session exists.
    const SystemPrompt prompt = loadSystemPrompt_();
    systemPrompt_ = prompt.text;
    systemPromptTrusted_ = isApplicationPrompt(prompt);
}

SuggestionEngine::~SuggestionEngine() {
    std::list<Task> running;
    {
        std::lock_guard lock(mutex_);
        // fire() and maybeSummarize() check this flag under the same lock before they start a
        // task, so none is added once the list has been taken below.
        closing_ = true;
        // Every task is told to stop before the first join, so they wind down side by side rather
        // than in turn.
        for (Task& task : tasks_) task.thread.request_stop();
        running.swap(tasks_);
    }
    running.clear();  // joins, outside the lock: the tasks re-enter the engine on their way out
}

// Without a provider the engine runs on the default settings.
SettingsData SuggestionEngine::readSettings() const { return settings_ ? settings_() : SettingsData{}; }

// MARK: backend cache

std::string SuggestionEngine::backendKey(const SettingsData& settings) const {
    // The parts are separated so two different pairs can never give one key;
    // the confidential switch is part of it because it changes what the
    // factory wraps around the backend. The key holds the API key: never log it.
    std::string key;
    if (settings.backend == LLMBackendKind::ollama) {
        // The model is not part of the key because it travels in each request; changing it keeps
        // the cached backend.
        key = "o:" + settings.ollamaURL;
    } else {
        key = "a:" + settings.anthropicWorkspaceID + '\x1f' + apiKey_().value_or("");
    }
    key += settings.confidentialMode ? "\x1f" "confidentiel" : "\x1f";
    return key;
}

std::shared_ptr<LLMBackend> SuggestionEngine::backend(const SettingsData& settings) {
    const std::string key = backendKey(settings);  // reads the keychain: outside every lock
    // Held while the factory runs, so two callers with the same key cannot build two backends.
    std::lock_guard lock(backendMutex_);
    if (cachedBackend_ && cachedBackend_->key == key) return cachedBackend_->backend;
    std::shared_ptr<LLMBackend> built = backendFactory_ ? backendFactory_(settings) : nullptr;
    // One entry is kept: a new key replaces it, while a running generation holds the old backend
    // through its own shared_ptr. A null result is not cached, so the next call asks the factory
    // again.
    if (built) cachedBackend_ = CachedBackend{key, built};
    return built;
}

// Needs a non-null backend. The closure shares ownership of it and does not touch the engine, so
// it may still be running after the engine is gone.
void SuggestionEngine::prewarmDetached(std::shared_ptr<LLMBackend> backend) {
    platform::WorkerPool::shared().post([backend = std::move(backend)] { backend->prewarm(); });
}

// MARK: sessions

void SuggestionEngine::startSession(ContextIndex context) {
    {
        Turn turn(turns_);
        startSessionInTurn(std::move(context));
    }
    // Outside the turn, so that callbacks and joins do not hold up the next operation.
    finishOperation();
}

// The caller holds the turn but not mutex_. Settings and prompt are read before the lock is taken.
void SuggestionEngine::startSessionInTurn(ContextIndex context) {
    const SettingsData settings = readSettings();
    const SystemPrompt prompt = loadSystemPrompt_();
    // Both facts are read for the log line before the context is moved away.
    const std::size_t documents = context.documents().size();
    const bool truncated = context.truncated();
    {
        std::lock_guard lock(mutex_);
        sessionStarted_ = true;
        context_ = std::move(context);
        memory_.reset();  // also fences off a summary still in flight from the last call
        systemPrompt_ = prompt.text;
        systemPromptTrusted_ = isApplicationPrompt(prompt);
        // Otherwise the first question of this call could be dropped as a repeat of one from the
        // last call.
        recentTriggers_.clear();
        earlyHandled_.clear();
        lastPartial_.clear();
        // Goes with the cost reset below: a new session may reach the cap, and announce it, once
        // more.
        capNotified_ = false;
    }
    cost_->reset();
    log_.log("engine", "session démarrée · prompt: " + prompt.source + " · contexte: " + std::to_string(documents) +
                           " doc(s)" + (truncated ? " (tronqué)" : ""));
    // A missing backend is not reported here; fire() queues that notice when a request needs one.
    if (auto found = backend(settings)) prewarmDetached(std::move(found));
}

void SuggestionEngine::stopSession() {
    {
        Turn turn(turns_);
        std::lock_guard lock(mutex_);
        sessionStarted_ = false;
        current_.request_stop();
        // A source without stop state: a later request_stop() on it does nothing.
        current_ = std::stop_source(std::nostopstate);
        // From here on the stopped generation's posts fail the id check and are dropped. No
        // retract is queued, so a suggestion already shown is not withdrawn.
        runningID_.reset();
    }
    finishOperation();
}

void SuggestionEngine::startSessionIfNeeded() {
    {
        Turn turn(turns_);
        startSessionIfNeededInTurn();
    }
    finishOperation();
}

// The caller holds the turn. mutex_ is released between the check and the start because
// startSessionInTurn locks it again; the turn keeps another operation from starting a session in
// between.
void SuggestionEngine::startSessionIfNeededInTurn() {
    {
        std::lock_guard lock(mutex_);
        if (sessionStarted_) return;
    }
    startSessionInTurn(ContextIndex::load(readSettings().contextFolder));
}

void SuggestionEngine::prewarm() {
    Turn turn(turns_);
    if (auto found = backend(readSettings())) prewarmDetached(std::move(found));
}

void SuggestionEngine::updateScreenContext(std::optional<std::string> text) {
    Turn turn(turns_);
    std::lock_guard lock(mutex_);
    screenContext_ = std::move(text);
}

std::optional<std::string> SuggestionEngine::screenContext() const {
    std::lock_guard lock(mutex_);
    return screenContext_;
}

void SuggestionEngine::setLibrary(LibraryProvider library) {
    Turn turn(turns_);
    std::lock_guard lock(mutex_);
    library_ = std::move(library);
}

// MARK: intake

void SuggestionEngine::ingest(const TranscriptSegment& segment) {
    {
        Turn turn(turns_);
        const SettingsData settings = readSettings();
        if (segment.isFinal) {
            ingestFinal(segment, settings);
        } else {
            earlyTrigger(segment, settings);
        }
    }
    finishOperation();
}

void SuggestionEngine::earlyTrigger(const TranscriptSegment& segment, const SettingsData& settings) {
    // Partials are compared in normalized form, so differences that normalize() removes do not
    // hide a pause.
    const std::string norm = TextUtil::normalize(segment.text);
    std::optional<IntentDecision> decision;
    std::string judged;
    {
        std::lock_guard lock(mutex_);
        // One early firing per utterance: later partials just refresh the stored text until the
        // final segment arrives.
        if (earlyHandled_.contains(segment.id)) {
            lastPartial_[segment.id] = norm;
            return;
        }
        const auto previous = lastPartial_.find(segment.id);
        // The same words twice in a row: the speaker paused, judge now.
        if (previous != lastPartial_.end() && previous->second == norm &&
            TextUtil::tokens(norm).size() >= kEarlyMinimumWords) {
            // Memory is filled from final segments and from ask(), so this partial is not in it
            // yet and is appended by hand.
            const std::string gathered = memory_.recentContiguousText(segment.speaker, segment.date,
                                                                      kGatherWindowSeconds, kGatherMaxCharacters);
            judged = gathered.empty() ? segment.text : gathered + " " + segment.text;
            decision = classifier_.classify(judged, segment.speaker, settings.answerMyOwnQuestions, 0);
            // Other claims and recalls wait for the final text, where the overlap with the context
            // and the notes is counted too.
            if (decision && decision->trigger != TriggerKind::question && decision->reason != "objection")
                decision.reset();
            // Keeps this segment's own text, not the gathered one, because ingestFinal compares it
            // with the final text of the same segment.
            if (decision) earlyHandled_[segment.id] = segment.text;
        }
        lastPartial_[segment.id] = norm;
    }
    // fire() locks mutex_ itself, so it is called after the block above has released it.
    if (decision) fire(settings, *decision, judged, segment, true, false);
}

// Stores the segment, then judges it in several cuts and fires at most once, for the best
// decision.
void SuggestionEngine::ingestFinal(const TranscriptSegment& segment, const SettingsData& settings) {
    bool summaryDue = false;
    {
        std::lock_guard lock(mutex_);
        // Added first, so that the gathered text read back further down can include this segment.
        memory_.add(segment.speaker, segment.text, segment.date);
        summaryDue = memory_.needsSummary() && !summarizing_;
    }
    if (summaryDue) maybeSummarize(settings);

    const std::set<std::string> notesWords = longWords(platform::text::trimmedWhitespace(settings.extraContext));
    std::optional<IntentDecision> best;
    std::string triggerText;
    {
        std::lock_guard lock(mutex_);
        // extract() removes the entry whether or not the early text covers the final one, so a
        // handled id does not linger.
        if (auto early = earlyHandled_.extract(segment.id)) {
            if (TextUtil::jaccard(early.mapped(), segment.text) >= kEarlyCoverage) {
                lastPartial_.erase(segment.id);
                return;  // the early firing already covered this utterance
            }
        }
        lastPartial_.erase(segment.id);

        triggerText = memory_.recentContiguousText(segment.speaker, segment.date, kGatherWindowSeconds,
                                                   kGatherMaxCharacters);
        if (triggerText.empty()) triggerText = segment.text;

        // Candidates go from narrow to wide. "Bonjour. Quel est le prix ?", split into two
        // sentences, gives those two, then the whole segment, then the gathered text if it
        // differs. A single sentence is not followed by the whole segment, which would be judged
        // twice.
        std::vector<std::string> candidates = SentenceSegmenter::sentences(segment.text);
        if (candidates.size() >= 2) candidates.push_back(segment.text);
        if (triggerText != segment.text) candidates.push_back(triggerText);

        for (const std::string& candidate : candidates) {
            // Words shared with the documents plus long words shared with the user's notes; the
            // classifier takes the sum.
            const int overlap =
                context_.overlap(candidate) + (notesWords.empty() ? 0 : sharedCount(longWords(candidate), notesWords));
            auto decision = classifier_.classify(candidate, segment.speaker, settings.answerMyOwnQuestions, overlap);
            if (!decision) continue;
            // Strict comparison, so the earliest candidate stays on a full tie. A claim (1) gives
            // way to a simple question (3), which gives way only to a complex question.
            const bool better = !best || rank(decision->trigger) > rank(best->trigger) ||
                                (rank(decision->trigger) == rank(best->trigger) && decision->complex && !best->complex);
            if (better) best = std::move(decision);
        }
    }
    // The request carries the gathered text rather than the winning candidate, so the model sees
    // the words around the question. The repeat filter compares that same text.
    if (best) fire(settings, *best, triggerText, segment, false, false);
}

void SuggestionEngine::maybeSummarize(const SettingsData& settings) {
    {
        std::lock_guard lock(mutex_);
        // Spares the keychain read when there is nothing to do. The conditions are checked again
        // below, since the lock is released in between.
        if (!memory_.needsSummary() || summarizing_) return;
    }
    const std::shared_ptr<LLMBackend> found = backend(settings);
    const bool capped = cost_->capReached();

    std::lock_guard lock(mutex_);
    if (!memory_.needsSummary() || summarizing_ || closing_) return;
    if (!found || capped) {
        // With no backend, or with the cap reached, the chunk is discarded unsummarized, so the
        // memory does not keep growing.
        memory_.dropOldest(static_cast<int>(memory_.chunkToSummarize().size()));
        return;
    }
    const std::string model = settings.backend == LLMBackendKind::ollama ? settings.ollamaModel : settings.fastModel;
    auto job = RollingSummary::prepare(memory_, model);
    if (!job) return;
    // Set before the task starts and under the lock, so one summary at most is in flight.
    summarizing_ = true;
    // The returned stop source is not kept: neither a new trigger nor stopSession() interrupts a
    // summary, but the destructor does.
    startTask([this, found, job = std::move(*job)](std::stop_token stop) {
        const auto reply = RollingSummary::run(*found, job, cost_.get(), stop);
        // Taken after the network call, which therefore blocks no other operation; the turn comes
        // before mutex_, as elsewhere.
        Turn turn(turns_);
        std::lock_guard relock(mutex_);
        summarizing_ = false;
        RollingSummary::finish(memory_, job, reply);  // refuses a summary of an earlier session
    });
}

// MARK: manual help

void SuggestionEngine::ask(std::string_view text) {
    const std::string question = trimmed(text);
    if (question.empty()) return;
    {
        Turn turn(turns_);
        const SettingsData settings = readSettings();
        const TimePoint now = clock_.now();
        {
            std::lock_guard lock(mutex_);
            // Stored as the other party's words, so the transcript sent with the request contains
            // the question.
            memory_.add(Speaker::other, question, now);
            recentTriggers_.clear();
        }
        const TranscriptSegment segment{Uuid::random(), Speaker::other, question, std::nullopt, now, true,
                                        clock_.uptimeSeconds()};
        // The last argument bypasses the repeat and cooldown checks and leaves this request out of
        // their records. The spending cap and the rate limit still apply.
        fire(settings, IntentDecision{TriggerKind::question, "test manuel", false}, question, segment, false, true);
    }
    finishOperation();
}

void SuggestionEngine::triggerInstantHelp(std::optional<std::string> instruction) {
    {
        Turn turn(turns_);
        instantHelpInTurn(std::move(instruction));
    }
    finishOperation();
}

void SuggestionEngine::instantHelpInTurn(std::optional<std::string> instruction) {
    // Must come before the memory is read: starting a session resets it.
    startSessionIfNeededInTurn();
    const SettingsData settings = readSettings();
    const std::string order = trimmed(instruction.value_or(""));

    std::string last;
    {
        std::lock_guard lock(mutex_);
        const auto& turns = memory_.turns;
        // Searches from the newest turn back for the other party's last words; if they have not
        // spoken, the latest turn of any speaker serves.
        auto other = std::find_if(turns.rbegin(), turns.rend(),
                                  [](const ConversationMemory::Turn& turn) { return turn.speaker == Speaker::other; });
        if (other != turns.rend()) {
            // Copied, as the reference into the memory is not valid to use once the lock is
            // released.
            last = other->text;
        } else if (!turns.empty()) {
            last = turns.back().text;
        }
    }

    std::string sentence;
    if (order.empty()) {
        sentence = last.empty() ? std::string(kDefaultHelpQuestion) : last;
    } else {
        // After "Quel est le prix ?", the order "réponds court" gives "Quel est le prix ? —
        // Consigne immédiate : réponds court".
        sentence = last.empty() ? order : last + " — Consigne immédiate : " + order;
    }
    const TranscriptSegment segment{Uuid::random(), Speaker::other, sentence, std::nullopt, clock_.now(), true,
                                    clock_.uptimeSeconds()};
    const IntentDecision decision{TriggerKind::question, order.empty() ? std::string("aide immédiate") : order, false};
    // Unlike ask(), nothing is added to the memory: the sentence is drawn from it or is an
    // instruction.
    fire(settings, decision, sentence, segment, false, true);
}

// MARK: firing

bool SuggestionEngine::passesFilters(const IntentDecision& decision, const std::string& norm, TimePoint now,
                                     bool bypassCooldown) {
    // Pruned on each call, manual ones included, so the list holds no entry older than the repeat
    // window.
    std::erase_if(recentTriggers_, [&](const RecentTrigger& entry) { return now - entry.at > kRepeatWindow; });
    if (!bypassCooldown) {
        for (const RecentTrigger& entry : recentTriggers_) {
            if (entry.norm == norm) return false;
            if (TextUtil::jaccard(entry.norm, norm) > kRepeatSimilarity) return false;
        }
        if (decision.trigger != TriggerKind::question && lastNonQuestionCall_ &&
            now - *lastNonQuestionCall_ < kClaimCooldown)
            return false;
    }
    if (cost_->capReached()) {
        // One notice per session, since startSessionInTurn clears the flag; later refusals are
        // silent.
        if (!capNotified_) {
            capNotified_ = true;
            outbox_.emplace_back(Notice{std::string(kCapNotice)});
            log_.log("cost", "plafond atteint");
        }
        return false;
    }
    return true;
}

void SuggestionEngine::fire(const SettingsData& settings, const IntentDecision& decision, const std::string& sentence,
                            const TranscriptSegment& segment, bool early, bool bypassCooldown) {
    const std::string norm = TextUtil::normalize(sentence);
    const TimePoint now = clock_.now();
    LibraryProvider library;
    {
        std::lock_guard lock(mutex_);
        if (!passesFilters(decision, norm, now, bypassCooldown)) return;
        // A copy, so that the provider can be called without the lock.
        library = library_;
    }

    // The keychain and the library are read outside the lock but inside this
    // operation's turn: nothing else of the engine runs meanwhile.
    const std::shared_ptr<LLMBackend> found = backend(settings);
    std::string libraryBlock;
    if (found && library) {
        std::vector<AnswerItem> items;
        try {
            // If the provider throws, `items` stays empty and the request goes ahead without
            // library answers.
            items = library();
        } catch (const std::exception& error) {
            log_.log("engine", std::string("bibliothèque illisible : ") + error.what());
        }
        libraryBlock = LibraryMatcher::promptBlock(LibraryMatcher::relevant(sentence, items, kLibraryLimit));
    }

    std::lock_guard lock(mutex_);
    if (!found) {
        outbox_.emplace_back(Notice{std::string(kMissingKeyNotice)});
        return;
    }
    // Asked after the backend check, so requests refused for a missing backend do not reach the
    // limiter.
    if (!callLimiter_.allow(now)) {
        log_.log("cost", "limite de 20 demandes par minute atteinte : demande ignorée");
        // Refusals at 0, 10 and 31 seconds give notices at 0 and 31: the interval runs from the
        // last notice, not from the last refusal.
        if (!lastRateNotice_ || now - *lastRateNotice_ > kRateNoticeInterval) {
            lastRateNotice_ = now;
            outbox_.emplace_back(Notice{std::string(kRateNotice)});
        }
        return;
    }
    if (!bypassCooldown) {
        // Recorded only now: a trigger refused above leaves no trace here and can fire when it is
        // heard again.
        recentTriggers_.push_back({norm, now});
        if (decision.trigger != TriggerKind::question) lastNonQuestionCall_ = now;
    }
    // The destructor has already taken the task list, so a task started now would miss its stop
    // request.
    if (closing_) return;

    LLMRequest request = buildRequest(settings, decision, sentence, segment.speaker, libraryBlock);
    std::string line = "→ LLM " + request.model + " [" + std::string(toRaw(decision.trigger)) + ": " + decision.reason +
                       (early ? ", anticipé" : "") + "]";
    if (settings.debugLogIncludesText) line += " « " + Graphemes::clamped(sentence, 80, "") + " »";
    log_.log("engine", line);

    // The empty id is a placeholder that startGeneration replaces.
    startGeneration(
        Generation{Uuid{}, found, std::move(request), segment.speechEndUptime, settings.debugLogIncludesText});
}

// MARK: tasks and delivery

std::stop_source SuggestionEngine::startTask(std::function<void(std::stop_token)> body) {
    // Shared by the thread and its Task entry, and accessed under mutex_. Callers hold mutex_ too,
    // since tasks_ is changed below.
    auto done = std::make_shared<bool>(false);
    std::jthread thread([this, done, body = std::move(body)](std::stop_token stop) {
        try {
            body(stop);
        } catch (...) {
            // A task never takes the process down; its own failures are handled inside.
        }
        // The last step of the task: once `done` reads true the thread has no engine work left, so
        // joining it is brief.
        std::lock_guard lock(mutex_);
        *done = true;
    });
    // Taken before the thread is moved into the list; it shares the thread's stop state, so
    // request_stop() on it reaches the running body.
    std::stop_source source = thread.get_stop_source();
    tasks_.push_back(Task{std::move(thread), std::move(done)});
    return source;
}

// A task whose callback calls back into the engine is not yet marked done, so it cannot end up
// joining itself here.
void SuggestionEngine::reapFinishedTasks() {
    std::list<Task> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            // Fetched before the splice, which moves the node to the other list and takes `it`
            // along with it.
            auto next = std::next(it);
            if (*it->done) finished.splice(finished.end(), tasks_, it);
            it = next;
        }
    }
    // Joined outside the lock; they have already returned.
    for (Task& task : finished) task.thread.join();
}

void SuggestionEngine::deliver() {
    std::unique_lock lock(mutex_);
    // This also covers a callback that re-enters the engine: its call returns here, and the outer
    // loop delivers what it queued.
    if (delivering_) return;  // whoever delivers now takes these too, in order
    delivering_ = true;
    while (!outbox_.empty()) {
        // Moved out before unlocking, because other threads may change the queue while the
        // callback runs.
        Outgoing item = std::move(outbox_.front());
        outbox_.pop_front();
        lock.unlock();
        try {
            if (const auto* event = std::get_if<SuggestionEvent>(&item)) {
                if (emit_) emit_(*event);
            } else if (status_) {
                status_(std::get<Notice>(item).text);
            }
        } catch (...) {
            // The callbacks must not throw; one that does loses only its own item.
        }
        // Locked again before the queue is tested. The empty test and the reset of delivering_
        // share one lock hold, so an item queued meanwhile is either seen here or delivered by its
        // own sender.
        lock.lock();
    }
    delivering_ = false;
    idle_.notify_all();
}

void SuggestionEngine::finishOperation() {
    deliver();
    reapFinishedTasks();
}

// Must not be called from a callback: delivering_ would stay true while it waits. It lets running
// tasks finish instead of cancelling them.
void SuggestionEngine::waitUntilIdle() {
    for (;;) {
        std::list<Task> running;
        {
            std::lock_guard lock(mutex_);
            // Repeated until the list is empty, as new tasks may be added while these are joined.
            running.swap(tasks_);
        }
        if (running.empty()) break;
        // Joined, not destroyed while running: destroying would cancel them.
        for (Task& task : running) task.thread.join();
    }
    deliver();
    std::unique_lock lock(mutex_);
    // Another thread may still be inside a callback after deliver() has returned early.
    idle_.wait(lock, [this] { return !delivering_ && outbox_.empty(); });
}

}  // namespace orvanta
