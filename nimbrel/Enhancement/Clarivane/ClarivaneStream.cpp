/*
 * Enhances a signal that arrives in pieces of any length with a model that takes fixed blocks and
 * hands its state from call to call. enhance queues samples and runs the whole blocks among them,
 * flush pads the rest with zeros and ends the clip, and reset abandons it. Each first takes the
 * operation lock, so pending samples, states and counters belong to one operation at a time. The
 * first 256 output samples of a clip are dropped, and flush feeds enough extra silence to make up
 * for them. A failure once work has begun clears the clip.
 */
#include "nimbrel/Enhancement/Clarivane/ClarivaneStream.hpp"

#include "platform/Foundation/Cancellation.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using orvanta::platform::CancellationError;
using orvanta::platform::throwIfStopped;

namespace {

ClarivaneError clarivaneLoadError(std::string message) {
    return ClarivaneError(ClarivaneError::ModelLoadingFailed{std::move(message)});
}

ClarivaneError clarivaneProcessingError(std::string message) {
    return ClarivaneError(ClarivaneError::ModelProcessingFailed{std::move(message)});
}

// Returns exactly count values: a shorter array leaves zeros at the end, a longer one is cut. Only
// contiguous float32 data can be copied directly; other types and layouts are read and converted
// element by element.
std::vector<float> clarivaneFloats(const ml::MLMultiArray& array, int count) {
    std::vector<float> out(static_cast<std::size_t>(count), 0.0f);
    const auto n = std::min<std::int64_t>(count, array.count());
    if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::copy_n(array.data<float>(), n, out.begin());
    } else {
        for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return out;
}

// Writes without a bounds check, so the block must be as long as the array. That holds because the
// constructor matches the input shape to samplesPerCall and the block loops slice to the same
// length.
void copyIntoInput(const ml::MLMultiArray& input, std::span<const float> block) {
    float* data = input.data<float>();
    std::copy(block.begin(), block.end(), data);
}

}  // namespace

// Holds the operation lock for one public operation.
class ClarivaneStream::OperationGuard {
public:
    // If acquiring throws, the destructor does not run, so a lock that was never taken is not
    // released.
    OperationGuard(ClarivaneStream& stream, const std::stop_token& stop) : stream_(stream) { stream_.acquireOperation(stop); }
    ~OperationGuard() { stream_.releaseOperation(); }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

private:
    ClarivaneStream& stream_;
};

ClarivaneStream::ClarivaneStream(ml::MLModel model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto& description = model_.modelDescription();
    const auto& inputs = description.inputDescriptionsByName;
    const auto mic = inputs.find("mic");
    const auto ref = inputs.find("ref");
    if (mic == inputs.end() || ref == inputs.end() || !mic->second.multiArrayConstraint || !ref->second.multiArrayConstraint)
        throw clarivaneLoadError("model lacks 'mic'/'ref' inputs");
    const auto& micShape = mic->second.multiArrayConstraint->shape;
    // Multiplies the dimensions in 64 bits; a shape of 1 x 256 gives 256. The reference must then
    // have the same shape, not merely the same count.
    const auto n = std::accumulate(micShape.begin(), micShape.end(), std::int64_t{1}, std::multiplies<>());
    if (n != samplesPerCall || ref->second.multiArrayConstraint->shape != micShape)
        throw clarivaneLoadError("model consumes " + std::to_string(n) + " samples per call, expected " +
                                 std::to_string(samplesPerCall));
    micInput_.emplace(micShape, ml::MLMultiArrayDataType::float32);
    refInput_.emplace(ref->second.multiArrayConstraint->shape, ml::MLMultiArrayDataType::float32);

    for (const auto& [name, feature] : inputs) {
        if (!name.starts_with("in_") || !feature.multiArrayConstraint) continue;
        // Cuts the three characters of "in_", so an input "in_x" is paired with the output "out_x"
        // and stored as state "x".
        const auto state = name.substr(3);
        if (!description.outputDescriptionsByName.contains("out_" + state))
            throw clarivaneLoadError("state '" + state + "' has no matching output");
        stateNames_.push_back(state);
        stateShapes_[state] = feature.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw clarivaneLoadError("model exposes no in_*/out_* state tensors");
    // Gives the states a fixed order, whatever order the model lists its inputs in.
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates();
}

std::map<std::string, ml::MLMultiArray> ClarivaneStream::zeroStates() const {
    std::map<std::string, ml::MLMultiArray> zero;
    for (const auto& name : stateNames_)
        if (const auto shape = stateShapes_.find(name); shape != stateShapes_.end())
            zero.emplace(name, ml::MLMultiArray(shape->second, ml::MLMultiArrayDataType::float32));
    return zero;
}

// Takes the operation lock, a flag held for a whole operation while lockMutex_ guards only the
// bookkeeping. Waiters queue by number and are served in order of arrival. Throws
// CancellationError, without holding the lock, when stopped before or during the wait.
void ClarivaneStream::acquireOperation(const std::stop_token& stop) {
    throwIfStopped(stop);
    std::unique_lock lock(lockMutex_);
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    const auto id = ++nextWaiter_;
    operationWaiters_.push_back(id);
    // Returns the predicate's last value with the mutex held: true means the lock was handed to
    // this waiter, even if a stop came as well.
    const bool handed = lockChanged_.wait(lock, stop, [&] { return handedTo_ == id; });
    if (handed) {
        handedTo_.reset();
        return;
    }
    // Cancelled while waiting: leave the queue, unless the lock was handed
    // over in the meantime (then it is ours, and the caller's own check
    // after taking it reports the cancellation).
    if (handedTo_ == id) {
        handedTo_.reset();
        return;
    }
    // A number left in the queue would later be handed the lock with nobody to take it, and the
    // stream would stay blocked.
    std::erase(operationWaiters_, id);
    throw CancellationError();
}

void ClarivaneStream::releaseOperation() {
    {
        std::lock_guard lock(lockMutex_);
        if (operationWaiters_.empty()) {
            operationInProgress_ = false;
            return;
        }
        // operationInProgress_ stays true during the handover, so a newcomer cannot slip in before
        // the chosen waiter wakes.
        handedTo_ = operationWaiters_.front();
        operationWaiters_.pop_front();
    }
    // All waiters share one condition and only the one whose number matches may go on; waking a
    // single one could pick the wrong thread.
    lockChanged_.notify_all();
}

std::vector<float> ClarivaneStream::enhance(std::span<const float> mic, std::span<const float> reference, std::stop_token stop) {
    if (mic.size() != reference.size())
        throw ClarivaneError(ClarivaneError::LengthMismatch{static_cast<std::int64_t>(mic.size()), static_cast<std::int64_t>(reference.size())});
    // The length check, the wait and this first stop check lie outside the try, so a call refused
    // there leaves the clip as it was. Later failures may leave states half replaced or blocks run
    // but not trimmed, hence the clearing.
    OperationGuard guard(*this, stop);
    throwIfStopped(stop);
    try {
        return enhanceExclusive(mic, reference, stop);
    } catch (...) {
        clearClip();
        throw;
    }
}

std::vector<float> ClarivaneStream::flush(std::stop_token stop) {
    OperationGuard guard(*this, stop);
    throwIfStopped(stop);
    try {
        return flushExclusive(stop);
    } catch (...) {
        clearClip();
        throw;
    }
}

void ClarivaneStream::reset(std::stop_token stop) {
    OperationGuard guard(*this, stop);
    throwIfStopped(stop);
    clearClip();
}

// Runs every whole block and keeps the remainder for the next call. With blocks of 256, a first
// piece of 600 samples makes two calls, keeps 88 samples pending and returns 512 - 256 = 256.
std::vector<float> ClarivaneStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                     const std::stop_token& stop) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> collected;
    std::size_t offset = 0;
    while (pendingMic_.size() - offset >= block) {
        auto out = runCall(std::span(pendingMic_).subspan(offset, block), std::span(pendingRef_).subspan(offset, block), stop);
        collected.insert(collected.end(), out.begin(), out.end());
        offset += block;
    }
    // Trimmed once after the loop, which saves shifting the queue per block and keeps the spans
    // handed to runCall valid.
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
    return emit(std::move(collected));
}

std::vector<float> ClarivaneStream::flushExclusive(const std::stop_token& stop) {
    // The samples still owed for this clip. Output trails input by the dropped 256, so this is
    // zero only when nothing was taken in since the last clear.
    const auto remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        clearClip();
        return {};
    }
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    const auto pending = pendingMic_.size();
    // Adds 256 samples to push out the delayed output, then rounds up to whole blocks. After the
    // 600 samples above, 88 are pending: (88 + 256 + 255) / 256 * 256 = 512, so two more calls
    // run.
    const auto target = (pending + 256 + block - 1) / block * block;
    pendingMic_.resize(target, 0.0f);
    pendingRef_.resize(target, 0.0f);
    std::vector<float> collected;
    for (std::size_t offset = 0; offset < target; offset += block) {
        auto out = runCall(std::span(pendingMic_).subspan(offset, block), std::span(pendingRef_).subspan(offset, block), stop);
        collected.insert(collected.end(), out.begin(), out.end());
    }
    auto emitted = emit(std::move(collected));
    // Cuts the output caused by padding. In the example 344 of the 512 samples are owed, and 256 +
    // 344 gives back the 600 taken in.
    emitted.resize(static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(emitted.size()))));
    clearClip();
    return emitted;
}

std::vector<float> ClarivaneStream::runCall(std::span<const float> mic, std::span<const float> reference,
                                            const std::stop_token& stop) {
    throwIfStopped(stop);
    // clearClip leaves the states empty, so the first block of the next clip rebuilds them here.
    if (states_.empty()) states_ = zeroStates();
    copyIntoInput(*micInput_, mic);
    copyIntoInput(*refInput_, reference);
    ml::MLDictionaryFeatureProvider prediction;
    try {
        ml::MLDictionaryFeatureProvider input;
        input.set("mic", ml::MLFeatureValue(*micInput_));
        input.set("ref", ml::MLFeatureValue(*refInput_));
        for (const auto& name : stateNames_) input.set("in_" + name, ml::MLFeatureValue(states_.at(name)));
        prediction = model_.prediction(input);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // A failure that coincides with a stop request is reported as cancellation, not as a
        // processing error.
        throwIfStopped(stop);
        throw clarivaneProcessingError(error.what());
    }
    // A prediction that finishes after a stop request is discarded before it touches the states.
    throwIfStopped(stop);
    for (const auto& name : stateNames_) {
        auto value = prediction.featureValue("out_" + name);
        auto array = value ? value->multiArrayValue() : std::nullopt;
        if (!array) throw clarivaneProcessingError("missing state output '" + name + "'");
        // Each output state becomes the input of the next block, which is why blocks must run in
        // order.
        states_.insert_or_assign(name, *array);
    }
    const auto enhanced = prediction.featureValue("enhanced");
    const auto array = enhanced ? enhanced->multiArrayValue() : std::nullopt;
    if (!array) throw clarivaneProcessingError("missing 'enhanced' output");
    return clarivaneFloats(*array, samplesPerCall_);
}

// Removes what is left of the clip's leading 256 samples: a first block of 256 yields nothing, one
// of 4096 yields 3840. samplesOut_ counts only what remains, so flush still sees the dropped
// samples as owed.
std::vector<float> ClarivaneStream::emit(std::vector<float> block) {
    if (leadingSamplesToDrop_ > 0) {
        const auto drop = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), leadingSamplesToDrop_);
        block.erase(block.begin(), block.begin() + drop);
        leadingSamplesToDrop_ -= drop;
    }
    samplesOut_ += static_cast<std::int64_t>(block.size());
    return block;
}

// Returns to the start of a clip. Callers must hold the operation lock; the input arrays can stay,
// since every call overwrites them.
void ClarivaneStream::clearClip() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    // Rearms the drop, because the next clip starts with the same delay.
    leadingSamplesToDrop_ = 256;
}

}  // namespace nimbrel
