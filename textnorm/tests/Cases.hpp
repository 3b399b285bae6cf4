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
    std::string_view input;
    std::optional<std::string_view> expected;
};

template <typename Parse>
void expectCases(Parse parse, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::optional<std::string> got = parse(c.input);
        if (c.expected) {
            EXPECT_EQ(got, std::optional<std::string>(std::string(*c.expected))) << "input: \"" << c.input << "\"";
        } else {
            EXPECT_EQ(got, std::nullopt) << "input: \"" << c.input << "\"";
        }
    }
}

}  // namespace textnorm::testing
