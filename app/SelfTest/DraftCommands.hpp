#pragma once

// `--reply-test`, `--advisory-test` and `--ask-test`: the drafting services
// on canned mails and calls. A failed request is printed and the test goes on
// with whatever text arrived, then ends in failure.

#include "app/SelfTest/TestCommands.hpp"

namespace orvanta::tools {

// The head of a received mail as the reply test shows it: its first 80
// characters and an ellipsis, line breaks kept.
std::string mailHead(std::string_view mail);

// Every failure is printed. 0 when every request answered; 1 without a key
// or when a request failed.
int runReplyTest(TestCommandEnvironment environment = {});
int runAdvisoryTest(TestCommandEnvironment environment = {});
int runAskTest(TestCommandEnvironment environment = {});

}  // namespace orvanta::tools
