/*
 * Builds a list of text documents from whatever documentation is installed on the machine.
 * sources() walks the folders, reads each file through the gzip reader, strips manual markup, cuts
 * the joined text into pieces and drops the unusable ones; mixedDocuments() then deals the pieces
 * out source by source. File lists are sorted, so the same installed files give the same documents
 * in the same order. Missing folders and unreadable files raise no error: they only make the
 * result smaller, possibly empty.
 */
#pragma once

// Real prose for the tokenizer benchmarks, assembled at start from the
// documentation Debian installs: the Debian Reference in every installed
// language (debian-reference-* packages), translated manual pages (troff
// markup stripped), English overview manuals and the plain-text files under
// /usr/share/doc. Sources take turns document by document, so that any prefix
// mixes languages and scripts. Only well-formed UTF-8 in NFC is kept, so
// that a tokenizer with an NFC normaliser and one without see the same text.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Utilities/Unicode.hpp"

namespace bench_prose {

namespace fs = std::filesystem;

// A file's bytes, gunzipped when compressed (zlib reads plain files as they are).
inline std::string readMaybeGz(const fs::path& path, std::size_t limit = 4u << 20) {
    // A file that cannot be opened gives an empty string, and a read error keeps what came before
    // it. The limit counts unpacked bytes and is tested before each read, so the result can pass
    // it by less than one buffer. A cut inside a UTF-8 character is harmless here: usable() later
    // rejects the document that holds the broken character.
    std::string out;
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return out;
    }
    char buffer[1 << 16];
    int n = 0;
    while (out.size() < limit && (n = gzread(file, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    gzclose(file);
    return out;
}

// keep is a plain function pointer, so only lambdas without captures fit.
inline std::vector<fs::path> filesUnder(const fs::path& root, bool (*keep)(const fs::path&)) {
    std::vector<fs::path> out;
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return out;
    }
    // The error_code forms keep the walk from throwing on a folder it cannot read; an error ends
    // the walk with the files found so far.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error) {
            break;
        }
        // is_regular_file follows links, hence the separate symlink test: a page linked under a
        // second name would otherwise be read twice.
        if (it->is_regular_file(error) && !it->is_symlink(error) && keep(it->path())) {
            out.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting makes the texts repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// The running text of a manual page: requests dropped, the words of the
// font and heading macros kept, inline escapes resolved or dropped.
inline std::string troffText(std::string_view page) {
    static const std::map<std::string, std::string, std::less<>> glyphs = {
        {"em", "\u2014"}, {"en", "\u2013"}, {"aq", "'"},      {"dq", "\""},      {"lq", "\u201C"},
        {"rq", "\u201D"}, {"oq", "\u2018"}, {"cq", "\u2019"}, {"bu", "\u2022"}, {"co", "\u00A9"},
        {"hy", "-"},      {"mi", "-"},      {"ti", "~"},      {"ha", "^"},      {"rs", "\\"}};
    // Throughout, i stands on the last character consumed and the loop's ++i moves past it. For
    // "\fBname\fR", the escape at 0 leaves i on the B at 2, so copying resumes at "n" and the
    // result is "name".
    const auto inlineText = [&](std::string_view line) {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                out += line[i];
                continue;
            }
            const char e = line[++i];
            // Moves i to the end of the name as a side effect: onto the "m" of "(em", onto the "]"
            // of "[em]", or onto the single character of the short form.
            const auto bracketed = [&](std::size_t from) {  // (xx or [name]; returns the name
                if (from >= line.size()) {
                    return std::string();
                }
                if (line[from] == '(') {
                    i = std::min(line.size() - 1, from + 2);
                    return std::string(line.substr(from + 1, 2));
                }
                if (line[from] == '[') {
                    const std::size_t close = line.find(']', from);
                    i = close == std::string_view::npos ? line.size() - 1 : close;
                    return std::string(line.substr(from + 1, i - from - 1));
                }
                i = from;
                return std::string(1, line[from]);
            };
            switch (e) {
                case '"': return out;  // a comment to the end of the line
                case '-': out += '-'; break;
                case 'e': out += '\\'; break;
                case ' ': case '~': case '0': out += ' '; break;
                case '&': case '|': case '^': case 'c': case '%': case ':': break;
                // Called only to step over the name; font changes, strings and registers leave no
                // text.
                case 'f': case '*': case 'n': bracketed(i + 1); break;
                // Skips a size change with its sign and digits: "\s-2text\s0" becomes "text".
                case 's':
                    if (i + 1 < line.size() && (line[i + 1] == '+' || line[i + 1] == '-')) {
                        ++i;
                    }
                    while (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
                        ++i;
                    }
                    break;
                // Here the bracket is e itself, so the name is read from i and not from i + 1. A
                // glyph missing from the table is dropped.
                case '(': case '[': {
                    const auto found = glyphs.find(bracketed(i));
                    if (found != glyphs.end()) {
                        out += found->second;
                    }
                    break;
                }
                default: out += e; break;
            }
        }
        return out;
    };
    std::string out;
    bool skipping = false;  // inside a macro definition or an ignored block
    std::size_t start = 0;
    while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string_view::npos) {
            end = page.size();
        }
        const std::string_view line = page.substr(start, end - start);
        start = end + 1;
        // Everything up to and including a line that begins with ".." is dropped, so macro bodies
        // do not end up in the prose.
        if (skipping) {
            skipping = line.rfind("..", 0) != 0;
            continue;
        }
        if (line.empty() || (line[0] != '.' && line[0] != '\'')) {
            out += inlineText(line);
            out += '\n';
            continue;
        }
        std::size_t k = 1;
        while (k < line.size() && line[k] == ' ') {
            ++k;
        }
        const std::size_t nameEnd = std::min(line.find(' ', k), line.size());
        const std::string_view name = line.substr(k, nameEnd - k);
        if (name == "de" || name == "ig" || name == "am") {
            skipping = true;
            continue;
        }
        static const std::vector<std::string_view> breaks = {"PP", "LP", "P", "SH", "SS", "TP", "IP", "sp", "Sh", "Pp"};
        // The text before has already ended its line, so this extra newline makes a blank line,
        // which is where documents() prefers to cut.
        if (std::find(breaks.begin(), breaks.end(), name) != breaks.end()) {
            out += '\n';
        }
        // The two lists differ in how arguments are joined: ".B ls -l" gives "ls -l", while ".BR
        // ls (1)" gives "ls(1)". A macro in neither list adds no words, at most the blank line
        // above.
        static const std::vector<std::string_view> spaced = {"SH", "SS", "B", "I", "SM", "SB", "IP", "Sh", "Nm", "Nd"};
        static const std::vector<std::string_view> alternating = {"BR", "BI", "IB", "IR", "RB", "RI"};
        const bool isSpaced = std::find(spaced.begin(), spaced.end(), name) != spaced.end();
        const bool isAlternating = std::find(alternating.begin(), alternating.end(), name) != alternating.end();
        if (!isSpaced && !isAlternating) {
            continue;
        }
        std::string words;
        std::size_t p = nameEnd;
        while (p < line.size()) {
            while (p < line.size() && line[p] == ' ') {
                ++p;
            }
            if (p >= line.size()) {
                break;
            }
            std::size_t q = p;
            std::string_view word;
            // A quoted argument stays one word, spaces included. Without a closing quote it runs
            // to the end of the line, and q then lies past the end, which stops the loop.
            if (line[p] == '"') {
                q = line.find('"', p + 1);
                if (q == std::string_view::npos) {
                    q = line.size();
                }
                word = line.substr(p + 1, q - p - 1);
                ++q;
            } else {
                q = std::min(line.find(' ', p), line.size());
                word = line.substr(p, q - p);
            }
            if (!words.empty() && isSpaced) {
                words += ' ';
            }
            words += word;
            // In ".IP \(bu 4" the 4 is an indent, not text.
            if (name == "IP") {
                break;  // the tag only
            }
            p = q;
        }
        // Escapes are resolved only after the arguments are split, so a quote or space produced by
        // an escape cannot split a word.
        out += inlineText(words);
        out += '\n';
    }
    return out;
}

// Cuts a text into documents of about `size` bytes, at blank lines (else at
// line ends).
inline std::vector<std::string> documents(std::string_view text, std::size_t size = 4000) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t cut = text.size();
        if (text.size() - start > size) {
            cut = text.find("\n\n", start + size);
            if (cut == std::string_view::npos || cut - start > 4 * size) {
                cut = text.find('\n', start + size);
            }
            cut = cut == std::string_view::npos ? text.size() : cut + 1;
        }
        out.emplace_back(text.substr(start, cut - start));
        start = cut;
    }
    return out;
}

// Validity is tested before normalisation, so only well-formed text is normalised. Text that NFC
// would change, such as "e" plus a combining accent, is rejected whole, not converted.
inline bool usable(std::string_view text) {
    return !text.empty() && text.find('\0') == std::string_view::npos && text.find("<|") == std::string_view::npos &&
           pellomar::unicode::isValidUtf8(text) &&
           pellomar::unicode::normalized(text, pellomar::unicode::NormalizationForm::nfc) == text;
}

// sources() leaves out any source without documents; mixedDocuments() uses the position in the
// list as the round number.
struct Source {
    std::string name;
    std::vector<std::string> documents;
};

inline std::vector<Source> sources() {
    std::vector<Source> out;
    const auto add = [&](std::string name, const std::string& text) {
        Source source{std::move(name), {}};
        for (auto& d : documents(text)) {
            if (usable(d)) {
                source.documents.push_back(std::move(d));
            }
        }
        if (!source.documents.empty()) {
            out.push_back(std::move(source));
        }
    };
    for (const auto& path : filesUnder("/usr/share/debian-reference", [](const fs::path& p) {
             return p.filename().string().rfind("debian-reference.", 0) == 0 &&
                    p.filename().string().find(".txt") != std::string::npos;
         })) {
        add("reference " + path.filename().string(), readMaybeGz(path));
    }
    // Translated manuals, one source per language; English overview manuals.
    std::error_code error;
    std::vector<fs::path> manuals;
    for (fs::directory_iterator it("/usr/share/man", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Names starting with "man", such as man1, are the untranslated sections; what remains are
        // folders like "fr".
        if (it->is_directory() && name.rfind("man", 0) != 0) {
            manuals.push_back(it->path());
        }
    }
    std::sort(manuals.begin(), manuals.end());
    // Added after the sort, so the English manuals follow the translated ones.
    manuals.push_back("/usr/share/man/man7");
    for (const auto& folder : manuals) {
        std::string text;
        for (const auto& path : filesUnder(folder, [](const fs::path&) { return true; })) {
            const std::string page = readMaybeGz(path, 1u << 20);
            // Such a page only includes another file and has no prose of its own.
            if (page.rfind(".so ", 0) != 0) {
                text += troffText(page);
                text += "\n\n";
            }
        }
        add("manuals " + folder.filename().string(), text);
    }
    std::string docs;
    for (const auto& path : filesUnder("/usr/share/doc", [](const fs::path& p) {
             const std::string name = p.filename().string();
             const bool prose = name.rfind("README", 0) == 0 || name.rfind("NEWS", 0) == 0 ||
                                name.find(".txt") != std::string::npos || name.find(".md") != std::string::npos;
             return prose && name.find("changelog") == std::string::npos;
         })) {
        // The cap of 256 KiB per file keeps one huge text from filling this source, which gets a
        // single turn per round like the others.
        docs += readMaybeGz(path, 256u << 10);
        docs += "\n\n";
    }
    add("doc files", docs);
    return out;
}

// Documents of every source in turn, up to `bytes` in all.
inline std::vector<std::string> mixedDocuments(const std::vector<Source>& all, std::size_t bytes) {
    std::vector<std::string> out;
    std::size_t total = 0;
    for (std::size_t round = 0; total < bytes; ++round) {
        bool any = false;
        for (const auto& source : all) {
            // The size is checked before a document is added, and documents go in whole: for
            // 10,000 bytes and pieces of 4000, three are taken, 12,000 in all. Sources that have
            // run out are passed over.
            if (round < source.documents.size() && total < bytes) {
                out.push_back(source.documents[round]);
                total += out.back().size();
                any = true;
            }
        }
        // A round that adds nothing means every source is used up; without this exit, a request
        // larger than the available text would loop forever.
        if (!any) {
            break;
        }
    }
    return out;
}

}  // namespace bench_prose
