#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/ML/MLModel.hpp"

// The Chatterbox Nano models of nimbrel/tests/support/chatterbox_nano_fixtures.py
// and what they do, for the synthesiser and manager tests.
namespace nimbrel::testsupport::chatterbox_nano {

namespace fs = std::filesystem;

// The four generated model folders of a capacity; made once per process.
inline fs::path modelsFolder(ChatterboxNanoOutputCapacity capacity) {
    return sharedFixtureFolder("chatterbox_nano_fixtures.py", "models", {"capacity=" + std::string(rawValue(capacity))});
}

// A models root holding "chatterbox-nano" with the models and all five data
// files (full-size tables); `options` as the script's "repo" kind takes them.
inline fs::path repoRoot(const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("chatterbox_nano_fixtures.py", "repo", options);
}

// Every row stands for an id: column 0 = id / 64, column 1 = id % 64.
inline ChatterboxTables::Table encodedTable(std::int64_t rows, std::int64_t firstId = 0) {
    ChatterboxTables::Table table{rows, 768, std::vector<float>(static_cast<std::size_t>(rows * 768), 0.0F)};
    for (std::int64_t r = 0; r < rows; ++r) {
        table.values[static_cast<std::size_t>(r * 768)] = static_cast<float>((firstId + r) / 64);
        table.values[static_cast<std::size_t>(r * 768 + 1)] = static_cast<float>((firstId + r) % 64);
    }
    return table;
}

// How the generated language model behaves for a voice: condition row r
// stands for id 20 + r; the model stops at positions >= stop and draws 6561
// at positions in [special, specialEnd).
struct VoiceSpec {
    int cond = 3;
    int prompt = 4;
    int stop = 2000;
    int special = 0;
    int specialEnd = 0;
};

inline ChatterboxTables::Voice makeVoice(const VoiceSpec& spec) {
    ChatterboxTables::Voice voice;
    voice.condEmb = encodedTable(spec.cond, 20);
    voice.condEmb.values[2] = static_cast<float>(spec.stop);
    voice.condEmb.values[3] = static_cast<float>(spec.special);
    voice.condEmb.values[4] = static_cast<float>(spec.specialEnd);
    for (int i = 0; i < spec.prompt; ++i) voice.promptTokens.push_back(7 + 2 * i);
    voice.promptFeat = {2 * spec.prompt, 80, std::vector<float>(static_cast<std::size_t>(2 * spec.prompt * 80), 0.0F)};
    for (int f = 0; f < 2 * spec.prompt; ++f) voice.promptFeat.values[static_cast<std::size_t>(f * 80)] = static_cast<float>(f + 1);
    voice.embedding.assign(192, 0.0F);
    voice.embedding[0] = 0.25F;
    return voice;
}

// Byte-level vocabulary: byte b is id 1000 + b; no merges; "[laugh]" is 900.
inline void writeTokenizer(const fs::path& folder) {
    fs::create_directories(folder);
    nlohmann::json vocab = nlohmann::json::object();
    const auto& chars = ChatterboxNanoTokenizer::bytesToUnicode();
    for (int b = 0; b < 256; ++b) vocab[chars[static_cast<std::size_t>(b)]] = 1000 + b;
    std::ofstream(folder / "vocab.json") << vocab.dump();
    std::ofstream(folder / "merges.txt") << "#version: 0.2\n";
    std::ofstream(folder / "added_tokens.json") << R"({"[laugh]": 900})";
}

// The model set over the generated models, with small in-memory tables.
inline std::shared_ptr<const ChatterboxNanoModels> makeModels(ChatterboxNanoOutputCapacity capacity,
                                                              ChatterboxTables::Voice voice, const fs::path& tokenizerFolder) {
    namespace ml = orvanta::platform::ml;
    const fs::path folder = modelsFolder(capacity);
    static const ChatterboxTables::Nano tables{encodedTable(1300), encodedTable(6563)};
    return std::make_shared<const ChatterboxNanoModels>(ChatterboxNanoModels{
        ml::MLModel::load(folder / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc"),
        ml::MLModel::load(folder / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc"),
        ml::MLModel::load(folder / std::string(flowModelFile(capacity))),
        ml::MLModel::load(folder / std::string(vocoderModelFile(capacity))), capacity,
        std::make_shared<const ChatterboxNanoTokenizer>(tokenizerFolder / "vocab.json", tokenizerFolder / "merges.txt",
                                                        tokenizerFolder / "added_tokens.json"),
        tables, std::move(voice), folder});
}

// Text ids of an already normalised ASCII text under writeTokenizer's vocabulary.
inline std::vector<std::int64_t> byteIds(const std::string& normalised) {
    std::vector<std::int64_t> ids;
    for (const unsigned char c : normalised) ids.push_back(1000 + c);
    return ids;
}

struct Chain {
    std::vector<std::int32_t> drawn;   // every token, the stop token included
    std::vector<std::int32_t> speech;  // tokens below 6561
};

// The tokens the generated language model chooses for these prefill ids,
// drawing at most `maxSteps` tokens.
inline Chain expectedChain(const VoiceSpec& spec, const std::vector<std::int64_t>& textIds, int maxSteps = 1000) {
    std::vector<std::int64_t> rows;
    for (int r = 0; r < spec.cond; ++r) rows.push_back(20 + r);
    rows.insert(rows.end(), textIds.begin(), textIds.end());
    rows.push_back(6561);
    Chain chain;
    for (auto c = static_cast<std::int64_t>(rows.size()) - 1; static_cast<int>(chain.drawn.size()) < maxSteps; ++c) {
        std::int32_t token;
        if (c >= spec.stop) token = 6562;
        else if (c >= spec.special && c < spec.specialEnd) token = 6561;
        else token = static_cast<std::int32_t>((rows[c] + 3 * rows[c - 1] + 5 * rows[c - 2] + 7 * c) % 6561);
        chain.drawn.push_back(token);
        if (token == 6562) break;
        if (token < 6561) chain.speech.push_back(token);
        rows.push_back(token);
    }
    return chain;
}

// The tone of mel frame `frame` of a token: its high half on even frames,
// its low half on odd ones.
inline double frameFrequency(std::int32_t token, std::size_t frame) {
    return 200.0 + 100.0 * (frame % 2 == 0 ? token / 64 : token % 64);
}

}  // namespace nimbrel::testsupport::chatterbox_nano
