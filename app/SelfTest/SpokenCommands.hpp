#pragma once

// `--dictation-test` and `--practice-test`: the spoken features end to end
// without a microphone. The audio is synthesised, recognised by the system
// recogniser, then cleaned and polished (dictation) or played as a role-play
// with the coach's feedback (practice).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SelfTest/Bench.hpp"
#include "app/SelfTest/TestCommands.hpp"

namespace orvanta {
class SpeechEngine;
}

namespace orvanta::tools {

struct SpokenCommandEnvironment : TestCommandEnvironment {
    std::function<std::optional<std::vector<float>>(const bench::Clip&, bool fast)> synthesize;
    // The recogniser, not yet loaded.
    std::function<std::shared_ptr<SpeechEngine>()> makeEngine;
    // Language codes of the installed synthesis voices.
    std::function<std::vector<std::string>()> voiceLanguages;

    SpokenCommandEnvironment completed() const;
};

// Where the end-of-speech detector stopped over `samples` fed in 100 ms
// chunks: the start of the chunk that ended the speech (the first multiple
// of the chunk at or past the end when it never did) and what it captured.
struct EndOfSpeech {
    std::size_t position = 0;
    std::optional<std::vector<float>> captured;
};
EndOfSpeech detectEndOfSpeech(const std::vector<float>& samples);

// Failures of the model are not printed. 0 when every stage ran and passed;
// 1 when the speech could not be made, the recogniser could not load or heard
// nothing, the end of speech was not found (practice), there is no key, a
// request failed or the coach's feedback lacks its sections.
int runDictationTest(SpokenCommandEnvironment environment = {});
int runPracticeTest(SpokenCommandEnvironment environment = {});

}  // namespace orvanta::tools
