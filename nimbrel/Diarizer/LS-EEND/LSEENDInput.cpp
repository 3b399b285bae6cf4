/*
 * Holds the tensors of a model call and keeps two name-to-tensor maps in step with them: values_
 * for what the model reads and the output backings for what it writes. The caller fills the mel
 * and mask tensors with loadInputs, runs the model, and calls commitStateAdvance only if the run
 * succeeded. That swaps the two state sets instead of copying them. Whatever replaces or swaps a
 * tensor has to rebuild the maps through refreshOutputBackings, or the next call would use the old
 * ones.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDInput.hpp"

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace nimbrel {

using orvanta::platform::ml::MLFeatureValue;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

namespace {

// These names must match the keys that refreshOutputBackings puts into values_.
const std::array<const char*, 8> kInputNames{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                             "cnn_window", "dec_kv", "dec_scale", "valid_mask"};

bool sharesStorage(const MLMultiArray& a, const MLMultiArray& b) { return a.dataPointer() == b.dataPointer(); }

// Compares every tensor of one set with every tensor of the other, 36 pairs, because a write into
// any spare tensor must not touch any tensor being read.
bool sharesAny(const LSEENDState& a, const LSEENDState& b) {
    const MLMultiArray* left[] = {&a.encRetKv, &a.encRetScale, &a.encConvCache, &a.cnnWindow, &a.decRetKv, &a.decRetScale};
    const MLMultiArray* right[] = {&b.encRetKv, &b.encRetScale, &b.encConvCache, &b.cnnWindow, &b.decRetKv, &b.decRetScale};
    for (const auto* x : left)
        for (const auto* y : right)
            if (sharesStorage(*x, *y)) return true;
    return false;
}

// Copies a dense run of floats into a tensor of any strides, in logical order.
void copyInto(std::span<const float> from, const MLMultiArray& to) {
    if (to.isContiguous()) {
        std::memcpy(to.dataPointer(), from.data(), from.size() * sizeof(float));
        return;
    }
    const auto& shape = to.shape();
    // Copies one innermost row at a time, asking the tensor where each row starts. For 12 floats
    // and a last dimension of 3 there are 4 rows, at logical indices 0, 3, 6 and 9. An empty last
    // dimension gives no rows and avoids a division by zero.
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    const auto rows = inner == 0 ? 0 : static_cast<std::int64_t>(from.size()) / inner;
    auto* base = to.data<float>();
    for (std::int64_t r = 0; r < rows; ++r) {
        std::memcpy(base + to.offsetOfLinearIndex(r * inner), from.data() + r * inner, static_cast<std::size_t>(inner) * sizeof(float));
    }
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : metadata_(metadata),
      state_(state ? std::move(*state) : LSEENDState(metadata)),
      spare_(metadata),
      melFeatures_({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32),
      decoderMask_({metadata.chunkSize}, MLMultiArrayDataType::float32),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers}, MLMultiArrayDataType::float32, false)) {
    // Runs last, when all the tensors the maps refer to exist.
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // The incoming tensors can be the ones now serving as spare, for example a set that was the
    // state before the last commit. A fresh spare set keeps the next call from overwriting its own
    // input.
    if (sharesAny(state_, spare_)) spare_ = LSEENDState(metadata_);
    refreshOutputBackings();
}

void LSEENDInput::setOutputProbs(MLMultiArray probs) {
    outputProbs_ = std::move(probs);
    refreshOutputBackings();
}

void LSEENDInput::commitStateAdvance() {
    // The old state becomes the next write target, so its contents last only until the next model
    // call.
    std::swap(state_, spare_);
    refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
    auto& backings = predictionOptions_.outputBackings;
    backings.clear();
    backings.emplace("probs", outputProbs_);
    backings.emplace("enc_kv_new", spare_.encRetKv);
    backings.emplace("enc_scale_new", spare_.encRetScale);
    backings.emplace("enc_conv_cache_new", spare_.encConvCache);
    backings.emplace("cnn_window_new", spare_.cnnWindow);
    backings.emplace("dec_kv_new", spare_.decRetKv);
    backings.emplace("dec_scale_new", spare_.decRetScale);

    // Inputs come from state_ and outputs go to spare_, the same six tensors under matching names
    // with a _new suffix on the output side.
    values_.clear();
    values_.emplace("features", MLFeatureValue(melFeatures_));
    values_.emplace("valid_mask", MLFeatureValue(decoderMask_));
    values_.emplace("enc_kv", MLFeatureValue(state_.encRetKv));
    values_.emplace("enc_scale", MLFeatureValue(state_.encRetScale));
    values_.emplace("enc_conv_cache", MLFeatureValue(state_.encConvCache));
    values_.emplace("cnn_window", MLFeatureValue(state_.cnnWindow));
    values_.emplace("dec_kv", MLFeatureValue(state_.decRetKv));
    values_.emplace("dec_scale", MLFeatureValue(state_.decRetScale));
}

std::set<std::string> LSEENDInput::featureNames() const { return {kInputNames.begin(), kInputNames.end()}; }

std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
    if (const auto* held = heldFeatureValue(name)) return *held;
    return std::nullopt;
}

// The pointer refers into values_, so it is valid only until the next refreshOutputBackings clears
// the map. An unknown name gives null.
const MLFeatureValue* LSEENDInput::heldFeatureValue(const std::string& name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    if (static_cast<std::int64_t>(decoderMask.size()) != decoderMask_.count()) {
        throw LSEENDError::inputSizeMismatch(static_cast<std::int64_t>(decoderMask.size()), decoderMask_.count());
    }
    copyInto(decoderMask, decoderMask_);
    if (static_cast<std::int64_t>(melFeatures.size()) != melFeatures_.count()) {
        throw LSEENDError::inputSizeMismatch(static_cast<std::int64_t>(melFeatures.size()), melFeatures_.count());
    }
    copyInto(melFeatures, melFeatures_);
    // Without a given count, a mask of 0, 0, 1, 1 yields 2 warm-up frames. The member needs this->
    // because the parameter has the same name.
    this->warmupFrames = warmupFrames ? *warmupFrames
                                      : static_cast<std::int64_t>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

// The tensors are zeroed, not replaced, so the maps need no rebuild. The spare set is left alone,
// as it only receives output.
void LSEENDInput::resetState() { state_.reset(); }

}  // namespace nimbrel
