#pragma once

#include <span>

namespace orvanta {

// Decides whether an utterance holds speech before it reaches an engine (the
// voice-activity gate). Called from several transcription tasks at once.
class SpeechGate {
public:
    virtual ~SpeechGate() = default;
    // `samples`: 16 kHz mono. Blocking.
    virtual bool containsSpeech(std::span<const float> samples) = 0;
};

}  // namespace orvanta
