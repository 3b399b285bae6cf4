#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The components of an absolute or relative URL reference, split after the
// generic URL syntax. Parsing is strict: text with spaces, controls, non-ASCII
// characters, backslashes, bad percent escapes, several "@" in the authority,
// or a host with characters outside letters, digits and "-._~" is refused, so
// no two readers of the same text can disagree about its host.
struct UrlParts {
    std::optional<std::string> scheme;    // as written (compare lowercased)
    std::optional<std::string> user;      // present whenever the authority holds "@"
    std::optional<std::string> password;  // present when the user part holds ":"
    std::optional<std::string> host;      // present with an authority ("//"); may be empty; no brackets
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<UrlParts> parse(std::string_view text);
};

}  // namespace orvanta
