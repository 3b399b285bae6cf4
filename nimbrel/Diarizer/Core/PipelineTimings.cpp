/*
 * Turns the stage times of one run into totals, percentages, a bottleneck label and JSON. Two
 * tables of member pointers drive this: the six stages serve the percentages and the bottleneck,
 * the eight fields serve both directions of the JSON. Only the six-value constructor sums the
 * totals. Changing a field afterwards, or decoding, does not recompute them, so the percentages
 * rest on whatever total is stored.
 */
#include "nimbrel/Diarizer/Core/PipelineTimings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace nimbrel {

namespace {

// The six stages in scan order; the totals never compete.
using Stage = std::pair<const char*, double PipelineTimings::*>;
// A new stage needs a row here and in keys, both array sizes raised, and a place in the
// constructor's sums.
constexpr std::array<Stage, 6> stages{{
    {"Model Compilation", &PipelineTimings::modelCompilationSeconds},
    {"Audio Loading", &PipelineTimings::audioLoadingSeconds},
    {"Segmentation", &PipelineTimings::segmentationSeconds},
    {"Embedding Extraction", &PipelineTimings::embeddingExtractionSeconds},
    {"Speaker Clustering", &PipelineTimings::speakerClusteringSeconds},
    {"Post Processing", &PipelineTimings::postProcessingSeconds},
}};

// Field order, which is also the key order of the encoded form.
constexpr std::array<std::pair<const char*, double PipelineTimings::*>, 8> keys{{
    {"modelCompilationSeconds", &PipelineTimings::modelCompilationSeconds},
    {"audioLoadingSeconds", &PipelineTimings::audioLoadingSeconds},
    {"segmentationSeconds", &PipelineTimings::segmentationSeconds},
    {"embeddingExtractionSeconds", &PipelineTimings::embeddingExtractionSeconds},
    {"speakerClusteringSeconds", &PipelineTimings::speakerClusteringSeconds},
    {"postProcessingSeconds", &PipelineTimings::postProcessingSeconds},
    {"totalInferenceSeconds", &PipelineTimings::totalInferenceSeconds},
    {"totalProcessingSeconds", &PipelineTimings::totalProcessingSeconds},
}};

// A template because the plain and the ordered JSON are separate types. Only the ordered one keeps
// the table's order; the plain one sorts its keys by name.
template <typename Json>
void encode(Json& json, const PipelineTimings& timings) {
    json = Json::object();
    for (const auto& [key, field] : keys) json[key] = timings.*field;
}

}  // namespace

// The parameters hide the fields of the same name, so the sums use the arguments. Stage times 1,
// 2, 3, 4, 5, 6 give an inference total of 12 and a processing total of 21.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds + embeddingExtractionSeconds +
                             speakerClusteringSeconds + postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Written so that NaN also gives an empty map.
    if (!(totalProcessingSeconds > 0)) return percentages;
    // With the constructor's total the six shares add up to 100, apart from rounding: 3 s of 21 s
    // is about 14.3.
    for (const auto& [label, field] : stages) percentages[label] = this->*field / totalProcessingSeconds * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const Stage* best = &stages[0];
    for (const auto& stage : stages) {
        // The strict comparison keeps the earlier stage on a tie, and the first stage when all are
        // zero.
        if (this->*stage.second > this->*best->second) best = &stage;
    }
    return best->first;
}

void to_json(nlohmann::json& json, const PipelineTimings& timings) { encode(json, timings); }
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings) { encode(json, timings); }

void from_json(const nlohmann::json& json, PipelineTimings& timings) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "pipeline timings must be an object", &json);
    // Decoded into a local, so a throw halfway leaves the caller's timings untouched.
    PipelineTimings decoded;
    for (const auto& [key, field] : keys) {
        // Throws out_of_range for a missing key; keys outside the table are ignored.
        const auto& value = json.at(key);
        // Integers pass as well as fractions. Null does not, and the library writes NaN as null,
        // so a NaN time does not survive a round trip through text.
        if (!value.is_number()) throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a number", &value);
        decoded.*field = value.get<double>();
    }
    timings = decoded;
}

}  // namespace nimbrel
