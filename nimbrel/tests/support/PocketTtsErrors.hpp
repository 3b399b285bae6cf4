#pragma once

// Reading PocketTTSError cases in tests: the comparison is against the
// case's reason, and anything else comes back as a text that fails it.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"

namespace nimbrel::testsupport {

// The reason of case `Case` (the name for modelNotFound); another case gives
// its description.
template <class Case = PocketTTSError::ProcessingFailed>
std::string pocketReason(const PocketTTSError& e) {
    if (const auto* c = std::get_if<Case>(&e.kind())) {
        if constexpr (std::is_same_v<Case, PocketTTSError::ModelNotFound>)
            return c->name;
        else
            return c->reason;
    }
    return "other case: " + std::string(e.what());
}

// The reason of the case `Case` that `run` throws; "<no error>" when it returns.
template <class Case = PocketTTSError::ProcessingFailed, class Run>
std::string pocketFailure(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const PocketTTSError& e) {
        return pocketReason<Case>(e);
    }
    return "<no error>";
}

}  // namespace nimbrel::testsupport
