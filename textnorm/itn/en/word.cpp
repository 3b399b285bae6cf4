/*
 * Rewrites two whole-text shapes: single letters followed by a number, and a number followed by
 * one punctuation mark. The letter shape is tried first, and anything else gives nullopt.
 */
#include "itn/en/word.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::word {

std::optional<std::string> parse(std::string_view span) {
    const std::vector<std::string_view> words = text::split_white_space(span);
    if (words.size() >= 2) {
        bool letters = true;
        // Each word but the last must be one ASCII letter: "a b twelve" becomes "ab12".
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            letters = letters && words[i].size() == 1 && text::is_ascii_alpha(words[i][0]);
        }
        if (letters) {
            if (const auto number = cardinal::words_to_number(words.back())) {
                // A number too large for 64 bits is not joined to the letters.
                if (const auto narrow = text::to_i64(*number)) {
                    std::string out;
                    for (std::size_t i = 0; i + 1 < words.size(); ++i) out += words[i];
                    return out + std::to_string(*narrow);
                }
            }
        }
    }
    // The size test leaves a lone mark alone, as no number would remain.
    if (span.size() > 1 && text::is_ascii_punct(span.back())) {
        if (auto number = cardinal::parse_with_reading(span.substr(0, span.size() - 1), cardinal::words_to_number)) {
            return *number + span.back();
        }
    }
    return std::nullopt;
}

}  // namespace textnorm::itn::en::word
