#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/Models.hpp"

namespace orvanta {

// Reads a streamed suggestion reply ("ANSWER: …", "INSIGHT: …", "RECALL: …"
// or "NONE") as it arrives. The state is derived from the whole buffer each
// time, so it never depends on how the reply was cut into fragments.
struct SuggestionStreamParser {
    // The reply is a suggestion of this kind; `text` is what to show now (may be empty).
    struct Text {
        SuggestionKind kind = SuggestionKind::answer;
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // Too little has arrived to tell.
    struct Undecided {
        bool operator==(const Undecided&) const = default;
    };
    // The model declined to suggest anything.
    struct None {
        bool operator==(const None&) const = default;
    };
    using State = std::variant<Text, Undecided, None>;

    // Every fragment received so far, concatenated.
    std::string buffer;

    State append(std::string_view fragment);
    State state() const;
};

}  // namespace orvanta
