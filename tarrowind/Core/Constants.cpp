#include "tarrowind/Core/Constants.hpp"

#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

std::string_view description(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tiny: return "tiny";
        case ModelVariant::tinyEn: return "tiny.en";
        case ModelVariant::base: return "base";
        case ModelVariant::baseEn: return "base.en";
        case ModelVariant::small: return "small";
        case ModelVariant::smallEn: return "small.en";
        case ModelVariant::medium: return "medium";
        case ModelVariant::mediumEn: return "medium.en";
        case ModelVariant::large: return "large";
        case ModelVariant::largev2: return "large-v2";
        case ModelVariant::largev3: return "large-v3";
    }
    return "base";
}

const std::vector<ModelVariant>& allModelVariants() {
    static const std::vector<ModelVariant> all = {
        ModelVariant::tiny,  ModelVariant::tinyEn,   ModelVariant::base,  ModelVariant::baseEn,
        ModelVariant::small, ModelVariant::smallEn,  ModelVariant::medium, ModelVariant::mediumEn,
        ModelVariant::large, ModelVariant::largev2, ModelVariant::largev3,
    };
    return all;
}

bool isMultilingual(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tinyEn:
        case ModelVariant::baseEn:
        case ModelVariant::smallEn:
        case ModelVariant::mediumEn: return false;
        default: return true;
    }
}

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)), deviceSupports_(std::move(deviceSupports)) {
    std::vector<std::string> all;
    for (const auto& group : deviceSupports_) {
        all.insert(all.end(), group.models.supported.begin(), group.models.supported.end());
    }
    knownModels_ = pellomar::orderedSet(all);
    for (auto& group : deviceSupports_) {
        group.models.disabled.clear();
        for (const auto& model : knownModels_) {
            bool inGroup = false;
            for (const auto& supported : group.models.supported) inGroup = inGroup || supported == model;
            if (!inGroup) group.models.disabled.push_back(model);
        }
    }
    defaultSupport_ = DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", knownModels_, {}}};
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceIdentifier) const {
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& group : deviceSupports_) {
        for (const auto& identifier : group.identifiers) {
            if (deviceIdentifier.starts_with(identifier) && (best == nullptr || identifier.size() > bestLength)) {
                best = &group;
                bestLength = identifier.size();
            }
        }
    }
    if (best != nullptr) {
        std::string list = "[";
        for (std::size_t i = 0; i < best->identifiers.size(); ++i) {
            list += (i ? ", \"" : "\"") + best->identifiers[i] + "\"";
        }
        list += "]";
        pellomar::Logging::debug("Matched " + std::string(deviceIdentifier) + " to devices: " + list);
        return best->models;
    }
    pellomar::Logging::info("No device support found for " + std::string(deviceIdentifier) + ", using default");
    return defaultSupport_.models;
}

const std::string& Constants::defaultPrependPunctuations() {
    static const std::string text = "\"'\u201C\u00A1\u00BF([{-";
    return text;
}

const std::string& Constants::defaultAppendPunctuations() {
    static const std::string text = "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";
    return text;
}

const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
    static const ModelSupportConfig config("tarrowind-coreml-fallback", "0.1", {});
    return config;
}

}  // namespace tarrowind
