#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

// One voice print of one local speaker of one chunk, as the offline diariser
// exports it. The JSON keys are the field names.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

// Writes the seven keys (in field order for the ordered form). Decoding needs
// every key with a value of the right kind and throws nlohmann::json
// exceptions otherwise; nothing is defaulted.
void to_json(nlohmann::json& json, const ChunkEmbedding& embedding);
void to_json(nlohmann::ordered_json& json, const ChunkEmbedding& embedding);
void from_json(const nlohmann::json& json, ChunkEmbedding& embedding);

}  // namespace nimbrel
