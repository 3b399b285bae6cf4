#pragma once

#include "nimbrel/Enhancement/Clarivane/ClarivaneConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace nimbrel {

// Enhances a microphone signal that arrives in pieces of any size against a
// reference delivered in pieces of the same sizes: fixed blocks go to the
// model with its recurrent state tensors carried from block to block, the
// model's 256-sample output lag is hidden, and flush() delivers the tail, so
// one signal gives back as many samples as it took. Operations block and
// run one at a time, strictly in arrival order; a caller whose stop token
// fires gets platform::CancellationError (while waiting, the stream is left
// alone; once inside, the signal is cleared).
class ClarivaneStream {
public:
    // Checks the model's interface ("mic", "ref" of `samplesPerCall`
    // elements, "in_<name>"/"out_<name>" state pairs, "enhanced"); throws
    // ClarivaneError modelLoadingFailed when it does not fit.
    ClarivaneStream(orvanta::platform::ml::MLModel model, int samplesPerCall);
    ClarivaneStream(const ClarivaneStream&) = delete;
    ClarivaneStream& operator=(const ClarivaneStream&) = delete;

    int samplesPerCall() const noexcept { return samplesPerCall_; }
    int stateCount() const noexcept { return static_cast<int>(stateNames_.size()); }

    // The enhanced samples available now (possibly none). Pieces of unequal
    // length throw lengthMismatch and change nothing.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {});
    // The rest of the signal; afterwards the stream is fresh.
    std::vector<float> flush(std::stop_token stop = {});
    // Discards the signal.
    void reset(std::stop_token stop = {});

private:
    class OperationGuard;

    void acquireOperation(const std::stop_token& stop);
    void releaseOperation();
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference, const std::stop_token& stop);
    std::vector<float> flushExclusive(const std::stop_token& stop);
    std::vector<float> runCall(std::span<const float> mic, std::span<const float> reference, const std::stop_token& stop);
    std::vector<float> emit(std::vector<float> block);
    void clearClip();
    std::map<std::string, orvanta::platform::ml::MLMultiArray> zeroStates() const;

    orvanta::platform::ml::MLModel model_;
    int samplesPerCall_;
    std::optional<orvanta::platform::ml::MLMultiArray> micInput_;
    std::optional<orvanta::platform::ml::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;

    // Touched only by the operation holding the lock.
    std::map<std::string, orvanta::platform::ml::MLMultiArray> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = 256;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    // The operation lock: first in, first out, handed over directly.
    std::mutex lockMutex_;
    std::condition_variable_any lockChanged_;
    bool operationInProgress_ = false;
    std::deque<std::uint64_t> operationWaiters_;
    std::optional<std::uint64_t> handedTo_;
    std::uint64_t nextWaiter_ = 0;
};

}  // namespace nimbrel
