/*
 * Rewrites text so that it can be pasted without control characters, with stricter handling for
 * terminals. isTerminal looks up the target application, and its answer is meant for the
 * forTerminal argument of sanitize, which decodes and filters one scalar at a time.
 */
#include "core/SecurityKit/PasteSafety.hpp"

#include "core/SecurityKit/Utf8.hpp"

namespace orvanta {

const std::set<std::string, std::less<>>& PasteSafety::terminalBundleIDs() {
    static const std::set<std::string, std::less<>> ids = {
        "com.apple.Terminal",   "com.googlecode.iterm2",  "dev.warp.Warp-Stable", "dev.warp.Warp",
        "net.kovidgoyal.kitty", "com.mitchellh.ghostty",  "org.alacritty",        "io.alacritty",
        "com.github.wez.wezterm", "co.zeit.hyper",        "com.panic.Prompt3",
    };
    return ids;
}

// An unknown application counts as not being a terminal.
bool PasteSafety::isTerminal(std::optional<std::string_view> bundleID) {
    if (!bundleID) return false;
    return terminalBundleIDs().contains(*bundleID);
}

namespace {

bool isBreak(char32_t c) { return c == 0x0A || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isDropped(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PasteSafety::sanitize(std::string_view text, bool forTerminal) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Utf8::next(text, pos);
        // Tabs and breaks are tested before isDropped, whose ranges also cover them.
        if (c == 0x09) {
            out.push_back(forTerminal ? ' ' : '\t');
        } else if (isBreak(c) || (c == 0x0D && forTerminal)) {
            // For a terminal, a break adds no space after an existing one: "a\r\n\nb" becomes "a
            // b". Elsewhere the CR is dropped and the LF alone makes the break.
            if (!forTerminal)
                out.push_back('\n');
            else if (out.empty() || out.back() != ' ')
                out.push_back(' ');
        } else if (c == 0x0D || isDropped(c)) {
            continue;
        } else {
            Utf8::append(out, c);
        }
    }
    return out;
}

}  // namespace orvanta
