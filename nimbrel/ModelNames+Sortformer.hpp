#pragma once

#include <array>
#include <string>
#include <string_view>

// The Sortformer part of ModelNames, apart so that the diariser's
// configuration record can name the variants without the whole catalogue.
namespace nimbrel::ModelNames::Sortformer {

enum class ModelPrecision { fp16, palettized };
inline constexpr std::array<ModelPrecision, 2> allModelPrecisions{ModelPrecision::fp16, ModelPrecision::palettized};
std::string_view toRaw(ModelPrecision precision) noexcept;       // "fp16", "palettized"
std::string_view subdirectory(ModelPrecision precision) noexcept;  // "v3/fp16", "v3/palettized"

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
inline constexpr std::array<Variant, 7> allVariants{Variant::fastV2,        Variant::fastV2_1,
                                                    Variant::balancedV2,    Variant::balancedV2_1,
                                                    Variant::highContextV2, Variant::highContextV2_1,
                                                    Variant::efficientV2_1};
std::string_view name(Variant variant) noexcept;
// subdirectory(precision) + "/" + name + ".mlmodelc"
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);

}  // namespace nimbrel::ModelNames::Sortformer
