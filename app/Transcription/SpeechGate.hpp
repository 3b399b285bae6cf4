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

// The voice-activity gate shared by every transcriber, with the model load
// the controller starts. A gate whose model is missing or failed lets every
// utterance through.
class VoiceGate : public SpeechGate {
public:
    // Loads the voice-activity model once; does nothing when it is loaded,
    // loading or failed. Blocking.
    virtual void prepare() = 0;
};

}  // namespace orvanta
