#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace nimbrel {

// The dense lookup data both Chatterbox engines keep outside their models.
struct ChatterboxTables {
    // rows x cols floats, row-major.
    struct Table {
        std::int64_t rows = 0;
        std::int64_t cols = 0;
        std::vector<float> values;
        bool operator==(const Table&) const = default;
    };

    // One speaker's conditioning, from the voice file.
    struct Voice {
        // "t3_cond_emb": rows placed ahead of the text in the prefill.
        Table condEmb;
        // "prompt_token": speech tokens of the reference clip.
        std::vector<std::int32_t> promptTokens;
        // "prompt_feat": 80-bin mel frames, two per prompt token.
        Table promptFeat;
        // "embedding": the speaker vector (192 values).
        std::vector<float> embedding;
    };

    // Nano's own tables; their shapes are checked by the Nano loader.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;    // "text_emb"
    Table speechEmb;  // "speech_emb"
    Table textPos;    // "text_pos_emb"
    Table speechPos;  // "speech_pos_emb"

    // Throws ChatterboxError (malformedAsset); file and JSON syntax errors pass through.
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    // Reads the voice without checking shapes; the caller does.
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    // The multilingual engine's shape checks.
    static void validate(const ChatterboxTables& tables, const Voice& voice);
};

}  // namespace nimbrel
