#pragma once

#include <span>

#include "app/Transcription/SpeechGate.hpp"

namespace orvanta {

// The voice-activity gate shared by every transcriber, with the model load
// the controller starts. A gate whose model is missing or failed lets every
// utterance through.
class VoiceGate : public SpeechGate {
public:
    // Loads the voice-activity model once; does nothing when it is loaded,
    // loading or failed. Blocking.
    virtual void prepare() = 0;
};

// The gate while no voice-activity model is installed: everything passes.
class OpenVoiceGate final : public VoiceGate {
public:
    bool containsSpeech(std::span<const float>) override { return true; }
    void prepare() override {}
};

}  // namespace orvanta
