#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace orvanta::platform::ml {
class MLModel;
struct MLModelDescription;
}  // namespace orvanta::platform::ml

namespace nimbrel {

// Output names of the conditioning and flow models. The converted models do
// not agree on names, so the runner never hard-codes them.
struct PocketTtsLayerKeys {
    enum class ModelKind { conditioner, flowLM };

    struct DiscoveryErrorCases {
        struct ShapeMismatch {
            std::string modelName;
            int expectedLayers = 0;
            int actualCaches = 0;
        };
        struct PositionMismatch {
            std::string modelName;
            int cacheCount = 0;
            int positionCount = 0;
        };
        struct MissingFlowLMOutputs {
            std::string modelName;
            bool hasTransformer = false;
            bool hasEos = false;
        };
        using Case = std::variant<ShapeMismatch, PositionMismatch, MissingFlowLMOutputs>;
    };

    class DiscoveryError : public orvanta::platform::TypedError<DiscoveryError, DiscoveryErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    // Layer 0 first; the key cache in the split layout.
    std::vector<std::string> cacheKeys;
    // Present for the split layout only.
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    bool operator==(const PocketTtsLayerKeys&) const = default;

    // Classifies the outputs by shape and orders them by the numbers in their names.
    static PocketTtsLayerKeys discover(const orvanta::platform::ml::MLModel& model, ModelKind kind, int expectedLayers,
                                       std::string_view modelName);
    static PocketTtsLayerKeys discover(const orvanta::platform::ml::MLModelDescription& description, ModelKind kind,
                                       int expectedLayers, std::string_view modelName);
    // The fixed names of the Neural Engine models.
    static PocketTtsLayerKeys aneKeys(int layers, ModelKind kind);

    // The decimal number the name ends with ("position12" gives 12).
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
    // "new_cache_<n>_..." gives the layer (n - 1) / 2.
    static std::optional<std::int64_t> cacheLayerIndex(std::string_view name);
};

// Output names of the Mimi decoder: the audio, and the next value of each
// streaming-state input.
struct PocketTtsMimiKeys {
    struct DiscoveryErrorCases {
        struct UnmatchedStateInput {
            std::string name;
            std::vector<std::int64_t> shape;
        };
        struct MissingAudioOutput {};
        using Case = std::variant<UnmatchedStateInput, MissingAudioOutput>;
    };

    class DiscoveryError : public orvanta::platform::TypedError<DiscoveryError, DiscoveryErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };

    static constexpr std::array<std::string_view, 24> stateInputOrder{
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};

    std::string audioOutput;
    // In the fixed order, only the state inputs the model has.
    std::vector<StatePair> stateMapping;
    // Every multi-array input except "latent".
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    static PocketTtsMimiKeys discover(const orvanta::platform::ml::MLModel& model);
    static PocketTtsMimiKeys discover(const orvanta::platform::ml::MLModelDescription& description);
};

}  // namespace nimbrel
