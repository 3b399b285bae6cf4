#pragma once

// Real sentences in the seven languages of the grammar normaliser, for the
// output check of textnorm_tn_fst and its benchmark. English, French,
// Spanish, German, Japanese and Chinese: the paragraphs of the Debian
// Reference's pages in that language (markup stripped, entities decoded,
// white space folded, cut at sentence ends). Hindi: the Hindi message
// catalogues installed under /usr/share/locale/hi, one line a sentence, then
// the English sentences that hold a digit (numbers, dates and money are what
// the grammars read). Empty where nothing is installed.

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

inline void appendCodePoint(std::string& out, std::uint32_t c) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Tags dropped, common entities decoded, white space folded, trimmed.
inline std::string htmlText(std::string_view html) {
    std::string decoded;
    for (std::size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            const auto close = html.find('>', i);
            if (close == std::string_view::npos) break;
            i = close;
            decoded += ' ';
            continue;
        }
        if (c == '&') {
            const auto semi = html.find(';', i);
            if (semi != std::string_view::npos && semi - i <= 10) {
                const std::string_view name = html.substr(i + 1, semi - i - 1);
                std::string value;
                if (name == "amp") value = "&";
                else if (name == "lt") value = "<";
                else if (name == "gt") value = ">";
                else if (name == "quot") value = "\"";
                else if (name == "apos") value = "'";
                else if (name == "nbsp") value = " ";
                else if (name.size() > 1 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    std::uint32_t code = 0;
                    for (char d : name.substr(hex ? 2 : 1)) {
                        const int digit = d >= '0' && d <= '9'                ? d - '0'
                                          : hex && d >= 'a' && d <= 'f'       ? d - 'a' + 10
                                          : hex && d >= 'A' && d <= 'F'       ? d - 'A' + 10
                                                                              : -1;
                        if (digit < 0 || code > 0x10FFFF) {
                            code = 0xFFFD;
                            break;
                        }
                        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
                    }
                    appendCodePoint(value, code);
                }
                if (!value.empty()) {
                    decoded += value;
                    i = semi;
                    continue;
                }
            }
        }
        decoded += c;
    }
    std::string folded;
    for (char c : decoded) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!folded.empty() && folded.back() != ' ') folded += ' ';
        } else {
            folded += c;
        }
    }
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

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
    const std::string suffix = "." + std::string(page_code) + ".html";
    for (const auto& page : sortedFiles("/usr/share/debian-reference", suffix)) {
        const std::string html = readFile(page);
        for (std::size_t at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at)) {
            const auto end = html.find("</p>", at);
            if (end == std::string::npos) break;
            for (auto& sentence : sentencesOf(htmlText(std::string_view(html).substr(at + 3, end - at - 3)))) {
                if (sentence.size() < 4) continue;
                sentences.push_back(std::move(sentence));
                if (sentences.size() >= limit) return sentences;
            }
            at = end;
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
