#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"

namespace orvanta::platform {
class MainQueue;
}

namespace orvanta::ui {

// The simulated prospect's voice: one text at a time, with the best
// installed voice for the language. Main thread.
class PracticeSpeaker {
public:
    static constexpr double rate = 0.5;
    static constexpr double pitchMultiplier = 1.0;
    static constexpr double postUtteranceDelay = 0.15;

    // Over espeak-ng.
    explicit PracticeSpeaker(platform::MainQueue& queue);
    PracticeSpeaker(platform::MainQueue& queue, std::unique_ptr<platform::speech::SpeechSynthesizer> synth);
    ~PracticeSpeaker();
    PracticeSpeaker(const PracticeSpeaker&) = delete;
    PracticeSpeaker& operator=(const PracticeSpeaker&) = delete;

    // Cuts off what is being said (its caller is released), then speaks
    // `text` with its mathematics read as plain symbols. `done` runs on the
    // main queue exactly once, when this text has been spoken or stopped.
    void speak(const std::string& text, std::string_view language, std::function<void()> done);
    // Stops at once and releases a waiting speak; nothing when silent.
    void stop();
    bool isWaiting() const noexcept { return static_cast<bool>(continuation_); }

    // The voice for a language prefix: the highest quality among the voices
    // whose language starts with it (the earliest of equals), else the
    // system voice for "fr-FR" (prefix "fr") or "en-US" (any other).
    static std::optional<platform::speech::Voice> bestVoice(const platform::speech::SpeechSynthesizer& synth,
                                                            std::string_view prefix);

private:
    void ended(std::uint64_t utterance);

    platform::MainQueue& queue_;
    std::unique_ptr<platform::speech::SpeechSynthesizer> synth_;
    std::function<void()> continuation_;
    std::uint64_t utterance_ = 0;  // the one `continuation_` waits for
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace orvanta::ui
