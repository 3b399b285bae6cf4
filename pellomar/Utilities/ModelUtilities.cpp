/*
 * Helpers around models on disk and in memory: they run predictions, name compute units, find a
 * model's path in a folder and read declared tensor shapes. The path searches use the error-code
 * forms of the filesystem calls, so a missing or unreadable folder leads to a fallback path or no
 * value instead of a filesystem exception. The shape getters share two local helpers that turn a
 * missing model, feature or position into no value.
 */
#include "pellomar/Utilities/ModelUtilities.hpp"

#include "platform/ML/ModelFiles.hpp"

namespace pellomar {

namespace ml = orvanta::platform::ml;

namespace {

std::optional<std::vector<std::int64_t>> shapeOf(const std::map<std::string, ml::MLFeatureDescription>& features, const std::string& name) {
    auto it = features.find(name);
    // The end check comes first because the other two tests read through the iterator.
    if (it == features.end() || it->second.type != ml::MLFeatureType::multiArray || !it->second.multiArrayConstraint) return std::nullopt;
    return it->second.multiArrayConstraint->shape;
}

// With the shape {1, 80, 3000}, position 1 gives 80, while positions -1 and 3 give none. Negative
// positions have to be refused before the cast to size_t, which would turn them into huge indexes.
std::optional<std::int64_t> dimensionOf(const std::optional<std::vector<std::int64_t>>& shape, std::int64_t position) {
    if (!shape || position < 0 || position >= static_cast<std::int64_t>(shape->size())) return std::nullopt;
    return (*shape)[static_cast<std::size_t>(position)];
}

}  // namespace

ml::MLDictionaryFeatureProvider asyncPrediction(const MLModel& model, const ml::MLFeatureProvider& input, const ml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

ml::MLDictionaryFeatureProvider asyncPrediction(const MLModel& model, const ml::MLFeatureProvider& input, ml::MLState& state,
                                                const ml::MLPredictionOptions& options) {
    return model.prediction(input, state, options);
}

std::string_view description(MLComputeUnits units) noexcept {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

std::string_view displayName(MLComputeUnits units) noexcept {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "CPU";
    case MLComputeUnits::cpuAndGPU: return "GPU";
    case MLComputeUnits::all: return "All";
    case MLComputeUnits::cpuAndNeuralEngine: return "Neural Engine";
    }
    return "Unknown";
}

std::filesystem::path ModelUtilities::detectModelURL(const std::filesystem::path& inFolder, const std::string& named) {
    const auto compiled = inFolder / (named + ".mlmodelc");
    const auto package = inFolder / (named + ".mlpackage") / ml::modelGraphFileName;
    std::error_code error;
    // The compiled model wins when both exist. When neither does, the compiled path is still
    // returned, so a result does not prove that the model is there.
    if (!std::filesystem::exists(compiled, error) && std::filesystem::exists(package, error)) return package;
    return compiled;
}

std::filesystem::path ModelUtilities::detectModelURL(const std::filesystem::path& inFolder, const std::string& named, bool recursive) {
    if (!recursive) return detectModelURL(inFolder, named);
    const std::string target = named + ".mlmodelc";
    const auto direct = inFolder / target;
    std::error_code error;
    // The direct child is tried first, which spares the walk and prefers it over a deeper folder
    // of the same name.
    if (std::filesystem::exists(direct, error)) return direct;
    std::filesystem::recursive_directory_iterator walk(inFolder, error);
    if (error) return direct;
    for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) break;
        // Only the last path component is compared, so for the name "A" a match may be
        // sub/A.mlmodelc at whatever depth. With several matches the walk order decides, and that
        // order is unspecified.
        if (walk->path().filename() == target) return walk->path();
    }
    return direct;
}

std::optional<std::filesystem::path> ModelUtilities::detectModelURL(const std::filesystem::path& inFolder) {
    std::error_code error;
    std::filesystem::directory_iterator listing(inFolder, error);
    if (error) return std::nullopt;
    std::optional<std::filesystem::path> package;
    for (auto end = std::filesystem::directory_iterator(); listing != end; listing.increment(error)) {
        if (error) return std::nullopt;
        const auto& path = listing->path();
        // A compiled model ends the search at once, while a package is only remembered, since a
        // compiled one may still follow in the listing. With a.mlpackage listed before b.mlmodelc,
        // the result is b.mlmodelc.
        if (path.extension() == ".mlmodelc") return path;
        if (path.extension() == ".mlpackage" && !package) package = path / ml::modelGraphFileName;
    }
    return package;
}

std::optional<std::vector<std::int64_t>> ModelUtilities::getModelInputShape(const MLModel* model, const std::string& named) {
    if (model == nullptr) return std::nullopt;
    return shapeOf(model->modelDescription().inputDescriptionsByName, named);
}

std::optional<std::vector<std::int64_t>> ModelUtilities::getModelOutputShape(const MLModel* model, const std::string& named) {
    if (model == nullptr) return std::nullopt;
    return shapeOf(model->modelDescription().outputDescriptionsByName, named);
}

std::optional<std::int64_t> ModelUtilities::getModelInputDimension(const MLModel* model, const std::string& named, std::int64_t position) {
    // A null model needs no check here: the shape getter returns none for it, and dimensionOf
    // passes that on.
    return dimensionOf(getModelInputShape(model, named), position);
}

std::optional<std::int64_t> ModelUtilities::getModelOutputDimension(const MLModel* model, const std::string& named, std::int64_t position) {
    return dimensionOf(getModelOutputShape(model, named), position);
}

}  // namespace pellomar
