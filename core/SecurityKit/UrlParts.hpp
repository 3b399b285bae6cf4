#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // One item of the query, decoded; an item without "=" has no value.
    struct QueryItem {
        std::string name;
        std::optional<std::string> value;
        bool operator==(const QueryItem&) const = default;
    };
    // The query's items split at "&" and the first "=" of each, in order.
    // "+" stays a plus sign. Items that do not decode to UTF-8 are left out.
    std::vector<QueryItem> queryItems() const;

    // Percent escapes decoded; nothing when an escape is incomplete or the
    // result is not valid UTF-8.
    static std::optional<std::string> percentDecoded(std::string_view text);
    // Every byte but ASCII letters, digits, "-._~" and those of `alsoKept`
    // written as "%" and two upper-case hexadecimal digits.
    static std::string percentEncoded(std::string_view text, std::string_view alsoKept = {});
};

}  // namespace orvanta
