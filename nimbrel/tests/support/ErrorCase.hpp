#pragma once

// Reading the case of a typed error in tests.

#include <gtest/gtest.h>

#include <utility>
#include <variant>

namespace nimbrel::testsupport {

// The case `Case` of the `Error` that `run` throws; a failure (and a default
// case) when it throws another case or returns.
template <class Error, class Case, class Run>
Case caughtCase(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const Error& e) {
        if (const auto* found = std::get_if<Case>(&e.kind())) return *found;
        ADD_FAILURE() << "another case: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace nimbrel::testsupport
