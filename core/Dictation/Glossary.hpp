#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One glossary entry: a form as speech recognition writes it and the
// spelling the user wants instead.
struct GlossaryPair {
    std::string heard;
    std::string written;
    bool operator==(const GlossaryPair&) const = default;
};

// The user's vocabulary fixes. Order matters: pairs are applied one after
// the other, each on the result of the previous ones; duplicates are kept.
namespace Glossary {

// Product names and acronyms every user needs (twelve pairs).
const std::vector<GlossaryPair>& builtIn();

// Whether `written` is the written form of a built-in pair: the
// application's own text rather than the user's (which may name clients).
bool isBuiltInSpelling(std::string_view written);

// The pairs of a glossary text: one per line, "heard = written" or a single
// term standing for itself (which then only fixes its letter case); lines
// starting with "#" are comments; a line with an empty side is ignored.
std::vector<GlossaryPair> parse(std::string_view text);

// builtIn() followed by parse(text).
std::vector<GlossaryPair> merged(std::string_view text);

// `to` with every heard form replaced by its written form: matched
// literally and case-insensitively (accents count), never inside a word or
// a number.
std::string apply(std::string_view to, const std::vector<GlossaryPair>& glossary);

}  // namespace Glossary
}  // namespace orvanta
