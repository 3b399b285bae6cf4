#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform::speech {

// How natural a voice sounds, in rising order.
enum class VoiceQuality { standard, enhanced, premium };

struct Voice {
    std::string identifier;
    std::string name;
    std::string language;  // "fr-FR", "fr-BE", "en-US"…
    VoiceQuality quality = VoiceQuality::standard;
    bool operator==(const Voice&) const = default;
};

struct Utterance {
    std::string text;
    std::optional<Voice> voice;     // none: the synthesiser's default
    double rate = 0.5;              // 0 slowest, 0.5 normal, 1 fastest
    double pitchMultiplier = 1.0;   // 0.5 to 2
    double postUtteranceDelay = 0;  // seconds of silence before the end is reported
};

// Speaks one utterance at a time.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    // The installed voices, in the order the system gives.
    virtual std::vector<Voice> speechVoices() const = 0;
    // The system's voice for a language code ("fr-FR"), if it has one.
    virtual std::optional<Voice> voiceForLanguage(std::string_view code) const = 0;
    // Starts speaking (an utterance still playing is cut off and reported
    // cancelled); returns the utterance's number, which its end report carries.
    virtual std::uint64_t speak(const Utterance& utterance) = 0;
    virtual bool isSpeaking() const = 0;
    // Stops at once, not at the end of a word.
    virtual void stopSpeaking() = 0;

    // On the synthesiser's own thread: the utterance was spoken to its end
    // (after its post-utterance delay), or was stopped.
    std::function<void(std::uint64_t utterance)> didFinish;
    std::function<void(std::uint64_t utterance)> didCancel;
};

// espeak-ng's voices, played through the sound server (PulseAudio). Without
// a sound server the text is not heard and the end is reported at once.
std::unique_ptr<SpeechSynthesizer> makeEspeakSynthesizer();

// Voices and ends under the test's control.
class FakeSpeechSynthesizer final : public SpeechSynthesizer {
public:
    std::vector<Voice> voices;
    std::vector<std::pair<std::string, Voice>> systemVoices;  // code → voice
    std::vector<Utterance> spoken;

    std::vector<Voice> speechVoices() const override { return voices; }
    std::optional<Voice> voiceForLanguage(std::string_view code) const override {
        for (const auto& [c, v] : systemVoices)
            if (c == code) return v;
        return std::nullopt;
    }
    std::uint64_t speak(const Utterance& utterance) override {
        if (current_) {
            const auto cut = *current_;
            current_.reset();
            if (didCancel) didCancel(cut);
        }
        spoken.push_back(utterance);
        current_ = ++last_;
        return *current_;
    }
    bool isSpeaking() const override { return current_.has_value(); }
    void stopSpeaking() override {
        if (!current_) return;
        const auto cut = *current_;
        current_.reset();
        if (didCancel) didCancel(cut);
    }
    // Plays the synthesiser: the current utterance reached its end.
    void finish() {
        if (!current_) return;
        const auto done = *current_;
        current_.reset();
        if (didFinish) didFinish(done);
    }

private:
    std::optional<std::uint64_t> current_;
    std::uint64_t last_ = 0;
};

}  // namespace orvanta::platform::speech
