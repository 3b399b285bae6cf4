#pragma once

// Building PocketTTS sessions: the models, keys and constants come from the
// model store bound to the calling thread, the voice is conditioned once, and
// the session is started before it is returned. The synthesiser exposes these
// as its own static operations.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class PocketTtsSession;
struct PocketTtsResolvedResources;
struct PocketTtsVoiceData;

// What an on-model-state session reads from the store.
struct PocketTtsStateSessionResources {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsStateModels stateModels;
    orvanta::platform::ml::MLModel mimiModel;
    PocketTtsMimiKeys mimiKeys;
    // The language pack's folder (its Mimi initial state).
    std::filesystem::path languageRoot;
};

struct PocketTtsSessionFactory {
    // With the bound store: the aneState placement gives a state session with
    // 512 tokens per chunk requested, the others an external-cache session
    // with the voice prefilled. Nothing is started when it fails.
    static std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed,
                                                         PocketTtsLanguage language);
    static std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language, int maxTokensPerChunk);

    // The same from what was already read from a store.
    static std::shared_ptr<PocketTtsSession> makeSession(PocketTtsResolvedResources resources,
                                                         const PocketTtsVoiceData& voiceData, float temperature,
                                                         PocketTtsLanguage language);
    static std::shared_ptr<PocketTtsSession> makeStateSession(PocketTtsStateSessionResources resources,
                                                              const PocketTtsVoiceData& voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language, int maxTokensPerChunk);

    PocketTtsSessionFactory() = delete;
};

}  // namespace nimbrel
