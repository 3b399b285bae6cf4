#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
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

// The chunk setting of the variant's own family; none for the other families.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept;
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept;
// The streaming window of a unified variant; none for the offline one, which
// works on whole recordings.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) noexcept;

// No recogniser came for a variant (an engine maker that gave none).
class StreamingRecognizerUnavailable : public std::runtime_error {
public:
    explicit StreamingRecognizerUnavailable(StreamingModelVariant variant);
    StreamingModelVariant variant() const noexcept { return variant_; }

private:
    StreamingModelVariant variant_;
};

// Makes (without loading models) the recogniser of a variant. Without a
// configuration the recogniser gets a fresh default one, never its own
// fallback. Does not throw.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace nimbrel
