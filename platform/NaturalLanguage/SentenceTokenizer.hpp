#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// Splits text into sentences with the Unicode sentence rules (ICU), tuned for
// the French and English a call produces:
// - no break after common titles and abbreviations ("M.", "Mme.", "Dr.",
//   "Mr.", "cf."…), so "M. Dupont est là." stays one sentence;
// - a closing quotation mark or bracket that French typography sets after a
//   space ("« Bonjour ! » Puis…") stays with the sentence it closes.
class SentenceTokenizer {
public:
    // `locale` is an ICU locale id; its own abbreviation list is used when
    // ICU has one, plus the built-in French and English titles.
    explicit SentenceTokenizer(std::string_view locale = "fr_FR");
    ~SentenceTokenizer();
    SentenceTokenizer(const SentenceTokenizer&) = delete;
    SentenceTokenizer& operator=(const SentenceTokenizer&) = delete;

    // The sentences of `utf8` in order, as byte ranges of the input (each with
    // its trailing white space, as the rules cut them). Thread-safe.
    std::vector<std::string_view> split(std::string_view utf8) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform
