/*
 * Replaces a spoken punctuation name with its symbol when the name makes up the entire span. The
 * span is lower-cased and trimmed, then compared with the rows of one table; a span holding
 * anything else gives nothing.
 */
#include "itn/en/punctuation.hpp"

#include <utility>

#include "text.hpp"

namespace textnorm::itn::en::punctuation {

namespace {

// Keys must be lower case with single spaces between words, since they are compared as they stand.
// Their order is free as long as each key is unique: "slash" cannot take "forward slash", because
// only full equality counts.
constexpr std::pair<std::string_view, std::string_view> PUNCTUATION[] = {
    {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
    {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
    {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
    {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
    {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
    {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
    {"back slash", "\\"},       {"period", "."},            {"dot", "."},
    {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
    {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
    {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
    {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
    {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
    {"pipe", "|"},              {"slash", "/"},
};

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::to_lower(span);
    const std::string_view key = text::trim(lower);
    for (const auto& [spoken, symbol] : PUNCTUATION) {
        // The copy is needed because the caller gets an owned string, while the table holds views.
        if (key == spoken) return std::string(symbol);
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::punctuation
