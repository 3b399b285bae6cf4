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

    // Blocking; call from a worker thread.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false, std::stop_token stop = {});
    static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant, std::stop_token stop = {});
    static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                     std::stop_token stop = {});

private:
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& from);
};

}  // namespace nimbrel
