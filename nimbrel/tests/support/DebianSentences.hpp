#pragma once

// Real sentences for the text front ends' tests and benchmarks: the
// paragraphs of the Debian Reference's HTML pages in one language (package
// debian-reference-<language>, English by default), markup stripped, entities
// decoded, white space folded, cut at sentence ends. Empty when the package is
// not installed.

#include "platform/tests/support/DebianReference.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::testing {

using orvanta::testing::htmlText;

// A paragraph cut after ".", "!" or "?" followed by a blank and a capital letter.
inline std::vector<std::string> sentencesOf(const std::string& paragraph) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 2 < paragraph.size(); ++i) {
        const char c = paragraph[i];
        if ((c == '.' || c == '!' || c == '?') && paragraph[i + 1] == ' ' && paragraph[i + 2] >= 'A' &&
            paragraph[i + 2] <= 'Z') {
            out.push_back(paragraph.substr(start, i + 1 - start));
            start = i + 2;
        }
    }
    if (start < paragraph.size()) out.push_back(paragraph.substr(start));
    return out;
}

// Up to `limit` sentences of at least four characters, in the order of the
// pages, from the pages of `language` ("en", "fr", "es", ...).
inline std::vector<std::string> debianReferenceSentences(std::size_t limit = SIZE_MAX, std::string_view language = "en") {
    std::vector<std::string> sentences;
    for (const auto& paragraph : orvanta::testing::debianReferenceParagraphs(language)) {
        for (auto& sentence : sentencesOf(paragraph)) {
            if (sentence.size() < 4) continue;
            sentences.push_back(std::move(sentence));
            if (sentences.size() >= limit) return sentences;
        }
    }
    return sentences;
}

}  // namespace nimbrel::testing
