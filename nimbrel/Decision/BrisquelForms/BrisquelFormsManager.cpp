/*
 * Loads a model that chooses among option texts for a context, and runs it. load goes through the
 * model cache and loadFrom takes a local package or compiled folder; both end in the constructor,
 * which refuses a model whose inputs or outputs differ from the expected ones. score then relies
 * on those fixed shapes: it encodes the texts, runs one prediction at a time under a mutex, checks
 * the output arrays and combines them with the truncation details of the input.
 */
#include "nimbrel/Decision/BrisquelForms/BrisquelFormsManager.hpp"

#include "nimbrel/Decision/BrisquelForms/BrisquelFormsPackage.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <algorithm>
#include <set>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

BrisquelFormsError brisquelInvalidModel(std::string message) {
    return BrisquelFormsError(BrisquelFormsError::InvalidModel{std::move(message)});
}

// A missing feature, or one that is not a multi-array, gives false like a wrong type or shape, so
// callers need a single check.
bool hasArray(const std::map<std::string, ml::MLFeatureDescription>& features, const std::string& name,
              ml::MLMultiArrayDataType type, const std::vector<std::int64_t>& shape) {
    const auto found = features.find(name);
    return found != features.end() && found->second.multiArrayConstraint &&
           found->second.multiArrayConstraint->dataType == type && found->second.multiArrayConstraint->shape == shape;
}

void validateBrisquelModel(const ml::MLModelDescription& description) {
    std::set<std::string> names;
    for (const auto& [name, feature] : description.inputDescriptionsByName) names.insert(name);
    // The input names must match exactly, because score supplies these three and an additional
    // input would get no value. Outputs are looser: the two that score reads are checked and
    // further ones are accepted.
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"}) throw brisquelInvalidModel("Unexpected input names");
    const auto i32 = ml::MLMultiArrayDataType::int32;
    const std::pair<const char*, std::vector<std::int64_t>> inputs[] = {
        {"context_ids", {1, 224}}, {"option_ids", {1, 32, 96}}, {"option_mask", {1, 32}}};
    for (const auto& [name, shape] : inputs)
        if (!hasArray(description.inputDescriptionsByName, name, i32, shape))
            throw brisquelInvalidModel(std::string("Unexpected shape or type for ") + name);
    for (const char* name : {"logits", "probabilities"})
        if (!hasArray(description.outputDescriptionsByName, name, ml::MLMultiArrayDataType::float32, {1, 32}))
            throw brisquelInvalidModel(std::string("Unexpected shape or type for ") + name);
}

// `values` must hold as many elements as the shape multiplies out to, since the copy runs to the
// end of `values`: {1, 32, 96} takes 3072.
ml::MLMultiArray makeBrisquelArray(std::span<const std::int32_t> values, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array.data<std::int32_t>());
    return array;
}

std::vector<float> readBrisquelOutput(const std::string& name, const ml::MLFeatureProvider& provider) {
    const auto value = provider.featureValue(name);
    const auto array = value ? value->multiArrayValue() : std::nullopt;
    // The constructor checked what the model declares; this checks what a prediction returned. It
    // has to come before the loop, which reads elements 0 to 31.
    if (!array || array->shape() != std::vector<std::int64_t>{1, 32} || array->dataType() != ml::MLMultiArrayDataType::float32)
        throw BrisquelFormsError(BrisquelFormsError::InvalidOutput{name + " must be float32 [1, 32]"});
    std::vector<float> out(32);
    for (std::int64_t i = 0; i < 32; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
    return out;
}

}  // namespace

// A failed check throws out of the constructor, so no manager exists around a model with another
// interface.
BrisquelFormsManager::BrisquelFormsManager(ml::MLModel model) : model_(std::move(model)) {
    validateBrisquelModel(model_.modelDescription());
}

fs::path BrisquelFormsManager::defaultCacheDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

BrisquelFormsManager BrisquelFormsManager::load(const std::optional<fs::path>& cacheDirectory, ml::MLComputeUnits computeUnits,
                                                const DownloadProgressHandler& progressHandler) {
    const auto directory = cacheDirectory ? *cacheDirectory : defaultCacheDirectory();
    const std::string file(ModelNames::BrisquelForms::modelFile);
    // The result is looked up by file name, so the name requested here and the key searched below
    // must be the same string.
    auto models = ModelHub::loadModels(Repo::brisquelForms, {file}, directory, computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler);
    const auto found = models.find(file);
    if (found == models.end()) throw brisquelInvalidModel("Downloaded model is missing " + file);
    return BrisquelFormsManager(std::move(found->second));
}

BrisquelFormsManager BrisquelFormsManager::loadFrom(const std::string& from, ml::MLComputeUnits computeUnits) {
    std::string path = from;
    if (path.starts_with("file://")) path = path.substr(7);
    else if (path.find("://") != std::string::npos) throw brisquelInvalidModel("A local file URL is required");
    fs::path url(path);
    // A path ending in a slash has an empty file name and so no extension. Its parent is the same
    // folder without the slash: "/a/b.mlpackage/" becomes "/a/b.mlpackage".
    if (!url.has_filename()) url = url.parent_path();
    fs::path modelURL;
    if (url.extension() == ".mlpackage") {
        // cleanup must follow compile, which reads package.url, and runs once whether compile
        // returns or throws. The compiled model at modelURL is loaded only after that, so it must
        // not depend on the prepared package.
        const auto package = BrisquelFormsPackage::prepare(url);
        try {
            modelURL = ModelPackageCompiler::compile(package.url);
        } catch (...) {
            package.cleanup();
            throw;
        }
        package.cleanup();
    } else if (url.extension() == ".mlmodelc") {
        modelURL = url;
    } else {
        throw brisquelInvalidModel("Expected a .mlpackage or .mlmodelc URL");
    }
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    return BrisquelFormsManager(ml::MLModel::load(modelURL, configuration));
}

BrisquelFormsResult BrisquelFormsManager::score(const std::string& context, const std::vector<std::string>& options,
                                                std::stop_token stop) {
    // The stop request is looked at only here; one that comes later does not interrupt the
    // scoring.
    orvanta::platform::throwIfStopped(stop);
    // Built before the lock is taken, so concurrent callers prepare their input in parallel and
    // queue only for the model.
    const BrisquelFormsInput input(context, options);
    std::lock_guard lock(mutex_);
    const ml::MLDictionaryFeatureProvider features(
        {{"context_ids", ml::MLFeatureValue(makeBrisquelArray(input.contextIds, {1, 224}))},
         {"option_ids", ml::MLFeatureValue(makeBrisquelArray(input.optionIds, {1, 32, 96}))},
         {"option_mask", ml::MLFeatureValue(makeBrisquelArray(input.optionMask, {1, 32}))}});
    const auto prediction = model_.prediction(features);
    const auto logits = readBrisquelOutput("logits", prediction);
    const auto raw = readBrisquelOutput("probabilities", prediction);
    // The arrays hold 32 values however many options were given, so the real count goes along: for
    // three options, 32 logits and the number 3.
    const BrisquelFormsOutput output(logits, raw, static_cast<std::int64_t>(options.size()));
    BrisquelFormsResult result;
    result.selectedIndex = output.selectedIndex;
    // Relies on selectedIndex lying between 0 and options.size() - 1, as the vector is indexed
    // without a further check.
    result.selectedOption = options[static_cast<std::size_t>(output.selectedIndex)];
    result.probabilities = output.probabilities;
    result.rawProbabilities = output.rawProbabilities;
    result.logits = output.logits;
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

}  // namespace nimbrel
