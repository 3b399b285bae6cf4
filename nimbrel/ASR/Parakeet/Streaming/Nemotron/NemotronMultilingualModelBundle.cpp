/*
 * Finds or builds a graph's compiled bundle on disk, picks its compute units from the environment,
 * and allocates output arrays for its predictions. The bundle search goes from the compiled folder
 * to the package and then to an earlier compile result, and compiles only when these give nothing
 * to load. A new result is moved beside the package through a rename, so a later search finds it
 * whole. The other two steps are independent of the search and work on a configuration or a loaded
 * model.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// Sixteen random hex digits, 64 bits in all, keep the staging folders of two processes moving the
// same bundle apart.
std::string randomSuffix() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string text;
    for (int i = 0; i < 16; ++i) text += "0123456789abcdef"[digit(device)];
    return text;
}

// Moves a folder; across file systems it is copied to a hidden sibling first
// and renamed into place, so `to` never shows a half-copied bundle.
void moveFolder(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) return;
    // Copying helps only when the two paths are on different file systems; other rename errors,
    // such as a refused permission, go to the caller.
    if (error != std::errc::cross_device_link) throw fs::filesystem_error("cannot move compiled model", from, to, error);
    const fs::path staging = to.parent_path() / ("." + to.filename().string() + ".partial-" + randomSuffix());
    try {
        fs::copy(from, staging, fs::copy_options::recursive);
        // The staging folder has the same parent as the target, so this rename does not cross file
        // systems.
        fs::rename(staging, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    std::error_code ignored;
    // The bundle is already in place, so a source that cannot be deleted is left behind without an
    // error.
    fs::remove_all(from, ignored);
}

std::string upperCased(std::string text) {
    // Maps ASCII letters only, whatever the locale, so "cpu_and_ne" matches "CPU_AND_NE".
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return text;
}

}  // namespace

fs::path NemotronMultilingualModelBundle::locateModelBundle(const fs::path& directory, const std::string& compiled,
                                                            const std::string& uncompiled, const AppLogger& logger) {
    const fs::path bundle = directory / compiled;
    if (fs::exists(bundle)) return bundle;
    const fs::path package = directory / uncompiled;
    if (!fs::exists(package))
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + directory.string());
    // The stem drops the last extension: "encoder.mlmodelc" and "encoder.bin" both lead to
    // "encoder.mlmodelc".
    const fs::path cached = directory / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (fs::exists(cached)) return cached;

    logger.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const fs::path temporary = ModelPackageCompiler::compile(package);
    try {
        std::error_code error;
        // The folder was absent before the compile, so anything here now appeared meanwhile. It is
        // removed because a rename cannot replace a folder that has contents.
        if (fs::exists(cached, error)) fs::remove_all(cached);
        moveFolder(temporary, cached);
    } catch (const std::exception& e) {
        logger.warning(std::string("Could not cache compiled model next to .mlpackage (") + e.what() + "); using temp path.");
        // The bundle still lies in the compiler's folder, so this path returns before the removal
        // of that folder below.
        return temporary;
    }
    // The compiler's private folder is empty now.
    std::error_code ignored;
    fs::remove(temporary.parent_path(), ignored);
    return cached;
}

ml::MLModelConfiguration NemotronMultilingualModelBundle::computeUnitOverride(const std::string& name,
                                                                              const ml::MLModelConfiguration& base,
                                                                              const AppLogger& logger) {
    const char* raw = std::getenv(name.c_str());
    if (!raw) return base;
    const std::string value = upperCased(raw);
    std::optional<ml::MLComputeUnits> units;
    if (value == "CPU" || value == "CPU_ONLY") units = ml::MLComputeUnits::cpuOnly;
    else if (value == "CPU_AND_GPU") units = ml::MLComputeUnits::cpuAndGPU;
    else if (value == "ALL") units = ml::MLComputeUnits::all;
    else if (value == "CPU_AND_NE") units = ml::MLComputeUnits::cpuAndNeuralEngine;
    if (!units) {
        logger.warning("Unknown value for " + name + ": " + value + "; ignoring");
        return base;
    }
    // Starts from defaults, not from `base`: an override drops whatever else `base` had set.
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = *units;
    logger.info(name + "=" + value + " → MLComputeUnits." + std::to_string(static_cast<int>(*units)));
    return configuration;
}

std::optional<ml::MLPredictionOptions> NemotronMultilingualModelBundle::makePredictionOptions(
    const std::optional<ml::MLModel>& model) {
    if (!model) return std::nullopt;
    ml::MLPredictionOptions options;
    for (const auto& [name, output] : model->modelDescription().outputDescriptionsByName) {
        if (std::find(loopBackOutputs.begin(), loopBackOutputs.end(), name) != loopBackOutputs.end()) continue;
        if (!output.multiArrayConstraint) continue;
        const auto& shape = output.multiArrayConstraint->shape;
        // A dimension of 0 or less gives no size to allocate, so an output of shape {1, 0, 640} is
        // left without a backing.
        if (std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d <= 0; })) continue;
        try {
            options.outputBackings.emplace(name, ml::MLMultiArray(shape, output.multiArrayConstraint->dataType));
        } catch (const std::exception&) {
            // Too large or refused: this output is simply not preallocated.
        }
    }
    // None rather than an empty options object lets a caller substitute its own default with
    // value_or.
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

}  // namespace nimbrel
