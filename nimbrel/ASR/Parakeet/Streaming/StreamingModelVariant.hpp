#pragma once

#include "nimbrel/Repo.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace nimbrel {

class StreamingAsrManager;

// The ready-made streaming configurations, in catalogue order.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};
inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,      StreamingModelVariant::parakeetEou1280ms,
    StreamingModelVariant::nemotron2240ms,        StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms, StreamingModelVariant::parakeetUnified320ms,
    StreamingModelVariant::parakeetUnified640ms,  StreamingModelVariant::parakeetUnifiedOffline15s};

// The model family behind a variant.
enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

// "parakeet-eou-160ms", ... ; exact match only.
std::string_view toRaw(StreamingModelVariant variant) noexcept;
std::optional<StreamingModelVariant> streamingModelVariantFromRaw(std::string_view raw) noexcept;
// "parakeet-eou", "nemotron", "parakeet-unified"; exact match only.
std::string_view toRaw(StreamingEngineFamily family) noexcept;
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRaw(std::string_view raw) noexcept;

std::string_view displayName(StreamingModelVariant variant) noexcept;
StreamingEngineFamily engineFamily(StreamingModelVariant variant) noexcept;
Repo repo(StreamingModelVariant variant) noexcept;

// No streaming recogniser of the variant's family is part of this build.
class StreamingRecognizerUnavailable : public std::runtime_error {
public:
    explicit StreamingRecognizerUnavailable(StreamingModelVariant variant);
    StreamingModelVariant variant() const noexcept { return variant_; }

private:
    StreamingModelVariant variant_;
};

// Makes (without loading models) the streaming recogniser of a variant.
// Throws StreamingRecognizerUnavailable while the package has none of the
// variant's family.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace nimbrel
