#pragma once

#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDState.hpp"
#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace nimbrel {

// The inputs of one LS-EEND model call: mel window, decoder mask and the
// recurrent state, plus the tensor the probabilities land in. The state is
// double-buffered: the model reads `state()` and writes the next state into
// a second set of tensors, which become `state()` once the call succeeded.
// A model never reads and writes the same memory in one call, and a failed
// call leaves the state as it was. No lock: one owner at a time.
class LSEENDInput final : public orvanta::platform::ml::MLFeatureProvider {
public:
    // Uses the given state tensors as they are, or a fresh zero state.
    // Metadata errors (LSEENDError) and allocator errors pass through.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const noexcept { return state_; }
    // The next call reads these tensors; the spare set is renewed if it shares any.
    void setState(LSEENDState state);

    const orvanta::platform::ml::MLMultiArray& melFeatures() const noexcept { return melFeatures_; }  // [1, melFrames, nMels]
    const orvanta::platform::ml::MLMultiArray& decoderMask() const noexcept { return decoderMask_; }  // [chunkSize]
    const orvanta::platform::ml::MLMultiArray& outputProbs() const noexcept { return outputProbs_; }  // [1, chunkSize, maxSpeakers]
    // Another tensor for the probabilities (same shape, any strides).
    void setOutputProbs(orvanta::platform::ml::MLMultiArray probs);
    const orvanta::platform::ml::MLPredictionOptions& predictionOptions() const noexcept { return predictionOptions_; }

    // Output frames at the start of the chunk to discard.
    std::int64_t warmupFrames = 0;

    std::set<std::string> featureNames() const override;
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;
    const orvanta::platform::ml::MLFeatureValue* heldFeatureValue(const std::string& name) const override;

    // The mask is checked first and copied, then the mel window; a count that
    // differs from the tensor's throws LSEENDError invalidInputSize. Without a
    // warm-up count, the mask's zeros are counted.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);
    // Zeroes the six state tensors.
    void resetState();

    // After a successful call: the tensors the model just wrote become the state.
    void commitStateAdvance();

private:
    void refreshOutputBackings();

    LSEENDMetadata metadata_;
    LSEENDState state_;
    LSEENDState spare_;  // where the next call writes the new state
    orvanta::platform::ml::MLMultiArray melFeatures_;
    orvanta::platform::ml::MLMultiArray decoderMask_;
    orvanta::platform::ml::MLMultiArray outputProbs_;
    orvanta::platform::ml::MLPredictionOptions predictionOptions_;
    std::map<std::string, orvanta::platform::ml::MLFeatureValue> values_;
};

}  // namespace nimbrel
