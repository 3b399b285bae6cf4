#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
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
    bool operator==(const DeviceSupport&) const = default;
};

// A device support table whose JSON form lacks a required key or has one of
// the wrong type.
class ModelSupportConfigDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device support table of one model repository.
class ModelSupportConfig {
public:
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports);
    // With includeFallback, a table of the package's own repository (a name
    // contained in the built-in table's name) is merged with the built-in
    // groups, so that devices the table does not know keep their entry.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback);

    // {"name", "version", "device_support": [{"chips"?, "identifiers",
    // "models": {"default", "supported"}}]}, read with the merge on. Throws
    // ModelSupportConfigDecodingError.
    static ModelSupportConfig fromJson(std::string_view json);
    // The same keys, with the stored (merged) groups; no "disabled" lists.
    std::string toJson() const;

    const std::string& repoName() const noexcept { return repoName_; }
    const std::string& repoVersion() const noexcept { return repoVersion_; }
    const std::vector<DeviceSupport>& deviceSupports() const noexcept { return deviceSupports_; }
    const std::vector<std::string>& knownModels() const noexcept { return knownModels_; }
    const DeviceSupport& defaultSupport() const noexcept { return defaultSupport_; }

    // The group whose identifier is the longest prefix of the device
    // identifier (the earlier group on equal length), else the default.
    ModelSupport modelSupport(std::string_view deviceIdentifier) const;

private:
    static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                         const std::vector<DeviceSupport>& fallback);
    void deriveModelLists();

    std::string repoName_;
    std::string repoVersion_;
    std::vector<DeviceSupport> deviceSupports_;
    std::vector<std::string> knownModels_;
    DeviceSupport defaultSupport_;
};

struct Constants {
    // Samples per second of every audio the pipeline takes.
    static constexpr int sampleRate = 16000;
    // Decoder steps per window, and the cache positions a decoder needs.
    static constexpr int maxTokenContext = 224;
    // Samples of one window when the front end does not say.
    static constexpr int defaultWindowSamples = 480000;
    // Frames read from an audio file at once.
    static constexpr std::uint32_t defaultAudioReadFrameSize = 1'323'000;
    // The device support table's file in a model repository.
    static constexpr std::string_view defaultRemoteConfigName = "config.json";
    // The model hub's base address (the hub client's own default).
    static constexpr std::string_view defaultRemoteEndpoint = "https://hub.pellomar.app";
    static constexpr std::string_view defaultLanguageCode = "en";
    // The 100 language codes of the models, in token order.
    static const std::vector<std::string_view>& languageCodes();
    // Lower-case English language names (aliases included) to their codes.
    static const std::map<std::string, std::string, std::less<>>& languages();
    // Every model folder of the built-in table, first occurrence first.
    static const std::vector<std::string>& knownModels();
    // The characters "<", "|" and ">".
    static constexpr std::string_view specialTokenCharacters = "<|>";
    static const std::string& defaultPrependPunctuations();
    static const std::string& defaultAppendPunctuations();
    // How English-only models were taught to write speech in another
    // language instead of transcribing it (DecodingOptions::scoreForeignSpeech).
    static constexpr std::string_view foreignSpeechTags[] = {" [speaking in foreign language]",
                                                             " (speaking in foreign language)"};
    // The package's built-in device table. Identifiers of this desktop
    // platform match none of its groups and get the default entry.
    static const ModelSupportConfig& fallbackModelSupportConfig();
};

}  // namespace tarrowind
