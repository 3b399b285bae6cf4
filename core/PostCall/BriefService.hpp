#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/LLMRequest.hpp"
#include "core/PostCall/Brief.hpp"
#include "core/PostCall/CallRecord.hpp"

namespace orvanta {

// The work around the model call that writes a pre-meeting brief: which past
// calls concern the meeting, the French request, reading the answer, and how
// far away the meeting is. No state; every function may run on any thread.
// The model call itself is the caller's.
namespace BriefService {

// First labels of consumer mail domains, never taken for a company name.
const std::set<std::string, std::less<>>& genericDomains();

// The search words that stand for the meeting: its title, then per attendee
// the name, the e-mail's local part (dots as spaces) and, unless generic, the
// first label of its domain (hyphens as spaces).
std::string keywords(const UpcomingMeeting& meeting);

// The calls the brief should rest on, at most `limit`: calls whose contact
// e-mail is an attendee's (newest first), then search hits scoring 3 or more.
std::vector<CallRecord> relatedCalls(const UpcomingMeeting& meeting, const std::vector<CallRecord>& calls,
                                     std::size_t limit);

// The model request. Every outside text placed between tags (titles, the
// history, the user's notes, context and profile) has its angle brackets
// turned into ‹ and › so it cannot close or open a tag.
LLMRequest buildRequest(const UpcomingMeeting& meeting, const std::vector<CallRecord>& calls, std::string_view notes,
                        std::string_view userContext, std::string_view userProfile, std::string_view model);

// The brief in the model's answer (the first "{" through the last "}"), with
// `basedOn` set to the titles of `basedOn` and `generatedAt` to now; nothing
// when the answer holds no JSON object with a headline, status or questions.
std::optional<MeetingBrief> parse(std::string_view answer, const std::vector<CallRecord>& basedOn);

// "dans 12 min", "maintenant", "commencé il y a 3 min", "dans 2 h".
std::string relativeLabel(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);

// The fixed instructions of the request.
extern const std::string_view prompt;

}  // namespace BriefService

}  // namespace orvanta
