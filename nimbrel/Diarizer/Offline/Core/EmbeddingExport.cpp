/*
 * Writes embeddings and their cluster labels to a file as JSON. exportEmbeddings fills one payload
 * per embedding, and push_back converts it through to_json, which the JSON library finds by
 * argument-dependent lookup; the number helpers refuse what JSON cannot hold. The whole text is
 * built in memory before the file is touched, so a refused number leaves the path as it was.
 */
#include "nimbrel/Diarizer/Offline/Core/EmbeddingExport.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace {

// One exported embedding; the field names are the JSON keys.
struct ExportPayload {
    // exportEmbeddings fills these fields by position, so their order must match its initialiser;
    // swapping two of the same type would still compile.
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    std::int64_t cluster = -1;
};

// JSON has no NaN or infinity: refuse rather than let them become null.
double exportedNumber(double value, const char* key) {
    if (!std::isfinite(value)) {
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" holds a non-finite number, which JSON cannot carry", nullptr);
    }
    return value;
}

// A float as its shortest text read back as a double: 0.6, not 0.6000000238418579.
double exportedNumber(float value, const char* key) {
    exportedNumber(static_cast<double>(value), key);
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // Starts from the plain widened value, which stays in place if the text cannot be read back.
    double out = value;
    std::from_chars(text, written.ptr, out);
    return out;
}

// Real picks the overload: floats go through their shortest text, doubles are only checked and
// keep their full precision.
template <typename Real>
nlohmann::json exportedArray(const std::vector<Real>& values, const char* key) {
    auto array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(values.size());
    for (const Real v : values) array.push_back(exportedNumber(v, key));
    return array;
}

// The library's default object type sorts its keys, so the written order is alphabetical and not
// the order of these lines.
void to_json(nlohmann::json& json, const ExportPayload& p) {
    json = nlohmann::json::object();
    json["chunkIndex"] = p.chunkIndex;
    json["speakerIndex"] = p.speakerIndex;
    json["startFrame"] = p.startFrame;
    json["endFrame"] = p.endFrame;
    json["startTime"] = exportedNumber(p.startTime, "startTime");
    json["endTime"] = exportedNumber(p.endTime, "endTime");
    json["embedding256"] = exportedArray(p.embedding256, "embedding256");
    json["rho128"] = exportedArray(p.rho128, "rho128");
    json["cluster"] = p.cluster;
}

}  // namespace

void exportEmbeddings(std::span<const TimedEmbedding> embeddings, std::span<const std::int64_t> assignments,
                      const std::string& path) {
    auto array = nlohmann::json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& e = embeddings[i];
        const ExportPayload payload{e.chunkIndex, e.speakerIndex, e.startFrame,  e.endFrame,
                                    e.startTime,  e.endTime,      e.embedding256, e.rho128,
                                    i < assignments.size() ? assignments[i] : -1};
        array.push_back(payload);
    }
    const std::string bytes = array.dump();
    orvanta::platform::files::writeAtomically(path, bytes);
    AppLogger("OfflineDiarizer").info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace nimbrel
