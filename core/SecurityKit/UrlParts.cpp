/*
 * Splits a URL reference into its components, and decodes or encodes percent escapes. Parsing cuts
 * the text from the outside in: scheme, fragment, query, authority, and what remains is the path.
 * Each piece is checked against its allowed characters and stored still encoded, so a delimiter
 * written as an escape can't shift a boundary. Decoding happens later, per query item or when a
 * caller asks, and must give valid UTF-8.
 */
#include "core/SecurityKit/UrlParts.hpp"

#include "core/SecurityKit/Utf8.hpp"

namespace orvanta {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

// Characters of a path segment, a query or a fragment, plus the separators
// each of them may hold; percent escapes must be complete.
bool validPart(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: for "%4" the test 0 + 2 >= 2 refuses it,
            // while "%41" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@') continue;
        if (extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool validUserInfo(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    }
    return true;
}

// Fills `out` as it goes, so after a false return it may be half written; parse then discards the
// whole result.
bool parseAuthority(std::string_view authority, UrlParts& out) {
    const auto at = authority.find('@');
    if (at != std::string_view::npos) {
        if (authority.find('@', at + 1) != std::string_view::npos) return false;
        std::string_view info = authority.substr(0, at);
        if (!validUserInfo(info)) return false;
        // The first colon separates the two: "a:b:c" gives user "a" and password "b:c".
        const auto colon = info.find(':');
        if (colon == std::string_view::npos) {
            out.user = std::string(info);
        } else {
            out.user = std::string(info.substr(0, colon));
            out.password = std::string(info.substr(colon + 1));
        }
        authority.remove_prefix(at + 1);
    }

    std::string_view rest;
    // An address in brackets has colons of its own, so the port is looked for only after the "]":
    // "[::1]:8080" gives host "::1" and rest ":8080".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view literal = authority.substr(1, close - 1);
        if (literal.empty()) return false;
        for (char c : literal)
            if (!isUnreserved(c) && c != ':' && c != '%') return false;
        if (literal.find(':') == std::string_view::npos) return false;
        out.host = std::string(literal);
        rest = authority.substr(close + 1);
    } else {
        // Escapes are not accepted in a host name. The remainder keeps its colon so that both host
        // forms share the port check below.
        const auto colon = authority.find(':');
        std::string_view name = authority.substr(0, colon);
        for (char c : name)
            if (!isUnreserved(c)) return false;
        out.host = std::string(name);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }

    if (!rest.empty()) {
        if (rest.front() != ':') return false;
        std::string_view digits = rest.substr(1);
        // Five digits at most keep the sum at 99999 or less, so the int can't overflow before the
        // range check.
        if (digits.size() > 5) return false;
        int port = 0;
        for (char c : digits) {
            if (!isDigit(c)) return false;
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return false;
        // A bare colon, as in "host:", is accepted and leaves the port unset.
        if (!digits.empty()) out.port = port;
    }
    return true;
}

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view text) {
    // Read as unsigned so that bytes of 0x80 and above compare as large values, not negative ones.
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;

    UrlParts out;
    std::string_view rest = text;

    // Scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
    std::size_t i = 0;
    // Without a colon straight after the run of scheme characters, nothing is consumed and the
    // text is treated as relative. "host:80/x" reads as scheme "host" and path "80/x".
    if (!rest.empty() && isAlpha(rest[0])) {
        i = 1;
        while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' ||
                                   rest[i] == '.'))
            ++i;
        if (i < rest.size() && rest[i] == ':') {
            out.scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }

    // The fragment goes first because it may contain "?": "a?b#c?d" has query "b" and fragment
    // "c?d".
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validPart(fragment, "/?")) return std::nullopt;
        out.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validPart(query, "/?")) return std::nullopt;
        out.query = std::string(query);
        rest = rest.substr(0, question);
    }

    // With the query already gone, a "/" or "@" inside it can't be mistaken for part of the
    // authority.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!parseAuthority(rest.substr(0, slash), out)) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }

    if (!validPart(rest, "/")) return std::nullopt;
    out.path = std::string(rest);
    return out;
}

std::optional<std::string> UrlParts::percentDecoded(std::string_view text) {
    auto hexValue = [](char c) {
        if (isDigit(c)) return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return c - 'a' + 10;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    // Checked on the whole result, since one character can span several escapes, as "%C3%A9" does
    // for "é".
    if (!Utf8::isValid(out)) return std::nullopt;
    return out;
}

std::string UrlParts::percentEncoded(std::string_view text, std::string_view alsoKept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c) || alsoKept.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        // char may be signed, and shifting a negative value would give a negative table index.
        // Byte 0xC3 gives 12 and 3, written "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

std::vector<UrlParts::QueryItem> UrlParts::queryItems() const {
    std::vector<QueryItem> items;
    if (!query || query->empty()) return items;
    std::string_view rest = *query;
    // Splitting precedes decoding, so "%26" or "%3D" inside an item stays data. Empty items are
    // kept: "a=1&&b" gives a with 1, an empty name without a value, and b without a value.
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const auto equals = item.find('=');
        auto name = percentDecoded(item.substr(0, equals));
        std::optional<std::string> value;
        bool decoded = name.has_value();
        if (equals != std::string_view::npos) {
            value = percentDecoded(item.substr(equals + 1));
            decoded = decoded && value.has_value();
        }
        // One undecodable half drops the whole item.
        if (decoded) items.push_back({std::move(*name), std::move(value)});
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

}  // namespace orvanta
