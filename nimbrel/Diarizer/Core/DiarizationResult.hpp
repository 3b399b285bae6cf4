#pragma once

#include "nimbrel/Diarizer/Core/ChunkEmbedding.hpp"
#include "nimbrel/Diarizer/Core/PipelineTimings.hpp"
#include "nimbrel/Diarizer/Core/TimedSpeakerSegment.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Output of one diarisation run. The chunked pipeline fills the database and
// timings only in debug mode and never the chunk embeddings.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Speaker id -> that speaker's current embedding.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace nimbrel
