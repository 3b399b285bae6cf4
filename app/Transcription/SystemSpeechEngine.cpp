/*
 * Turns utterances into text through the recogniser service, with one recogniser per language code
 * kept in locales_. load() fills that map from the models already installed. If none is usable it
 * installs one before returning, and an engine held by a shared_ptr leaves the other languages to
 * background threads. transcribe() copies the recognisers it needs out of the map, runs them in
 * parallel on the same samples and keeps the most confident text. mutex_ guards the state, the map
 * and the thread list, and is released before installs, model loading and recognition; gate_ is
 * held for a whole transcription.
 */
#include "app/Transcription/SystemSpeechEngine.hpp"

#include <chrono>
#include <cstdio>
#include <future>

#include "core/DebugLog.hpp"
#include "core/PlatformWords.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Speech/SpeechRecognizer.hpp"

namespace orvanta {

namespace {
constexpr std::string_view kSystemSpeechTag = PlatformWords::systemSpeechTag;

std::string systemSpeechJoined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}
}  // namespace

SystemSpeechEngine::SystemSpeechEngine(std::shared_ptr<platform::speech::RecognizerService> service, DebugLog* log)
    : service_(service ? std::move(service) : std::shared_ptr<platform::speech::RecognizerService>(platform::speech::makePocketSphinxService())),
      log_(log ? *log : DebugLog::shared()) {}

SystemSpeechEngine::~SystemSpeechEngine() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The joins run without mutex_ held. No strong reference is left by now, so a task that
        // has not yet locked its weak pointer gets null and returns.
        threads.swap(background_);
    }
    for (auto& t : threads) {
        // A background task may hold the last reference to the engine.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

// A code outside the table comes back unchanged: "fr" gives "fr_FR", "nl" stays "nl".
std::string SystemSpeechEngine::localeIdentifier(const std::string& code) {
    static const std::map<std::string, std::string> table{{"en", "en_US"}, {"fr", "fr_FR"}, {"es", "es_ES"},
                                                          {"de", "de_DE"}, {"it", "it_IT"}, {"pt", "pt_PT"}};
    auto it = table.find(code);
    return it == table.end() ? code : it->second;
}

bool SystemSpeechEngine::isReady() const {
    std::lock_guard lock(mutex_);
    return std::holds_alternative<EngineReady>(state_);
}

EngineLoadState SystemSpeechEngine::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::map<std::string, std::string> SystemSpeechEngine::locales() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [code, usable] : locales_) out[code] = usable.locale;
    return out;
}

void SystemSpeechEngine::setState(EngineLoadState state, const StateHandler& onState) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // Called after mutex_ is released, so the handler may call state() or isReady(), which take
    // the same non-recursive mutex.
    if (onState) onState(state);
}

// Asks for the regional form first, then the bare code: "fr_FR", then "fr".
std::optional<std::string> SystemSpeechEngine::resolveLocale(const std::string& code) {
    if (auto locale = service_->supportedLocale(localeIdentifier(code))) return locale;
    return service_->supportedLocale(code);
}

bool SystemSpeechEngine::install(const std::string& locale) {
    try {
        service_->install(locale);
        // The status is read again, so only a model the service now reports as installed counts as
        // success.
        return service_->status(locale) == platform::speech::AssetStatus::installed;
    } catch (const std::exception& e) {
        log_.log(kSystemSpeechTag, "installation de " + locale + " impossible : " + e.what());
        return false;
    }
}

// The recogniser is made before mutex_ is taken, so the engine can still be queried meanwhile. On
// failure the map is left as it was, which is why load() judges by locales() and not by what it
// tried.
void SystemSpeechEngine::add(const std::string& code, const std::string& locale) {
    std::shared_ptr<platform::speech::Recognizer> recognizer;
    try {
        recognizer = service_->makeRecognizer(locale);
    } catch (const std::exception& e) {
        log_.log(kSystemSpeechTag, "erreur (" + code + ") : " + e.what());
        return;
    }
    std::lock_guard lock(mutex_);
    locales_[code] = Usable{locale, std::move(recognizer)};
}

void SystemSpeechEngine::load(const SettingsData& settings, StateHandler onState) {
    // Once the engine is ready, a further load returns without calling onState.
    if (isReady()) return;
    const auto started = std::chrono::steady_clock::now();
    log_.log(kSystemSpeechTag, "chargement (langues : " + systemSpeechJoined(settings.languages) + ")");

    std::vector<std::pair<std::string, std::string>> pending;
    for (const auto& code : settings.languages) {
        auto locale = resolveLocale(code);
        if (!locale) {
            log_.log(kSystemSpeechTag, "langue " + code + " non supportée par le système");
            continue;
        }
        const auto status = service_->status(*locale);
        log_.log(kSystemSpeechTag,
                 "langue " + code + " → " + *locale + ", état des ressources : " + std::string(platform::speech::toString(status)));
        if (status == platform::speech::AssetStatus::installed) {
            // Loading the model is this engine's "compiling".
            setState(EngineCompiling{}, onState);
            add(code, *locale);
        } else {
            pending.emplace_back(code, *locale);
        }
    }
    // Also reached when the installed models all failed to load. Only the first pending language
    // is installed here, to have one usable before reporting ready.
    if (locales().empty() && !pending.empty()) {
        setState(EngineDownloading{0.0}, onState);
        if (install(pending.front().second)) {
            add(pending.front().first, pending.front().second);
            // Removed so that the background loop below does not install it a second time.
            pending.erase(pending.begin());
        }
    }
    const auto usable = locales();
    if (usable.empty()) {
        setState(EngineFailed{"aucune langue installée"}, onState);
        return;
    }
    std::vector<std::string> codes;
    for (const auto& [code, locale] : usable) codes.push_back(code);
    char text[64];
    std::snprintf(text, sizeof text, "moteur de secours prêt en %.1f s (",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    log_.log(kSystemSpeechTag, text + systemSpeechJoined(codes) + ")");
    setState(EngineReady{}, onState);

    std::weak_ptr<SystemSpeechEngine> weak = weak_from_this();
    if (weak.expired()) return;  // not shared: nobody to come back to
    for (const auto& [code, locale] : pending) {
        std::lock_guard lock(mutex_);
        // The task holds only a weak reference until it runs, then a strong one, which keeps the
        // engine alive through its install and add. Ready has already been reported, so these
        // languages join locales_ while the engine is in use.
        background_.emplace_back([weak, code = code, locale = locale] {
            auto engine = weak.lock();
            if (!engine) return;
            if (!engine->install(locale)) return;
            engine->add(code, locale);
            engine->log_.log(kSystemSpeechTag, "langue " + code + " installée en arrière-plan");
        });
    }
}

void SystemSpeechEngine::waitForBackgroundInstalls() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Swapped out before joining: a task needs mutex_ in add(), so joining under the lock
        // would deadlock.
        threads.swap(background_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::optional<SpeechOutput> SystemSpeechEngine::transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                                           const std::optional<std::string>& locked, bool wait) {
    if (samples.empty()) return std::nullopt;
    ExclusiveGate::Hold hold(gate_, wait);
    if (!hold) return std::nullopt;
    // Taken once the gate is held, so the reported seconds leave out the wait for it.
    const auto started = std::chrono::steady_clock::now();

    std::vector<std::string> codes;
    // A locked language replaces the list: with "fr" and "en" requested and "fr" locked, only "fr"
    // is recognised.
    if (locked) {
        codes.push_back(*locked);
    } else if (!languages.empty()) {
        codes = languages;
    } else {
        for (const auto& [code, usable] : locales()) codes.push_back(code);
    }
    // Copies share ownership of the recognisers, so a background add() can change the map during
    // recognition. Codes with no usable model drop out here.
    std::vector<std::pair<std::string, Usable>> candidates;
    {
        std::lock_guard lock(mutex_);
        for (const auto& code : codes)
            if (auto it = locales_.find(code); it != locales_.end()) candidates.emplace_back(code, it->second);
    }
    if (candidates.empty()) return std::nullopt;

    struct Result {
        std::string code;
        std::string text;
        double confidence;
    };
    std::mutex resultsMutex;
    std::vector<Result> results;  // in the order the recognitions finish
    // Declared after results and its mutex, so it is destroyed first; futures from std::async
    // block in their destructor until the task that uses those locals is done.
    std::vector<std::future<void>> running;
    for (const auto& [code, usable] : candidates) {
        running.push_back(std::async(std::launch::async, [&, code = code, recognizer = usable.recognizer] {
            // A language that fails is logged and adds no result, leaving the others to compete.
            try {
                if (recognizer->sampleRate() != 16000) throw platform::speech::RecognitionError("format audio non supporté");
                auto t = recognizer->recognize(samples);
                std::lock_guard lock(resultsMutex);
                results.push_back({code, std::move(t.text), t.confidence});
            } catch (const std::exception& e) {
                log_.log(kSystemSpeechTag, "erreur (" + code + ") : " + e.what());
            }
        }));
    }
    for (auto& f : running) f.wait();

    const Result* best = nullptr;
    // Empty texts are skipped whatever their confidence: an empty one at 0.9 loses to a text at
    // 0.4. On a tie the recognition that finished first stays.
    for (const auto& r : results)
        if (!r.text.empty() && (!best || r.confidence > best->confidence)) best = &r;
    SpeechOutput output;
    output.text = best ? best->text : "";
    // With no text at all the output is still returned, empty and under the first candidate's
    // code, unlike the nullopt given when no recognition ran.
    output.language = best ? best->code : candidates.front().first;
    output.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return output;
}

}  // namespace orvanta
