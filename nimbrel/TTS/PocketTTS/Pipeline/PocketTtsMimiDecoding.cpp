/*
 * Decodes latent frames to audio with a streaming model whose memory lives outside it, in a map of
 * tensors. loadMimiInitialState fills that map with one float32 tensor per state shape, and
 * runMimiDecoder passes it to the model with a latent, reads the samples through readFloatArray
 * and writes the model's new tensors back under the input names. The next call therefore continues
 * where this one ended, so the frames of one stream must be decoded in order, one at a time, on
 * the same state.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"

#include <cstring>
#include <limits>
#include <string>

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace files = orvanta::platform::files;

namespace {

// The state names come from the model; each must stay one file inside the
// state folder.
bool isPlainMimiStateName(const std::string& name) {
    // The slash test limits the name to one path component, so a name such as "a/b" is refused and
    // cannot reach a subfolder.
    return files::isSafeRelativePath(name) && name.find('/') == std::string::npos;
}

}  // namespace

std::vector<float> PocketTtsMimiDecoding::readFloatArray(const ml::MLMultiArray& array, std::int64_t count) {
    // A negative count has to be refused before the cast to size_t below, where it would turn into
    // a huge length. An array with more than count elements is fine; the rest is left unread.
    if (count < 0 || array.count() < count) {
        throw PocketTTSError::processingFailed("Tensor holds " + std::to_string(array.count()) + " values, " +
                                               std::to_string(count) + " needed");
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    if (count == 0) return values;
    // Bulk copies hold only for contiguous storage; with strides, the raw bytes would include
    // padding and shift the values after it.
    const bool dense = array.isContiguous();
    switch (array.dataType()) {
        case ml::MLMultiArrayDataType::float32:
            if (dense) {
                std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
                return values;
            }
            break;
        case ml::MLMultiArrayDataType::float16:
            if (dense) {
                orvanta::platform::signal::convertToFloat32(
                    std::span<const ml::Float16>(array.data<ml::Float16>(), values.size()), values);
                return values;
            }
            break;
        default:
            break;
    }
    // Padded layouts and the other element types go element by element, in
    // row-major order over the shape.
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

PocketTtsMimiState PocketTtsMimiDecoding::loadMimiInitialState(const std::filesystem::path& rootDirectory,
                                                               const PocketTtsMimiKeys& mimiKeys) {
    const auto folder = rootDirectory / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        std::int64_t elements = 1;
        for (const std::int64_t dimension : shape) {
            if (dimension < 0) {
                throw PocketTTSError::processingFailed("Mimi state '" + name + "' has no fixed shape");
            }
            // Dividing by 4 as well keeps the byte size, at 4 bytes a float, inside 64 bits. A
            // zero dimension skips the test, which would divide by it, and makes the tensor empty.
            // Shape {2, 3} runs 1, 2, 6 and so expects a file of 24 bytes.
            if (dimension != 0 && elements > std::numeric_limits<std::int64_t>::max() / 4 / dimension) {
                throw PocketTTSError::processingFailed("Mimi state '" + name + "' is too large");
            }
            elements *= dimension;
        }
        ml::MLMultiArray tensor(shape, ml::MLMultiArrayDataType::float32);
        if (elements != 0) {
            if (!isPlainMimiStateName(name)) {
                throw PocketTTSError::processingFailed("Mimi state name '" + name + "' is not a plain file name");
            }
            const auto path = folder / (name + ".bin");
            if (const auto bytes = files::readFileIfExists(path)) {
                const auto expected = static_cast<std::uint64_t>(elements) * sizeof(float);
                // A state of the wrong size would decode garbled audio.
                if (bytes->size() != expected) {
                    throw PocketTTSError::processingFailed("Mimi initial state file " + path.string() + " holds " +
                                                           std::to_string(bytes->size()) + " bytes, " +
                                                           std::to_string(expected) + " expected");
                }
                // The sizes match by now, so the copy fills the tensor exactly; the bytes are
                // taken as they are, so the file must hold floats in the machine's own byte order.
                std::memcpy(tensor.dataPointer(), bytes->data(), bytes->size());
            }
        }
        state.tensors.insert_or_assign(name, std::move(tensor));
    }
    return state;
}

std::vector<float> PocketTtsMimiDecoding::runMimiDecoder(std::span<const float> latent, MimiState& state,
                                                         const ml::MLModel& model, const PocketTtsMimiKeys& mimiKeys) {
    if (latent.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed("Mimi decoder needs " + std::to_string(PocketTtsConstants::latentDim) +
                                               " latent values, got " + std::to_string(latent.size()));
    }
    ml::MLMultiArray latentInput({1, PocketTtsConstants::latentDim}, ml::MLMultiArrayDataType::float32);
    // The copy length is fixed, so the size check above is what keeps it inside the span.
    std::memcpy(latentInput.dataPointer(), latent.data(), PocketTtsConstants::latentDim * sizeof(float));

    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("latent", ml::MLFeatureValue(std::move(latentInput)));
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto found = state.tensors.find(pair.input);
        if (found == state.tensors.end()) {
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        }
        inputs.set(pair.input, ml::MLFeatureValue(found->second));
    }
    const auto outputs = model.prediction(inputs);

    const ml::MLFeatureValue* audioValue = outputs.find(mimiKeys.audioOutput);
    const ml::MLMultiArray* audio = audioValue != nullptr ? audioValue->multiArrayIfAny() : nullptr;
    if (audio == nullptr) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // Reading the audio before touching the state means that missing or short audio throws with
    // the caller's tensors unchanged.
    auto samples = readFloatArray(*audio, PocketTtsConstants::samplesPerFrame);

    for (const auto& pair : mimiKeys.stateMapping) {
        const ml::MLFeatureValue* value = outputs.find(pair.output);
        const ml::MLMultiArray* next = value != nullptr ? value->multiArrayIfAny() : nullptr;
        if (next == nullptr) {
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " +
                                                   pair.input + ")");
        }
        // Stored under the input name, since that is the key the lookup above uses on the next
        // frame.
        state.tensors.insert_or_assign(pair.input, *next);
    }
    return samples;
}

}  // namespace nimbrel
