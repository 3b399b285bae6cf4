#pragma once

#include "nimbrel/Decision/BrisquelForms/BrisquelFormsTypes.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nimbrel {

// The form-decision model: scores 2 to 32 option texts against a context
// and picks one. Holds one model whose interface was checked; one scoring
// call at a time. Blocking.
class BrisquelFormsManager {
public:
    static constexpr std::size_t contextByteLimit = BrisquelFormsInput::contextByteLimit;
    static constexpr std::size_t optionByteLimit = BrisquelFormsInput::optionByteLimit;
    static constexpr std::size_t maximumOptions = BrisquelFormsInput::maximumOptions;

    // Throws BrisquelFormsError invalidModel when the interface differs.
    explicit BrisquelFormsManager(orvanta::platform::ml::MLModel model);

    // From the model cache ("<cacheDirectory>", by default
    // <data folder>/Nimbrel/Models), downloading when missing.
    static BrisquelFormsManager load(const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                     orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::all,
                                     const DownloadProgressHandler& progressHandler = {});
    // From a ".mlmodelc" folder, or a ".mlpackage" compiled on the spot. A
    // path, or a "file://" URL; any other URL scheme is refused.
    static BrisquelFormsManager loadFrom(const std::string& from,
                                     orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::all);

    BrisquelFormsManager(BrisquelFormsManager&& other) noexcept : model_(std::move(other.model_)) {}
    BrisquelFormsManager(const BrisquelFormsManager&) = delete;
    BrisquelFormsManager& operator=(const BrisquelFormsManager&) = delete;

    BrisquelFormsResult score(const std::string& context, const std::vector<std::string>& options, std::stop_token stop = {});

private:
    static std::filesystem::path defaultCacheDirectory();

    orvanta::platform::ml::MLModel model_;
    std::mutex mutex_;
};

}  // namespace nimbrel
