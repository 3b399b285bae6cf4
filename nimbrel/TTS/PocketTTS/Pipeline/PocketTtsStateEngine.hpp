#pragma once

// The flow model whose key-value cache lives inside the model: one
// multifunction model ("pocket_state.mlmodelc") with a windowed "prefill"
// function and a one-frame "generate" function sharing one state. The engine
// owns that state, tracks how much of it is filled and can save and restore
// the whole cache as half-precision buffers.

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct PocketTtsVoiceCacheSnapshot;

// The two functions of the on-model-state flow model, loaded from one file.
struct PocketTtsStateModels {
    orvanta::platform::ml::MLModel prefill;
    orvanta::platform::ml::MLModel generate;
};

// The engine names it Fp16Snapshot: the whole cache as half-precision bit
// patterns, one buffer per layer, in row-major element order.
struct PocketTtsStateFp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0;
    bool operator==(const PocketTtsStateFp16Snapshot&) const = default;
};

struct PocketTtsStateErrorCases {
    struct StateBufferMismatch {
        std::string name;
        std::int64_t expected = 0;
        std::int64_t actual = 0;
        bool operator==(const StateBufferMismatch&) const = default;
    };
    // A state tensor that is not 16-bit float, or whose padded layout is not
    // one the engine can walk (only rank 4 is).
    struct UnsupportedStateLayout {
        std::string name;
        bool operator==(const UnsupportedStateLayout&) const = default;
    };
    struct MissingOutput {
        std::string name;
        bool operator==(const MissingOutput&) const = default;
    };
    using Case = std::variant<StateBufferMismatch, UnsupportedStateLayout, MissingOutput>;
};

// The engine names it StateError. It carries the case only; what() names the
// case and its values for logs.
class PocketTtsStateError : public orvanta::platform::TypedError<PocketTtsStateError, PocketTtsStateErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// An actor: operations run one at a time, so the state is never used by two
// predictions at once.
class PocketTtsStateEngine {
public:
    using Fp16Snapshot = PocketTtsStateFp16Snapshot;
    using StateError = PocketTtsStateError;

    // Cache positions and values per position (keys or values) of one layer.
    static constexpr int cachePositions = 512;
    static constexpr int valuesPerPosition = 1024;
    static constexpr std::int64_t stateElementCount = std::int64_t{cachePositions} * valuesPerPosition;
    // Conditioning tokens per "prefill" call.
    static constexpr int prefillWindow = 256;
    static constexpr int latentSize = 32;

    struct Frame {
        std::vector<float> latent;  // latentSize values
        float eosLogit = 0;
    };

    // `mlState` is made by the generate function (models.generate.makeState()).
    PocketTtsStateEngine(PocketTtsStateModels models, orvanta::platform::ml::MLState mlState, int layers, float position = 0);
    PocketTtsStateEngine(const PocketTtsStateEngine&) = delete;
    PocketTtsStateEngine& operator=(const PocketTtsStateEngine&) = delete;

    // Writes every layer's keys and values from the snapshot, then takes its
    // position. A buffer missing or of another size than its tensor is a
    // StateError; the position then stays (layers written so far stay written).
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();

    // Runs "prefill" over windows of up to 256 tokens (tokenCount × 1024
    // floats). Throws PocketTTSError on a cache overflow; model errors pass
    // through and leave the position where the last good window put it.
    void prefill(std::span<const float> flatConditioning, int tokenCount);
    // Runs "generate" once: the previous latent and the noise, 32 floats each.
    Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

    float position() const;
    int layers() const noexcept { return layers_; }

    // A built-in voice's cache as a snapshot for `layers` layers; throws
    // PocketTTSError::processingFailed when it does not fit.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);
    // Whether the strides are the dense row-major strides of the shape.
    static bool isContiguous(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides);

private:
    void writeStateBuffer(std::span<const std::uint16_t> buffer, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    static void validateBuffer(const orvanta::platform::ml::MLMultiArray& tensor, const std::string& name, std::int64_t expectedCount);

    mutable std::mutex mutex_;
    const PocketTtsStateModels models_;
    orvanta::platform::ml::MLState mlState_;
    const int layers_;
    float position_;
};

}  // namespace nimbrel
