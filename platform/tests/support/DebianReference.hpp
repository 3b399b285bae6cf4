#pragma once

// The Debian Reference (packages debian-reference-<language>) as real prose
// for tests and benchmarks: the text of each paragraph of its HTML pages in
// one language, in the order of the pages. Header only: the text
// normalisation library's tests use it too.

#include "platform/Foundation/Utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testing {

// The text of an HTML fragment: tags dropped, the common entities decoded,
// runs of white space folded into one blank, trimmed.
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
                        const int digit = d >= '0' && d <= '9'   ? d - '0'
                                          : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                          : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                        : -1;
                        if (digit < 0 || code > 0x10FFFF) {
                            code = 0xFFFD;
                            break;
                        }
                        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
                    }
                    platform::appendUtf8(value, code == 0 ? U'\uFFFD' : static_cast<char32_t>(code));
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
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (blank) {
            if (!folded.empty() && folded.back() != ' ') folded += ' ';
        } else {
            folded += c;
        }
    }
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

// The text of every <p> element of the pages "*.<language>.html" under
// /usr/share/debian-reference ("en", "fr", "zh-cn", ...), pages in name order;
// empty when the package is not installed.
inline std::vector<std::string> debianReferenceParagraphs(std::string_view language) {
    namespace fs = std::filesystem;
    const std::string suffix = "." + std::string(language) + ".html";
    std::vector<fs::path> pages;
    std::error_code error;
    for (fs::directory_iterator it("/usr/share/debian-reference", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name.ends_with(suffix)) pages.push_back(it->path());
    }
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> paragraphs;
    for (const auto& page : pages) {
        std::ifstream in(page, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string html = buffer.str();
        for (std::size_t at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at)) {
            const auto end = html.find("</p>", at);
            if (end == std::string::npos) break;
            paragraphs.push_back(htmlText(std::string_view(html).substr(at + 3, end - at - 3)));
            at = end;
        }
    }
    return paragraphs;
}

}  // namespace orvanta::testing
