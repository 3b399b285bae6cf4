/*
 * Swaps fixed spoken phrases for their written forms. parse walks one table in order: an entry for
 * the whole text returns at once, while the others are replaced one after another in a working
 * copy by replace_first. spoken_phrases hands out the same table's phrases, so the two cannot
 * drift apart.
 */
#include "itn/en/whitelist.hpp"

#include <array>
#include <iterator>

#include "text.hpp"

namespace textnorm::itn::en::whitelist {

namespace {

// `spoken` has to be lower case, since it is compared with lower-cased text. With `whole_span`
// set, the phrase must be the entire trimmed text.
struct Replacement {
    std::string_view spoken;
    std::string_view written;
    bool whole_span;
};

constexpr Replacement REPLACEMENTS[] = {
    {"l g a eleven fifty", "LGA 1150", false},
    {"p c i e x eight", "PCIe x8", true},
    {"s and p five hundred", "S&P 500", false},
    {"seven eleven", "7-eleven", false},
    {"cat five e", "CAT5e", true},
    {"c u d n n", "cuDNN", true},
    {"r t x", "RTX", true},
    {"for example", "e.g.", false},
    {"doctor", "dr.", false},
    {"misses", "mrs.", false},
    {"mister", "mr.", false},
    {"saint", "st.", false},
};

// Replaces the first case-insensitive occurrence of `phrase` in `working`.
// The match is found in the lower-cased text and mapped back to whole
// characters of the working text, whose length may differ.
void replace_first(std::string& working, std::string_view phrase, std::string_view written) {
    // Lower-cased afresh on each call, because earlier replacements have shifted the offsets in
    // `working`.
    const text::Lowered lowered = text::lower_with_origin(working);
    std::size_t at = lowered.lower.find(phrase);
    // A hit counts only when both of its ends pass at_boundary. The search resumes one byte
    // further on, so overlapping hits are not missed.
    while (at != std::string::npos &&
           !(lowered.at_boundary(at) && lowered.at_boundary(at + phrase.size()))) {
        at = lowered.lower.find(phrase, at + 1);
    }
    if (at == std::string::npos) return;
    const std::size_t begin = lowered.source_offset(at);
    const std::size_t end = lowered.source_offset(at + phrase.size());
    std::string replacement(written);
    // decode moves `pos` forward, so it works on a copy and `begin` stays usable. A leading
    // capital carries over: "Doctor Smith" becomes "Dr. Smith".
    std::size_t pos = begin;
    if (text::is_uppercase(text::decode(working, pos)) && !replacement.empty()) {
        replacement[0] = text::ascii_upper(replacement[0]);
    }
    working.replace(begin, end - begin, replacement);
}

}  // namespace

std::span<const std::string_view> spoken_phrases() {
    // Static, so the returned span stays valid after the call.
    static constexpr auto PHRASES = [] {
        std::array<std::string_view, std::size(REPLACEMENTS)> phrases{};
        for (std::size_t i = 0; i < phrases.size(); ++i) phrases[i] = REPLACEMENTS[i].spoken;
        return phrases;
    }();
    return PHRASES;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::to_lower(span);
    const std::string_view trimmed_lower = text::trim(lower);
    std::string working(span);
    bool applied = false;
    for (const Replacement& r : REPLACEMENTS) {
        if (r.whole_span) {
            if (trimmed_lower == r.spoken) return std::string(r.written);
            continue;
        }
        // Looks at the original text, while the replacement goes into `working`. Each phrase is
        // replaced once: "doctor doctor" becomes "dr. doctor".
        if (!text::contains(lower, r.spoken)) continue;
        applied = true;
        replace_first(working, r.spoken, r.written);
    }
    if (!applied) return std::nullopt;
    return working;
}

}  // namespace textnorm::itn::en::whitelist
