#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "nimbrel/ASR/Shared/CommitReason.hpp"

namespace nimbrel {

// One state of the punctuation commit layer, as reported after each change.
struct CommitLayerUpdate {
    // Everything committed so far; only grows until a reset.
    std::string committedText;
    // The uncommitted tail that the next partial text replaces.
    std::string ghostText;
    // committedText followed directly by ghostText.
    std::string totalText;
    // The commit this update reports; none when nothing was committed.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp{};

    bool operator==(const CommitLayerUpdate&) const = default;
};

}  // namespace nimbrel
