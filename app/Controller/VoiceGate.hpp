#pragma once

#include <span>

#include "app/Transcription/SpeechGate.hpp"

namespace orvanta {

// The gate when the program is given none (tests over fakes): everything
// passes. The program's own is SileroSpeechGate.
class OpenVoiceGate final : public VoiceGate {
public:
    bool containsSpeech(std::span<const float>) override { return true; }
    void prepare() override {}
};

}  // namespace orvanta
