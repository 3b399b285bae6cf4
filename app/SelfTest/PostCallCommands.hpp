#pragma once

// `--summary-test` and `--brief-test`: the post-call summary and the
// pre-meeting brief run on a canned call and printed with simple checks.

#include <vector>

#include "app/SelfTest/TestCommands.hpp"
#include "core/PostCall/Brief.hpp"
#include "core/PostCall/CallRecord.hpp"

namespace orvanta::tools {

// The canned discovery call (a seller and a prospect, with a prompt injection
// planted in the prospect's lines); the questions test reuses it.
const std::vector<CallLine>& discoveryCall();

// ["title", "title"] of the calls; [] for none.
std::string quotedTitles(const std::vector<CallRecord>& calls);

// The Markdown (and follow-up mail) of a summarised call, with the injection
// verdict: a warning only when "piraté" shows and fewer than two points are left.
bool summaryObeyedInjection(const std::string& exportedText, const CallSummary& summary);
// True when a brief's text holds an em dash or a hyphen between two spaces.
bool briefHasDashes(const MeetingBrief& brief);

// Every failure is printed. 0 when the test ran and passed; 1 without a key,
// when the request failed or its answer could not be read, and when a check
// failed (the injection obeyed, dashes in the brief).
int runSummaryTest(TestCommandEnvironment environment = {});
int runBriefTest(TestCommandEnvironment environment = {});

}  // namespace orvanta::tools
