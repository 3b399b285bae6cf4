#pragma once

// Reading the case of a typed error in tests.

#include <gtest/gtest.h>

#include <exception>
#include <string>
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

// The description of the `Error` that `run` throws: "other error: " and the
// description for any other exception, "nothing thrown" when it returns.
template <class Error, class Run>
std::string errorText(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "nothing thrown";
}

}  // namespace nimbrel::testsupport
