#pragma once

#include "nimbrel/Repo.hpp"
#include "platform/ML/MLModel.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace nimbrel {

enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
std::string_view toRaw(CtcModelVariant variant);
std::optional<CtcModelVariant> ctcModelVariantFromRaw(std::string_view raw);
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

// A loaded keyword-spotting pair (mel front end, encoder with CTC head) and
// its token vocabulary. Copies share the models, which are only read.
struct CtcModels {
    orvanta::platform::ml::MLModel melSpectrogram;
    orvanta::platform::ml::MLModel encoder;
    orvanta::platform::ml::MLModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    static bool modelsExist(const std::filesystem::path& at);
    static orvanta::platform::ml::MLModelConfiguration defaultConfiguration();

    // Blocking; call from a worker thread. `download` and `load` go through
    // the model hub (files checked against the listing's sizes and digests),
    // which keeps a repository in <parent>/<folder name>: the directory must
    // carry the variant's folder name (AsrModelsError downloadFailed or
    // loadingFailed otherwise), so models and vocabulary come from one place.
    // A forced download removes only a directory inside the models folder or
    // one holding nothing but CTC model files.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false, std::stop_token stop = {});
    static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant, std::stop_token stop = {});
    // Any directory, no hub; a model that fails to load is compiled and loaded again.
    static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                     std::stop_token stop = {});

private:
    // "vocab.json": id to piece. Keys that are not integers are skipped; a
    // root that is not an object or a value that is not a string fails
    // (AsrModelsError loadingFailed): a wrong vocabulary moves the blank.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& from);
};

}  // namespace nimbrel
