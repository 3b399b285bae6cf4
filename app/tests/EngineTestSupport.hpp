#pragma once

// Model-backed engines on generated models: a Parakeet bundle installed where
// the speech package keeps it, and Whisper variants served by a private
// model hub, both under a temporary data folder.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Dictation/Glossary.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/tests/WhisperModelsTestSupport.hpp"

namespace orvanta::testing {

// The generated bundle reads frame codes as tokens 5 "▁hel", 6 "lo", 7 "!".
inline const std::vector<std::string> kParakeetPieces{"pieces=5:\u2581hel,6:lo,7:!,11:\u2581world"};

// Installs a generated bundle where the speech package looks for the
// version's models (the vocabulary apart, in the version's own cache folder).
inline void installParakeet(nimbrel::AsrModelVersion version, const std::vector<std::string>& options = kParakeetPieces) {
    namespace fs = std::filesystem;
    const fs::path target = nimbrel::AsrModels::defaultCacheDirectory(version);
    const fs::path bundle = nimbrel::testing::parakeetBundle(options);
    fs::create_directories(target.parent_path());
    fs::copy(bundle, target, fs::copy_options::recursive);
    const fs::path vocabulary = nimbrel::AsrModels::repoPath(target, version);
    fs::create_directories(vocabulary);
    fs::copy_file(bundle / "parakeet_vocab.json", vocabulary / "parakeet_vocab.json", fs::copy_options::overwrite_existing);
}

inline constexpr const char* kWhisperRepo = "models/pellomarinc/tarrowind-coreml";

// A private model hub and data folder; variants are generated models that
// the hub serves under the repository the Whisper engine fetches from.
struct WhisperHub {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    ScopedEnv monitor{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    pellomar::testing::FakeHub hub;
    ScopedEnv endpoint{"HUB_ENDPOINT", hub.endpoint()};

    // Generates the variant and publishes its files on the hub.
    std::filesystem::path publish(const std::string& variant, const tarrowind::testing::ScriptedModels& models) {
        namespace fs = std::filesystem;
        const fs::path folder = tarrowind::testing::makeWhisperModels(dir / "made" / variant, models);
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            hub.put(kWhisperRepo, variant + "/" + fs::relative(entry.path(), folder).string(), bytes.str());
        }
        return folder;
    }
};

// The prompt a glossary should give: its written forms, unique and sorted,
// joined with ", ", encoded after a space as previous text always is, below
// the special tokens and cut at 120 tokens.
inline std::vector<int> expectedWhisperPrompt(const tarrowind::WhisperTokenizer& tokenizer, const std::string& glossary) {
    std::set<std::string> terms;
    for (const auto& pair : Glossary::merged(glossary))
        if (!pair.written.empty()) terms.insert(pair.written);
    std::string text;
    for (const auto& term : terms) text += (text.empty() ? "" : ", ") + term;
    auto ids = tokenizer.encode(text.empty() ? text : " " + text);
    std::erase_if(ids, [&](int id) { return id >= tokenizer.specialTokens().specialTokenBegin; });
    if (ids.size() > 120) ids.resize(120);
    return ids;
}

// The decoder's answers when the engine decodes with the built-in glossary
// as prompt: `language` where detection reads, then the spoken tokens once
// the forced tokens (previous-text marker, prompt, start, language, task,
// no timestamps) are in. `anyVariant` supplies the tokenizer.
inline std::vector<int> whisperEngineScript(const std::filesystem::path& anyVariant, int language, const std::vector<int>& spoken) {
    const auto pipeline = tarrowind::testing::loadedPipeline(anyVariant);
    const std::size_t prefill = expectedWhisperPrompt(*pipeline->tokenizer(), "").size() + 5;
    std::vector<int> script(prefill - 1, tarrowind::testing::tokens::transcribe);
    script[0] = language;
    script.insert(script.end(), spoken.begin(), spoken.end());
    return script;
}

}  // namespace orvanta::testing
