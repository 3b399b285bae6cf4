#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvanta {

// Cleans text before dictation pastes it into another application.
struct PasteSafety {
    // Applications whose paste runs as typed input, one line at a time.
    static const std::set<std::string, std::less<>>& terminalBundleIDs();

    static bool isTerminal(std::optional<std::string_view> bundleID);

    // Drops control characters and bidirectional marks; for a terminal the
    // result is always a single line (breaks and tabs become spaces, a run of
    // breaks one space).
    static std::string sanitize(std::string_view text, bool forTerminal);
};

}  // namespace orvanta
