#pragma once

#include <string>
#include <variant>

namespace nimbrel {

// Why the punctuation commit layer moved text from the ghost into the committed text.
namespace commitReason {
// A punctuation mark arrived; `mark` is that one character (a grapheme cluster, UTF-8).
struct Punctuation {
    std::string mark;
    bool operator==(const Punctuation&) const = default;
};
struct DebounceTimeout {
    bool operator==(const DebounceTimeout&) const = default;
};
struct ManualCommit {
    bool operator==(const ManualCommit&) const = default;
};
struct EndOfUtterance {
    bool operator==(const EndOfUtterance&) const = default;
};
}  // namespace commitReason

using CommitReason = std::variant<commitReason::Punctuation, commitReason::DebounceTimeout,
                                  commitReason::ManualCommit, commitReason::EndOfUtterance>;

}  // namespace nimbrel
