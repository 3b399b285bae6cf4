#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta {

struct SettingsData;

// Where an engine stands in its loading.
struct EngineDownloading {
    double progress = 0;  // 0 to 1; 0 when the engine cannot measure it
    bool operator==(const EngineDownloading&) const = default;
};
struct EngineFailed {
    std::string message;  // shown to the user
    bool operator==(const EngineFailed&) const = default;
};
struct EngineIdle {
    bool operator==(const EngineIdle&) const = default;
};
struct EngineCompiling {
    bool operator==(const EngineCompiling&) const = default;
};
struct EngineReady {
    bool operator==(const EngineReady&) const = default;
};
using EngineLoadState = std::variant<EngineDownloading, EngineFailed, EngineIdle, EngineCompiling, EngineReady>;

// The result of one transcription.
struct SpeechOutput {
    std::string text;      // trimmed; may be empty
    std::string language;  // used or detected; "auto" when the engine does not tell
    double seconds = 0;    // the engine's own time, from holding its gate to the end of inference
    // Speech the model cannot transcribe (a language it does not know): the
    // text is empty and is not to be taken for silence.
    bool untranscribed = false;
    bool operator==(const SpeechOutput&) const = default;
};

// What the user is told of speech the engine could not transcribe.
inline constexpr std::string_view kUntranscribedText = "Passage non transcrit : langue non prise en charge";

// A speech recogniser as the rest of the program sees it. Implementations are
// long-lived services used from several threads at once; each serialises its
// model inference with its own ExclusiveGate.
class SpeechEngine {
public:
    using StateHandler = std::function<void(const EngineLoadState&)>;

    virtual ~SpeechEngine() = default;
    virtual std::string displayName() const = 0;
    // The longest utterance, in seconds, to hand over in one piece.
    virtual double maxUtteranceSeconds() const = 0;
    virtual bool isReady() const = 0;
    // The model that serves, as the user should see it ("Whisper tiny.en");
    // empty when the engine has nothing to add to its name or is not ready.
    virtual std::string modelLabel() const { return {}; }
    // Blocking; never throws: failures end in EngineFailed. `onState` is
    // called once for every state change, from any thread.
    virtual void load(const SettingsData& settings, StateHandler onState) = 0;
    // Blocking. `samples`: 16 kHz mono. `languages`: candidates in order of
    // preference, replaced by `locked` when given. `wait`: wait for a busy
    // engine rather than give up. None means no result, never an error.
    virtual std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                                   const std::optional<std::string>& locked, bool wait) = 0;
};

}  // namespace orvanta
