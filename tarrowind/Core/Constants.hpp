#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowind {

// Whisper model sizes, in declaration order.
enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

// "tiny", "tiny.en", …, "large-v2", "large-v3".
std::string_view description(ModelVariant variant) noexcept;
const std::vector<ModelVariant>& allModelVariants();
bool isMultilingual(ModelVariant variant) noexcept;

// Which model folders one group of devices may run.
struct ModelSupport {
    std::string defaultModel;
    std::vector<std::string> supported;
    std::vector<std::string> disabled;
    bool operator==(const ModelSupport&) const = default;
};

struct DeviceSupport {
    std::optional<std::string> chips;
    std::vector<std::string> identifiers;  // device identifier prefixes
    ModelSupport models;
};

// The device support table of one model repository.
class ModelSupportConfig {
public:
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports);

    const std::string& repoName() const noexcept { return repoName_; }
    const std::string& repoVersion() const noexcept { return repoVersion_; }
    const std::vector<DeviceSupport>& deviceSupports() const noexcept { return deviceSupports_; }
    const std::vector<std::string>& knownModels() const noexcept { return knownModels_; }
    const DeviceSupport& defaultSupport() const noexcept { return defaultSupport_; }

    // The group whose identifier is the longest prefix of the device
    // identifier (the earlier group on equal length), else the default.
    ModelSupport modelSupport(std::string_view deviceIdentifier) const;

private:
    std::string repoName_;
    std::string repoVersion_;
    std::vector<DeviceSupport> deviceSupports_;
    std::vector<std::string> knownModels_;
    DeviceSupport defaultSupport_;
};

struct Constants {
    // The characters "<", "|" and ">".
    static constexpr std::string_view specialTokenCharacters = "<|>";
    static const std::string& defaultPrependPunctuations();
    static const std::string& defaultAppendPunctuations();
    // The package's built-in device table. This desktop platform has no
    // device groups of its own, so every device gets the default entry.
    static const ModelSupportConfig& fallbackModelSupportConfig();
};

}  // namespace tarrowind
