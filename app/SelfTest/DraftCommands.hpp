#pragma once

// `--reply-test`, `--advisory-test` and `--ask-test`: the drafting services
// on canned mails and calls. A failed request is printed and the test goes on
// with whatever text arrived.

#include "app/SelfTest/TestCommands.hpp"

namespace orvanta::tools {

// The head of a received mail as the reply test shows it: its first 80
// characters and an ellipsis, line breaks kept.
std::string mailHead(std::string_view mail);

// All give 0; every failure is printed.
int runReplyTest(TestCommandEnvironment environment = {});
int runAdvisoryTest(TestCommandEnvironment environment = {});
int runAskTest(TestCommandEnvironment environment = {});

}  // namespace orvanta::tools
