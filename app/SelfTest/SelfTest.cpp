/*
 * Plays spoken questions on the computer's output and checks that they come back as a transcript
 * and a suggestion, counting failed checks into the exit code. The constructor fills the hooks
 * left empty with the real machine; sequence() then goes from prerequisites through a direct model
 * request, engine loading and spoken questions to the call record and, on request, the echo stage.
 * Segments and suggestions reach it through callbacks into two mutex-guarded boxes, which the
 * sequence reads while the session is still running. A missing key, sound server or engine ends
 * the run early, since the later stages need all three.
 */
#include "app/SelfTest/SelfTest.hpp"

#include "app/SelfTest/TestCommands.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/Transcription/SileroSpeechGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "core/ContextIndex.hpp"
#include "core/CostTracker.hpp"
#include "core/EnvFile.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/MockBackend.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/SummaryService.hpp"
#include "core/Prompts.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/SuggestionEngine.hpp"
#include "platform/Foundation/Overloaded.hpp"

namespace orvanta::tools {

namespace {

// The keyword is searched for in the lower-cased answer, so it must be written in lower case here.
// The language has to match a code from engineLanguages exactly, or the question is skipped.
struct SpokenQuestion {
    const char* sentence;
    const char* keyword;
    const char* voice;
    const char* language;
};

constexpr SpokenQuestion spokenQuestions[] = {
    {"Quelle est la capitale de l'Australie ?", "canberra", "Thomas", "fr"},
    {"What is the capital of Canada?", "ottawa", "Samantha", "en"},
};

// echoStage picks the voice from the first word: a sentence starting with "Quelle" gets Thomas,
// anything else Samantha. A French sentence that opens differently would be read by the English
// voice.
constexpr const char* echoSentences[] = {"Quelle est la capitale de l'Espagne ?",
                                         "How many players are there in a football team?"};

// Stands in for a volume that could not be read; it is reported but not applied to the output.
constexpr int defaultVolume = 50;
// The highest volume that still gets raised: 39 becomes 45, while 40 stays at 40.
constexpr int quietVolume = 39;
constexpr int echoVolume = 45;

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Falls back to a bare name when uname fails, so the title line can still be printed.
std::string operatingSystem() {
    struct utsname name {};
    if (::uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release;
}

}  // namespace

// An update replaces the whole suggestion stored under its id, so a suggestion that grows over
// several updates stays one entry. Retracting an id that is not stored does nothing.
void EventBox::add(const SuggestionEvent& event) {
    std::lock_guard lock(mutex_);
    std::visit(platform::Overloaded{[this](const SuggestionUpdate& u) { items_[u.suggestion.id] = u.suggestion; },
                                    [this](const SuggestionRetract& r) { items_.erase(r.id); }},
               event);
}

void EventBox::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

// The map is ordered by id, not by time, so every entry has to be compared. With equal creation
// times the first in id order is kept. The result is a copy and stays valid after the lock is
// released.
std::optional<Suggestion> EventBox::lastComplete() const {
    std::lock_guard lock(mutex_);
    std::optional<Suggestion> latest;
    for (const auto& [id, suggestion] : items_)
        if (suggestion.isComplete && (!latest || suggestion.createdAt > latest->createdAt)) latest = suggestion;
    return latest;
}

void SegBox::add(const TranscriptSegment& segment) {
    std::lock_guard lock(mutex_);
    items_.push_back(segment);
}

void SegBox::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

std::vector<TranscriptSegment> SegBox::all() const {
    std::lock_guard lock(mutex_);
    return items_;
}

// Copies the final segments under the lock, so the caller can walk through them while the session
// goes on adding.
std::vector<TranscriptSegment> SegBox::finals() const {
    std::vector<TranscriptSegment> out;
    std::lock_guard lock(mutex_);
    for (const auto& s : items_)
        if (s.isFinal) out.push_back(s);
    return out;
}

// A partial "bon" followed by a final "bonjour" with the same id gives the single line "final:«
// bonjour »"; an empty version after that gives no line. The lines come out in id order, not in
// the order they were spoken.
std::vector<std::string> ownSideLines(const std::vector<TranscriptSegment>& segments) {
    std::map<Uuid, TranscriptSegment> kept;
    for (const auto& s : segments) {
        if (s.speaker != Speaker::me) continue;
        if (s.text.empty())
            kept.erase(s.id);
        else
            kept[s.id] = s;
    }
    std::vector<std::string> lines;
    for (const auto& [id, s] : kept) lines.push_back(std::string(s.isFinal ? "final" : "partiel") + ":« " + s.text + " »");
    return lines;
}

// Finds the first percent sign and walks back over the digits before it: in "32768 /  50% /" it
// stops at the space and returns 50. A sign with no digit before it gives nothing, even if a good
// percentage follows. The limit of four digits keeps std::stoi within the range of int.
std::optional<int> parseVolumePercent(std::string_view text) {
    const auto percent = text.find('%');
    if (percent == std::string_view::npos) return std::nullopt;
    std::size_t start = percent;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == percent || percent - start > 4) return std::nullopt;
    return std::stoi(std::string(text.substr(start, percent - start)));
}

// percent_ keeps the volume as it was read, not the raised one, because the destructor needs it.
// Reading 30 stores 30 and sets 45; the destructor sets 30 again. An unreadable volume leaves
// raised_ false, so the default of 50 is not written to the output.
EchoVolume::EchoVolume(const std::function<std::optional<int>()>& read, std::function<void(int)> set)
    : set_(std::move(set)) {
    const std::optional<int> value = read();
    percent_ = value.value_or(defaultVolume);
    raised_ = value && *value <= quietVolume;
    if (raised_) set_(echoVolume);
}

// Destructors are noexcept, so a set_ hook that throws here would end the program.
EchoVolume::~EchoVolume() {
    if (raised_) set_(percent_);
}

// Each hook is filled in only when it is empty, so a caller can replace a single one and keep the
// real machine for the rest. complete() does this for the inherited members first.
SelfTestCLI::SelfTestCLI(SettingsStore& store, std::vector<std::string> arguments, SelfTestEnvironment environment)
    : store_(store), arguments_(std::move(arguments)), environment_(std::move(environment)) {
    auto& env = environment_;
    env.complete();
    if (!env.soundServerReachable) env.soundServerReachable = [] { return ChildProcess({"pactl", "info"}).wait() == 0; };
    if (!env.makeEngine) env.makeEngine = [] { return std::make_shared<SystemSpeechEngine>(); };
    if (!env.engineLanguages) {
        env.engineLanguages = [](SpeechEngine& engine) {
            std::vector<std::string> codes;
            // Only this engine type is asked for its locales. Any other gives an empty list, which
            // the spoken questions take as "every language".
            if (auto* system = dynamic_cast<SystemSpeechEngine*>(&engine))
                for (const auto& [code, locale] : system->locales()) codes.push_back(code);
            return codes;
        };
    }
    if (!env.cloudBackend) {
        // An empty workspace is passed on as no value rather than as an empty string.
        env.cloudBackend = [](const std::string& key, const std::string& workspace) -> std::shared_ptr<LLMBackend> {
            return std::make_shared<AnthropicBackend>(key, workspace.empty() ? std::nullopt
                                                                             : std::optional<std::string>(workspace));
        };
    }
    if (!env.speak) env.speak = playSpeech;
    if (!env.readVolume) {
        env.readVolume = [] { return parseVolumePercent(runProcess({"pactl", "get-sink-volume", "@DEFAULT_SINK@"})); };
    }
    if (!env.setVolume) {
        env.setVolume = [](int percent) {
            ChildProcess({"pactl", "set-sink-volume", "@DEFAULT_SINK@", std::to_string(percent) + "%"}).wait();
        };
    }
}

// A failed check is counted but does not stop anything; whether to go on is up to the caller.
void SelfTestCLI::check(bool passed, std::string_view label, std::string_view detail) {
    print(checkLine(passed, label, detail));
    if (!passed) ++failures_;
}

// The counter is not reset, so a second run on the same object would still report the failures of
// the first.
int SelfTestCLI::run() {
    sequence();
    return failures_ > 0 ? 1 : 0;
}

// Depends on mock_, key_ and workspace_, so sequence() must set them before the first call. Every
// call makes a new backend; the suggestion engine gets its own through this method, separate from
// the one used for the direct request.
std::shared_ptr<LLMBackend> SelfTestCLI::makeBackend() const {
    if (mock_) return std::make_shared<MockBackend>();
    return environment_.cloudBackend(key_, workspace_);
}

// The order matters: key and workspace are settled before any backend is made, and the engine is
// loaded before a session can use it. The two early returns leave out the closing total, but their
// failed checks are already counted.
void SelfTestCLI::sequence() {
    auto& env = environment_;
    print("=== Orvanta selftest — " + operatingSystem() + " ===");

    // The key: the mock needs none; otherwise keychain, environment, ".env".
    mock_ = env.getenv("ORVANTA_MOCK_LLM") == std::optional<std::string>("1");
    std::optional<std::string> key;
    if (mock_) {
        // The placeholder makes the key check pass in mock mode without looking for a real key.
        key = std::string(placeholderKey);
    } else {
        // An empty string counts as missing at each step, so an empty keychain entry does not hide
        // a key from the environment or the files.
        key = env.keychainKey();
        if (!key || key->empty()) key = env.getenv("ANTHROPIC_API_KEY");
        if (!key || key->empty()) key = EnvFile::anthropicKey(env.envFolders);
    }
    // An empty key cannot call anything: it does not count as found.
    const bool haveKey = key && !key->empty();
    key_ = key.value_or("");
    const SettingsData settings = store_.snapshot();
    workspace_ = settings.anthropicWorkspaceID;
    // The workspace from the settings wins; the files are read only when it is empty.
    if (workspace_.empty()) workspace_ = EnvFile::workspaceID(env.envFolders).value_or("");

    if (mock_) print("  (LLM simulé : ORVANTA_MOCK_LLM=1)");
    check(haveKey, "clé API disponible (Keychain / .env)");
    const bool soundServer = env.soundServerReachable();
    check(soundServer, "serveur de son joignable (capture du son système)");
    // Tested after both checks have been printed, so a machine lacking both shows both failures at
    // once.
    if (!haveKey || !soundServer) {
        print("Arrêt : prérequis manquants.");
        return;
    }

    std::shared_ptr<LLMBackend> backend = makeBackend();
    backend->prewarm();

    // One request straight to the backend.
    {
        LLMRequest request;
        request.model = settings.fastModel;
        request.systemBlocks = {PromptStore::systemPrompt().text};
        request.user =
            "<declencheur type=\"question\" locuteur=\"Interlocuteur\">Quelle est la capitale de l'Australie ?</declencheur>";
        request.maxTokens = 150;
        const auto start = std::chrono::steady_clock::now();
        // An exception becomes a failed check, and the run goes on to the speech stages.
        try {
            const StreamedAnswer answer = streamRequest(*backend, request);
            std::string lower = answer.text;
            // Goes through unsigned char because std::tolower is undefined for negative values,
            // which the bytes of accented UTF-8 letters can be.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            check(lower.find("canberra") != std::string::npos, "LLM direct (" + settings.fastModel + ")",
                  format("%.0f ms, « %s », in=%lld out=%lld", secondsSince(start) * 1000, answer.text.c_str(),
                         static_cast<long long>(answer.usage.inputTokens),
                         static_cast<long long>(answer.usage.outputTokens)));
        } catch (const std::exception& error) {
            check(false, "LLM direct", error.what());
        }
    }

    // The speech engine.
    std::shared_ptr<SpeechEngine> engine = env.makeEngine();
    {
        const auto start = std::chrono::steady_clock::now();
        // Load progress is ignored here; what counts is isReady() once load() has returned.
        engine->load(settings, [](const EngineLoadState&) {});
        check(engine->isReady(), "moteur de transcription (" + engine->displayName() + ") chargé",
              format("%.1f s", secondsSince(start)));
        if (!engine->isReady()) return;
    }
    const std::vector<std::string> languages = env.engineLanguages(*engine);

    // The live road.
    EventBox events;
    // Both boxes are declared before the suggestion engine and the session, whose callbacks hold
    // references to them, so they are destroyed later.
    SegBox segments;
    auto cost = std::make_shared<CostTracker>(0.0);
    const Printer printer = env.print;
    // The engine takes settings through a callback rather than as a copy, and its backends come
    // from makeBackend(), which ignores the settings it is offered and uses the key found above.
    SuggestionEngine suggestions(
        [this] { return store_.snapshot(); }, [this](const SettingsData&) { return makeBackend(); }, cost,
        [&events](const SuggestionEvent& event) { events.add(event); },
        [printer](const std::string& status) { printer("  (statut) " + status); });
    // The program's gate, over the detector it ships; everything passes
    // while the detector is missing.
    auto gate = std::make_shared<SileroSpeechGate>();
    gate->prepare();
    {
        // The probe is plain silence: its probabilities do not matter, only whether the detector
        // answers at all.
        const std::vector<float> probe(16000, 0.0f);
        if (!gate->probabilities(probe)) print("  (filtre de parole : détecteur absent, tout passe)");
    }
    // These hooks connect a session to the suggestion engine: its start, its stop and each
    // segment. They hold a reference to it, so sessions must end before it does; the echo stage
    // uses the same hooks.
    SessionSuggestions hooks{[&suggestions](ContextIndex context) { suggestions.startSession(std::move(context)); },
                             [&suggestions] { suggestions.stopSession(); },
                             [&suggestions](const TranscriptSegment& segment) { suggestions.ingest(segment); }};
    std::vector<TranscriptSegment> heardAll;
    {
        // The block ends this session before the record is made and before the echo stage opens
        // its own.
        const auto session = makeSession(engine, gate, hooks, segments);
        session->start(false);
        session->waitUntilIdle();

        for (const auto& question : spokenQuestions) {
            const std::string voice = question.voice;
            // A language the engine lacks is reported as skipped and not counted as a failure.
            if (!languages.empty() && std::find(languages.begin(), languages.end(), question.language) == languages.end()) {
                print(std::string("  – SKIP  audio système → transcription (") + voice + ") — aucun modèle « " +
                      question.language + " » pour ce moteur");
                continue;
            }
            // Emptied for each question, so that the answer to the first cannot pass for the
            // answer to the second.
            events.clear();
            segments.clear();
            sleepSeconds(env.settleSeconds);
            // The system clock, unlike the steady one used for the other timings, because this is
            // later subtracted from the suggestion's creation date.
            const auto start = std::chrono::system_clock::now();
            std::unique_ptr<ChildProcess> speech = env.speak(voice, question.sentence);
            std::optional<Suggestion> found;
            // With the default 150 polls of 100 ms the wait lasts about 15 s, counted from the
            // start of the sentence and not from its end. The first complete suggestion ends it.
            for (int poll = 0; poll < env.polls && !found; ++poll) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                found = events.lastComplete();
            }
            // A suggestion can arrive while the voice is still speaking; waiting keeps it from
            // running into the next question. The pointer is tested because the hook may return
            // none.
            if (speech) speech->wait();
            std::vector<std::string> heardTexts;
            for (const auto& s : segments.finals()) {
                heardTexts.push_back(s.text);
                // Kept across the questions for the call record, since the box itself is emptied
                // each time.
                heardAll.push_back(s);
            }
            const std::string heard = joined(heardTexts, " ");
            check(!heard.empty(), "audio système → transcription (" + voice + ")", "« " + heard + " »");
            if (found) {
                std::string lower = found->text;
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                check(lower.find(question.keyword) != std::string::npos,
                      "question → suggestion " + std::string(toRaw(found->kind)),
                      format("« %s » %.1f s après le début de la phrase", found->text.c_str(),
                             std::chrono::duration<double>(found->createdAt - start).count()));
            } else {
                check(false, "question → suggestion", "aucune suggestion reçue (entendu : « " + heard + " »)");
            }
        }
        session->stop();
        session->waitUntilIdle();
    }

    recordStage(heardAll);

    if (std::find(arguments_.begin(), arguments_.end(), "--echo") != arguments_.end()) echoStage(engine, gate, hooks);

    // Waits for the suggestion engine to finish before the total is read, so work still under way
    // is not left out.
    suggestions.waitUntilIdle();
    print("Coût du test : " + cost->summary());
    if (failures_ == 0)
        print("=== TOUT PASSE ===");
    else
        print("=== " + std::to_string(failures_) + " ÉCHEC(S) ===");
}

// The box is captured by reference and must outlive the returned session; both callers declare it
// first. The empty function means that nobody listens to the per-speaker values.
std::unique_ptr<ListeningSession> SelfTestCLI::makeSession(const std::shared_ptr<SpeechEngine>& engine,
                                                           const std::shared_ptr<VoiceGate>& gate,
                                                           const SessionSuggestions& hooks, SegBox& box) {
    const Printer printer = environment_.print;
    return std::make_unique<ListeningSession>(
        [engine] { return engine; }, gate, hooks, store_, [&box](const TranscriptSegment& s) { box.add(s); },
        [printer](const std::string& issue) { printer("  (problème) " + issue); },
        std::function<void(Speaker, float)>{}, environment_.session);
}

// Times are relative to the first line: lines at 10:00:02 and 10:00:07.5 get offsets 0 and 5.5,
// and the duration is 5.5, the start of the last line. With nothing heard, the record has no lines
// and is still saved and read back.
void SelfTestCLI::recordStage(const std::vector<TranscriptSegment>& heard) {
    // The call as the application keeps it: its lines in a record, saved and read back.
    CallRecord record;
    record.id = Uuid::random();
    record.startedAt = heard.empty() ? std::chrono::system_clock::now() : heard.front().date;
    for (const auto& s : heard)
        record.lines.push_back(
            {s.speaker, s.text, std::chrono::duration<double>(s.date - record.startedAt).count()});
    record.duration = record.lines.empty() ? 0 : record.lines.back().offset;

    // Declared outside the condition so that the temporary folder lives until the store has been
    // read back.
    std::optional<TemporaryFolder> temporary;
    std::filesystem::path folder = environment_.recordFolder;
    if (folder.empty()) {
        temporary.emplace("orvanta-selftest-");
        folder = temporary->path();
    }
    CallStore store(folder);
    const bool saved = store.save(record);
    const auto loaded = store.load(record.id);
    // Compares the lines alone; the other fields of the record are not checked.
    check(saved && loaded && loaded->lines == record.lines, "fiche d'appel enregistrée et relue",
          std::to_string(record.lines.size()) + " ligne(s)");
    // A short call is expected here, so this prints a remark and does not count as a failure.
    if (!SummaryService::shouldSummarize(record.lines, record.duration))
        print("  (résumé : appel trop court pour être résumé, comme dans l'application)");
}

void SelfTestCLI::echoStage(const std::shared_ptr<SpeechEngine>& engine, const std::shared_ptr<VoiceGate>& gate,
                            const SessionSuggestions& hooks) {
    auto& env = environment_;
    // Built before the session, so its destructor puts the volume back after the session has
    // ended, also when an exception leaves the stage.
    const EchoVolume volume(env.readVolume, env.setVolume);

    SegBox box;
    {
        const auto session = makeSession(engine, gate, hooks, box);
        session->start(true);
        session->waitUntilIdle();
        sleepSeconds(2);
        for (const char* sentence : echoSentences) {
            const std::string text = sentence;
            if (auto speech = env.speak(text.starts_with("Quelle") ? "Thomas" : "Samantha", text)) speech->wait();
            // The session stays open for a while after each sentence, so that segments arriving
            // after the sound are still collected.
            sleepSeconds(4);
        }
        session->stop();
        session->waitUntilIdle();
    }

    std::vector<std::string> other;
    for (const auto& s : box.finals())
        if (s.speaker == Speaker::other) other.push_back(s.text);
    // This check gives the next one its meaning: without it, a session that heard nothing would
    // also show no line from the user.
    check(!other.empty(), "écho : le son système est bien transcrit (Interlocuteur)", joined(other, " | "));
    // Uses all segments, not just the final ones, so a partial line counts as an echo too unless a
    // later empty version withdrew it.
    const auto own = ownSideLines(box.all());
    check(own.empty(), "écho : AUCUNE ligne « Moi » pour le son des haut-parleurs", joined(own, " | "));
    // This is the volume found at the start: 30 is printed even though the stage ran at 45.
    print("  (volume de sortie : " + std::to_string(volume.percent()) + " %)");
}

}  // namespace orvanta::tools
