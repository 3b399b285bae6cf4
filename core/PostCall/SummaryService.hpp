#pragma once

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/LLM/LLMBackend.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "platform/Errors/TypedError.hpp"

namespace orvanta {

class CostTracker;

struct SummaryErrorCases {
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };
    using Case = std::variant<Unreadable>;
};

// The model answered, but no usable summary could be read from its answer.
class SummaryError : public platform::TypedError<SummaryError, SummaryErrorCases> {
public:
    explicit SummaryError(Case c = Unreadable{}) : TypedError(std::move(c)) {}
    // "Le résumé n'a pas pu être lu (réponse du modèle inattendue)"
    static std::string describe(const Case& c);

    bool operator==(const SummaryError& other) const noexcept { return kind() == other.kind(); }
};

// Turns the transcript of a finished call into a CallSummary through the
// language model. No state: every function may run on any thread, and several
// summaries may be made at once.
namespace SummaryService {

// The fewest lines and the shortest call worth summarising.
inline constexpr int minimumLines = 4;
inline constexpr double minimumDuration = 45;  // seconds

// True for at least 4 lines and at least 45 seconds (NaN does not qualify).
bool shouldSummarize(const std::vector<CallLine>& lines, double duration);

// The summary request: a fixed French system prompt stating the JSON answer
// expected, then the user's profile and notes (when not blank) and the
// time-stamped transcript, each in its own tag. Outside text is made safe for
// the tags; a transcript over 200000 characters keeps its first and last
// 100000. 1800 output tokens.
LLMRequest buildRequest(const std::vector<CallLine>& lines, std::string_view notes, std::string_view userProfile,
                        std::string_view model);

// The summary in the model's reply: the text from the first "{" to the last
// "}", read field by field (a bad field keeps its empty value). Nothing when
// there is no such object, it is not valid JSON, or it has none of a
// headline, summary points, action items or a next step.
std::optional<CallSummary> parse(std::string_view reply);

// The whole road: builds the request, streams it through `backend`, counts its
// usage in `cost` (when given) before reading the reply, and returns the
// parsed summary. Throws what the backend throws (LLMError, cancellation,
// transport errors; nothing is counted then) or SummaryError when the reply
// holds no usable summary.
CallSummary summarize(const std::vector<CallLine>& lines, std::string_view notes, std::string_view userProfile,
                      std::string_view model, LLMBackend& backend, CostTracker* cost, std::stop_token stop = {});

}  // namespace SummaryService

}  // namespace orvanta
