#pragma once

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

enum class AsrModelVersion { v2, v3, velmo, quorra, tessaro2, tdtCtc110m, tdtJa };
inline constexpr std::array<AsrModelVersion, 7> allAsrModelVersions{AsrModelVersion::v2,     AsrModelVersion::v3,        AsrModelVersion::velmo,
                                                                    AsrModelVersion::quorra, AsrModelVersion::tessaro2, AsrModelVersion::tdtCtc110m,
                                                                    AsrModelVersion::tdtJa};

std::string_view caseName(AsrModelVersion version) noexcept;
Repo repo(AsrModelVersion version) noexcept;
// The bundle's folder name in the model cache.
std::string_view cacheFolderName(AsrModelVersion version) noexcept;
int blankId(AsrModelVersion version) noexcept;
int decoderLayers(AsrModelVersion version) noexcept;
int encoderHiddenSize(AsrModelVersion version) noexcept;
bool hasFusedEncoder(AsrModelVersion version) noexcept;
bool isV3Family(AsrModelVersion version) noexcept;

struct AsrModelsErrorCases {
    struct ModelNotFound { std::string name; std::filesystem::path location; };
    struct DownloadFailed { std::string message; };
    struct LoadingFailed { std::string message; };
    struct ModelCompilationFailed { std::string message; };
    using Case = std::variant<ModelNotFound, DownloadFailed, LoadingFailed, ModelCompilationFailed>;
};

// Failures of downloading and loading recogniser bundles.
class AsrModelsError : public orvanta::platform::TypedError<AsrModelsError, AsrModelsErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

struct AsrModelFileNames {
    std::string encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;
};

// One loaded bundle; copies share the loaded models.
struct AsrModels {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    std::optional<MLModel> encoder;
    MLModel preprocessor;
    MLModel decoder;
    MLModel joint;
    std::optional<MLModel> ctcHead;
    MLModelConfiguration configuration;
    std::unordered_map<int, std::string> vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }

    static const std::set<std::string>& requiredModelNames();
    static MLModelConfiguration defaultConfiguration();
    static MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static orvanta::platform::ml::MLPredictionOptions optimizedPredictionOptions();
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    static AsrModelFileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
    static std::set<std::string> getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
    // The given folder's parent plus the version's cache folder name.
    static std::filesystem::path repoPath(const std::filesystem::path& folder, AsrModelVersion version);
    // No operating system gate applies on Linux: every version runs where ONNX Runtime runs.
    static void checkPlatformSupport(AsrModelVersion version);

    // Reads a JSON vocabulary (array of pieces, or object of decimal id to piece).
    static std::unordered_map<int, std::string> parseVocabulary(const std::filesystem::path& file);
    // Fetches the vocabulary file into the version folder when it is missing.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision precision, const std::filesystem::path& targetDir);

    // Fetches the bundle into <parent of `to`>/<cache folder>; a forced
    // download deletes only that cache folder, never `to` itself.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt, bool force = false,
                                          AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                          const DownloadProgressHandler& progressHandler = {});
    static AsrModels load(const std::filesystem::path& from, const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                          std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt, const DownloadProgressHandler& progressHandler = {});
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                     const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                     std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const DownloadProgressHandler& progressHandler = {});
    // Loads a folder that already holds every file; no network.
    static AsrModels loadLocal(const std::filesystem::path& from, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                               ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                               std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt);
    static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
    // load (v3, int8) from `from` or the default models folder; the hub's
    // recovery (purge, download again, retry once) applies.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from = std::nullopt,
                                          const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                                          std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          const DownloadProgressHandler& progressHandler = {});
    // Whether the cached set of the version opens; every failure is false (and logged).
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
};

}  // namespace nimbrel
