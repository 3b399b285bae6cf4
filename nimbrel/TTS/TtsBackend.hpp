#pragma once

namespace nimbrel {

// The synthesiser families of the package, offered to callers.
enum class TtsBackend {
    pocketTts,
    kokoroAne,
    styletts2,
    supertonic3,
    orbenne,
    neuTts,
    cantrelle,
    chatterbox,
    chatterboxNano,
    morvique,
};

}  // namespace nimbrel
