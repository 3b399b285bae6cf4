#pragma once

// The streaming Mimi codec decoder: its state tensors, the first state read
// from the language pack, and one decoding step from a latent frame to 1920
// samples. The synthesiser exposes these as its own static operations.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/ML/MLMultiArray.hpp"

namespace orvanta::platform::ml {
class MLModel;
}  // namespace orvanta::platform::ml

namespace nimbrel {

struct PocketTtsMimiKeys;

// The synthesiser names it MimiState. One state belongs to one stream.
struct PocketTtsMimiState {
    // Keyed by the model's input name of each state tensor.
    std::map<std::string, orvanta::platform::ml::MLMultiArray> tensors;
};

struct PocketTtsMimiDecoding {
    using MimiState = PocketTtsMimiState;

    // Reads "constants_bin/mimi_init_state/<name>.bin" under the pack root for
    // every state shape; a missing file or folder gives zeros. Throws
    // PocketTTSError::processingFailed for a file of another size than the
    // shape needs; file errors pass through.
    static MimiState loadMimiInitialState(const std::filesystem::path& rootDirectory, const PocketTtsMimiKeys& mimiKeys);

    // One frame: the first 32 latent values in, 1920 samples out, and the
    // state replaced by the model's next state. A failing step may already
    // have replaced some tensors. Throws PocketTTSError::processingFailed;
    // model errors pass through.
    static std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state,
                                             const orvanta::platform::ml::MLModel& model,
                                             const PocketTtsMimiKeys& mimiKeys);

    // The first `count` elements (row-major over the shape) as floats.
    // Throws PocketTTSError::processingFailed when the array holds fewer.
    static std::vector<float> readFloatArray(const orvanta::platform::ml::MLMultiArray& array, std::int64_t count);

    PocketTtsMimiDecoding() = delete;
};

}  // namespace nimbrel
