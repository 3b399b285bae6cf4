#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Transcription/ExclusiveGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"

namespace orvanta {

class DebugLog;

namespace platform::speech {
class Recognizer;
class RecognizerService;
}  // namespace platform::speech

// The engine over the machine's own speech recogniser (PocketSphinx with the
// models Debian installs): no download of ours, the languages whose model is
// installed. Each utterance is recognised once per candidate language, in
// parallel, and the most confident text wins.
class SystemSpeechEngine final : public SpeechEngine, public std::enable_shared_from_this<SystemSpeechEngine> {
public:
    // `service`: PocketSphinx over Debian's models when null. `log`: the
    // shared debug log when null.
    explicit SystemSpeechEngine(std::shared_ptr<platform::speech::RecognizerService> service = nullptr, DebugLog* log = nullptr);
    ~SystemSpeechEngine() override;

    std::string displayName() const override { return "PocketSphinx (instantané)"; }
    double maxUtteranceSeconds() const override { return 25.0; }
    bool isReady() const override;
    void load(const SettingsData& settings, StateHandler onState) override;
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                           const std::optional<std::string>& locked, bool wait) override;

    EngineLoadState state() const;
    // Language code → locale identifier of every usable language.
    std::map<std::string, std::string> locales() const;
    // Waits for the background installations started by load (for tests and shutdown).
    void waitForBackgroundInstalls();

    // Language code → locale identifier tried first.
    static std::string localeIdentifier(const std::string& code);

private:
    struct Usable {
        std::string locale;
        std::shared_ptr<platform::speech::Recognizer> recognizer;
    };

    void setState(EngineLoadState state, const StateHandler& onState);
    std::optional<std::string> resolveLocale(const std::string& code);
    bool install(const std::string& locale);
    void add(const std::string& code, const std::string& locale);

    const std::shared_ptr<platform::speech::RecognizerService> service_;
    DebugLog& log_;
    ExclusiveGate gate_;
    mutable std::mutex mutex_;
    EngineLoadState state_ = EngineIdle{};
    std::map<std::string, Usable> locales_;
    std::vector<std::thread> background_;
};

}  // namespace orvanta
