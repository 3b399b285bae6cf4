#pragma once

#include <chrono>
#include <vector>

#include "core/PostCall/CallRecord.hpp"

// A canned demonstration call, so that a new user can see what comes after a
// call without having held one: a short French sales conversation with Alice
// of Acme Logistique. It is marked as a sample, so the call store never keeps it.
namespace orvanta::SampleCall {

// The nine lines of the conversation, always the same.
const std::vector<CallLine>& lines();

// The demonstration record of a call of 130 seconds that has just ended at
// `now`, with a fresh id on every call.
CallRecord record(std::chrono::system_clock::time_point now);

}  // namespace orvanta::SampleCall
