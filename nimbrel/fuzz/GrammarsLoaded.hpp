#pragma once

// The engine normaliser loads a language's grammars on first use. Under the
// sanitizers on a busy machine that load can outlast the time allowed one
// input, so the targets that normalise load them in LLVMFuzzerInitialize,
// before any input is timed.

#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"

namespace nimbrel::fuzzing {

inline void loadGrammars(NemoTextNormalizer::Language language) {
    (void)NemoTextNormalizer::normalize("1 a", language);
}

}  // namespace nimbrel::fuzzing
