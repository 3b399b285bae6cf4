#pragma once

// Real sentences in the seven languages of the grammar normaliser, for the
// output check of textnorm_tn_fst and its benchmark. English, French,
// Spanish, German, Japanese and Chinese: the paragraphs of the Debian
// Reference's pages in that language (markup stripped, entities decoded,
// white space folded, cut at sentence ends). Hindi: the Hindi message
// catalogues installed under /usr/share/locale/hi, one line a sentence, then
// the English sentences that hold a digit (numbers, dates and money are what
// the grammars read). Empty where nothing is installed.

#include "platform/tests/support/DebianReference.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::testing {

inline constexpr std::string_view CORPUS_LANGUAGES[] = {"en", "zh", "ja", "fr", "es", "de", "hi"};
inline constexpr std::size_t CORPUS_LIMIT = 4000;

namespace corpus_detail {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

using orvanta::testing::htmlText;

// Cut after ".", "!" or "?" followed by a blank and a capital letter, and
// after the wide full stops.
inline std::vector<std::string> sentencesOf(const std::string& paragraph) {
    static constexpr std::string_view WIDE[] = {"\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F"};
    std::vector<std::string> out;
    std::size_t start = 0;
    auto cut = [&](std::size_t end, std::size_t next) {
        std::size_t from = start;
        while (from < end && paragraph[from] == ' ') ++from;
        if (end > from) out.push_back(paragraph.substr(from, end - from));
        start = next;
    };
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
        const char c = paragraph[i];
        if ((c == '.' || c == '!' || c == '?') && i + 2 < paragraph.size() && paragraph[i + 1] == ' ' &&
            paragraph[i + 2] >= 'A' && paragraph[i + 2] <= 'Z') {
            cut(i + 1, i + 2);
            continue;
        }
        for (std::string_view stop : WIDE) {
            if (paragraph.compare(i, stop.size(), stop) == 0) {
                cut(i + stop.size(), i + stop.size());
                i += stop.size() - 1;
                break;
            }
        }
    }
    if (start < paragraph.size()) cut(paragraph.size(), paragraph.size());
    return out;
}

inline std::vector<std::filesystem::path> sortedFiles(const std::filesystem::path& folder, std::string_view suffix) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name.ends_with(suffix)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<std::string> referenceSentences(std::string_view page_code, std::size_t limit) {
    std::vector<std::string> sentences;
    for (const auto& paragraph : orvanta::testing::debianReferenceParagraphs(page_code)) {
        for (auto& sentence : sentencesOf(paragraph)) {
            if (sentence.size() < 4) continue;
            sentences.push_back(std::move(sentence));
            if (sentences.size() >= limit) return sentences;
        }
    }
    return sentences;
}

inline bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                            : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

inline std::uint32_t word32(const std::string& bytes, std::size_t at, bool swapped) {
    if (at + 4 > bytes.size()) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return swapped ? __builtin_bswap32(value) : value;
}

// The translated lines of the Hindi message catalogues that hold Devanagari.
inline std::vector<std::string> hindiCatalogueLines(std::size_t limit) {
    std::vector<std::string> lines;
    for (const auto& file : sortedFiles("/usr/share/locale/hi/LC_MESSAGES", ".mo")) {
        const std::string bytes = readFile(file);
        const std::uint32_t magic = word32(bytes, 0, false);
        if (magic != 0x950412de && magic != 0xde120495) continue;
        const bool swapped = magic == 0xde120495;
        const std::uint32_t count = word32(bytes, 8, swapped);
        const std::uint32_t table = word32(bytes, 16, swapped);
        for (std::uint32_t k = 1; k < count; ++k) {  // entry 0 is the catalogue's header
            const std::uint32_t length = word32(bytes, table + 8 * k, swapped);
            const std::uint32_t offset = word32(bytes, table + 8 * k + 4, swapped);
            if (static_cast<std::size_t>(offset) + length > bytes.size()) break;
            std::string text = bytes.substr(offset, length);
            std::replace(text.begin(), text.end(), '\0', '\n');
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                if (line.size() < 4 || line.size() > 400 || !validUtf8(line)) continue;
                if (line.find("\xE0\xA4") == std::string::npos && line.find("\xE0\xA5") == std::string::npos) continue;
                lines.push_back(std::move(line));
                if (lines.size() >= limit) return lines;
            }
        }
    }
    return lines;
}

}  // namespace corpus_detail

// Up to `limit` sentences of `language` ("en", "zh", "ja", "fr", "es", "de",
// "hi"), always the same ones for the same installed packages.
inline std::vector<std::string> debianSentences(std::string_view language, std::size_t limit = CORPUS_LIMIT) {
    using namespace corpus_detail;
    if (language == "hi") {
        std::vector<std::string> out = hindiCatalogueLines(limit * 3 / 4);
        for (auto& sentence : referenceSentences("en", SIZE_MAX)) {
            if (out.size() >= limit) break;
            if (std::any_of(sentence.begin(), sentence.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                out.push_back(std::move(sentence));
            }
        }
        return out;
    }
    return referenceSentences(language == "zh" ? "zh-cn" : language, limit);
}

}  // namespace textnorm::testing
