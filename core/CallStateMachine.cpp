/*
 * Counts runs of equal verdicts: with thresholds 2 and 5, four negatives then a positive keep the
 * call on.
 */
#include "core/CallStateMachine.hpp"

namespace orvanta {

bool CallStateMachine::feed(const CallEvidence& evidence) noexcept {
    if (isCall(evidence)) {
        pos_ += 1;
        neg_ = 0;
    } else {
        neg_ += 1;
        pos_ = 0;
    }
    if (!inCall_ && pos_ >= startAfter) {
        inCall_ = true;
        return true;
    }
    if (inCall_ && neg_ >= stopAfter) {
        inCall_ = false;
        return true;
    }
    return false;
}

}  // namespace orvanta
