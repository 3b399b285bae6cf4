#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>

namespace nimbrel {

// Wall-clock seconds of the stages of one diarisation run. The JSON keys are
// the field names.
struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    PipelineTimings() = default;
    // Computes the totals: inference = segmentation + extraction + clustering,
    // processing = all six stages.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    // Stage label -> percent of totalProcessingSeconds for the six stages;
    // empty unless the total is greater than 0.
    std::map<std::string, double> stagePercentages() const;
    // The stage with the most seconds; ties go to the earlier stage.
    std::string bottleneckStage() const;
};

// Writes all eight keys (in field order for the ordered form). Decoding needs
// all eight numbers and keeps the totals as given.
void to_json(nlohmann::json& json, const PipelineTimings& timings);
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings);
void from_json(const nlohmann::json& json, PipelineTimings& timings);

}  // namespace nimbrel
