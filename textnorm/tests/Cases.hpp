#pragma once

// Table-driven checks for class modules: each row is an input and the
// expected rewrite, or nothing when the class must decline.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::testing {

struct Case {
    std::string input;
    std::optional<std::string> expected;
};

template <typename Parse>
void expectCases(Parse parse, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.input), c.expected) << "input: \"" << c.input << "\"";
    }
}

}  // namespace textnorm::testing
