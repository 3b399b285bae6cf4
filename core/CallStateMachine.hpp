#pragma once

#include "core/CallHeuristics.hpp"

namespace orvanta {

// Debounces the stream of call evidence into a stable in-call flag: a call
// starts after `startAfter` positive polls in a row and ends after `stopAfter`
// negative ones. The kind of positive evidence may change without resetting
// the run.
class CallStateMachine {
public:
    CallStateMachine(int startAfter, int stopAfter) : startAfter(startAfter), stopAfter(stopAfter) {}

    // Takes one poll's evidence; true when it changed inCall().
    bool feed(const CallEvidence& evidence) noexcept;

    bool inCall() const noexcept { return inCall_; }

    int startAfter = 2;
    int stopAfter = 5;

private:
    bool inCall_ = false;
    int pos_ = 0;
    int neg_ = 0;
};

}  // namespace orvanta
