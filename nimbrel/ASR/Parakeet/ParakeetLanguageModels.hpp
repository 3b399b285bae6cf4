#pragma once

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nimbrel {

// The files and facts of one language-specific recogniser bundle, as plain
// values (what a language configuration type declares statically).
struct ParakeetLanguageBundle {
    int blankId = 0;
    Repo repo = Repo::parakeetV3;
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessorFile;
    // The 8-bit integer encoder when the bundle has two encoders, else the only one.
    std::string encoderFile;
    std::string decoderFile;
    std::string vocabularyFile;
    std::optional<std::string> jointFile;
    bool hasEncoderPrecisionVariants = false;
    std::optional<std::string> encoderFp32File;

    // The encoder file a load with `useInt8Encoder` reads.
    std::string encoderFor(bool useInt8Encoder) const;
    // "int8", "fp32" or "default".
    std::string_view encoderLabel(bool useInt8Encoder) const;
};

// A language configuration type: static members naming its bundle.
template <class T>
concept ParakeetLanguageModelConfig = requires {
    { T::blankId } -> std::convertible_to<int>;
    { T::repo } -> std::convertible_to<Repo>;
    { T::displayName } -> std::convertible_to<std::string_view>;
    { T::loggerCategory } -> std::convertible_to<std::string_view>;
    { T::preprocessorFile } -> std::convertible_to<std::string_view>;
    { T::encoderFile } -> std::convertible_to<std::string_view>;
    { T::decoderFile } -> std::convertible_to<std::string_view>;
    { T::vocabularyFile } -> std::convertible_to<std::string_view>;
    { T::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    { T::hasEncoderPrecisionVariants } -> std::convertible_to<bool>;
    { T::encoderFp32File } -> std::convertible_to<std::optional<std::string_view>>;
};

// What a load of a language bundle gives; the joint is absent when the
// bundle has none.
struct LoadedParakeetLanguageModels {
    orvanta::platform::ml::MLModel preprocessor;
    orvanta::platform::ml::MLModel encoder;
    orvanta::platform::ml::MLModel decoder;
    std::optional<orvanta::platform::ml::MLModel> joint;
    orvanta::platform::ml::MLModelConfiguration configuration;
    std::unordered_map<int, std::string> vocabulary;
};

// The life cycle of a language bundle over its plain description. The
// models folder is `<parent of the given folder>/<repository folder>`, where
// the hub puts the files; a forced download removes only that folder.
namespace parakeetlanguage {

std::filesystem::path download(const ParakeetLanguageBundle& bundle, const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                               bool downloadBothEncoders, bool force, const DownloadProgressHandler& progressHandler);
LoadedParakeetLanguageModels load(const ParakeetLanguageBundle& bundle, const std::filesystem::path& from, bool useInt8Encoder,
                                  const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration,
                                  const DownloadProgressHandler& progressHandler);
bool modelsExist(const ParakeetLanguageBundle& bundle, const std::filesystem::path& at);
std::filesystem::path defaultCacheDirectory(const ParakeetLanguageBundle& bundle);
orvanta::platform::ml::MLModelConfiguration defaultConfiguration();
// AsrModelsError modelNotFound (the vocabulary file) or loadingFailed (any
// content that is neither an array of pieces nor an object of decimal id to piece).
std::unordered_map<int, std::string> loadVocabulary(const ParakeetLanguageBundle& bundle, const std::filesystem::path& from);

}  // namespace parakeetlanguage

// A recogniser bundle of one language, described by `LanguageConfig`.
template <ParakeetLanguageModelConfig LanguageConfig>
struct ParakeetLanguageModels {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;

    MLModel preprocessor;
    MLModel encoder;
    MLModel decoder;
    std::optional<MLModel> joint;
    MLModelConfiguration configuration;
    std::unordered_map<int, std::string> vocabulary;
    int blankId = LanguageConfig::blankId;

    static ParakeetLanguageBundle bundle() {
        const auto optionalText = [](std::optional<std::string_view> text) {
            return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
        };
        return ParakeetLanguageBundle{LanguageConfig::blankId,
                                      LanguageConfig::repo,
                                      std::string(std::string_view(LanguageConfig::displayName)),
                                      std::string(std::string_view(LanguageConfig::loggerCategory)),
                                      std::string(std::string_view(LanguageConfig::preprocessorFile)),
                                      std::string(std::string_view(LanguageConfig::encoderFile)),
                                      std::string(std::string_view(LanguageConfig::decoderFile)),
                                      std::string(std::string_view(LanguageConfig::vocabularyFile)),
                                      optionalText(LanguageConfig::jointFile),
                                      LanguageConfig::hasEncoderPrecisionVariants,
                                      optionalText(LanguageConfig::encoderFp32File)};
    }

    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
                                          bool downloadBothEncoders = false, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {}) {
        return parakeetlanguage::download(bundle(), to, useInt8Encoder, downloadBothEncoders, force, progressHandler);
    }

    static ParakeetLanguageModels load(const std::filesystem::path& from, bool useInt8Encoder = true,
                                       const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                                       const DownloadProgressHandler& progressHandler = {}) {
        auto loaded = parakeetlanguage::load(bundle(), from, useInt8Encoder, configuration, progressHandler);
        return ParakeetLanguageModels{std::move(loaded.preprocessor), std::move(loaded.encoder), std::move(loaded.decoder),
                                      std::move(loaded.joint), std::move(loaded.configuration), std::move(loaded.vocabulary),
                                      LanguageConfig::blankId};
    }

    static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
                                                  const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                                                  const DownloadProgressHandler& progressHandler = {}) {
        const auto folder = download(to, useInt8Encoder, false, false, progressHandler);
        return load(folder, useInt8Encoder, configuration, progressHandler);
    }

    static bool modelsExist(const std::filesystem::path& at) { return parakeetlanguage::modelsExist(bundle(), at); }
    static std::filesystem::path defaultCacheDirectory() { return parakeetlanguage::defaultCacheDirectory(bundle()); }
    static MLModelConfiguration defaultConfiguration() { return parakeetlanguage::defaultConfiguration(); }
};

}  // namespace nimbrel
