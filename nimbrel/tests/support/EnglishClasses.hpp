#pragma once

// Everyday English kinds read by both English normalisers, class by class.
// The words a listener expects are written by the test's own rules (digits
// one by one, cardinals without "and", a year in two halves) and compared in
// lower case with marks as pauses; every form read otherwise must be listed
// by reason, every listed form must still read otherwise, each class keeps a
// floor, and every word the Orbenne normaliser writes must be in its lexicon.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::testing::englishClasses {

// ---- The listener's words, from the rules of English numbers.

inline const std::array<const char*, 20> kOnes{"zero",    "one",     "two",       "three",    "four",     "five",    "six",
                                        "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                                        "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
inline const std::array<const char*, 10> kTens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

inline std::string cardinal(long long n) {
    if (n < 20) return kOnes[static_cast<std::size_t>(n)];
    if (n < 100) return std::string(kTens[static_cast<std::size_t>(n / 10)]) + (n % 10 ? std::string(" ") + kOnes[static_cast<std::size_t>(n % 10)] : "");
    if (n < 1000) return cardinal(n / 100) + " hundred" + (n % 100 ? " " + cardinal(n % 100) : "");
    if (n < 1000000) return cardinal(n / 1000) + " thousand" + (n % 1000 ? " " + cardinal(n % 1000) : "");
    return cardinal(n / 1000000) + " million" + (n % 1000000 ? " " + cardinal(n % 1000000) : "");
}

// The last word turned ordinal: one → first, twelve → twelfth, twenty → twentieth.
inline std::string ordinal(long long n) {
    std::string words = cardinal(n);
    const std::size_t space = words.rfind(' ');
    const std::string head = space == std::string::npos ? "" : words.substr(0, space + 1);
    std::string last = space == std::string::npos ? words : words.substr(space + 1);
    static const std::map<std::string, std::string> irregular{{"one", "first"},  {"two", "second"}, {"three", "third"},
                                                              {"five", "fifth"}, {"eight", "eighth"}, {"nine", "ninth"},
                                                              {"twelve", "twelfth"}};
    if (const auto it = irregular.find(last); it != irregular.end()) return head + it->second;
    if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ieth";
    return head + last + "th";
}

// A year in two halves: nineteen ninety, nineteen oh five, nineteen hundred,
// two thousand, two thousand seven, twenty ten.
inline std::string year(int y) {
    if (y == 2000 || (y > 2000 && y < 2010)) return cardinal(y);
    const int hi = y / 100, lo = y % 100;
    if (lo == 0) return cardinal(hi) + " hundred";
    if (lo < 10) return cardinal(hi) + " oh " + cardinal(lo);
    return cardinal(hi) + " " + cardinal(lo);
}

// Each digit by its name, zeros as "zero", as the dial-in prompts say them.
inline std::string digits(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c < '0' || c > '9') continue;
        if (!out.empty()) out += ' ';
        out += kOnes[static_cast<std::size_t>(c - '0')];
    }
    return out;
}

// Capitals said letter by letter.
inline std::string letters(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!std::isalpha(static_cast<unsigned char>(c))) continue;
        if (!out.empty()) out += ' ';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}


// A day or month as dates write it, padded to two digits.
inline std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The letters an ordinal is written with after its digits (1st, 12th, 22nd).
inline std::string ordinalSuffix(int n) {
    if (n % 100 >= 11 && n % 100 <= 13) return "th";
    switch (n % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

inline const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};


// ---- Comparison: words in lower case, marks as pauses.

// A run of two to six capitals left in the words is spelled by both voices,
// so it counts as its letters ("INV": i n v).
inline std::string comparable(const std::string& text) {
    std::string spaced;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i;
        while (j < text.size() && std::isupper(static_cast<unsigned char>(text[j]))) ++j;
        const bool alone = (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) &&
                           (j == text.size() || !std::isalnum(static_cast<unsigned char>(text[j])));
        if (j - i >= 2 && j - i <= 6 && alone) {
            spaced += " " + letters(text.substr(i, j - i)) + " ";
            i = j;
        } else {
            spaced += text[i];
            ++i;
        }
    }
    std::string folded;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(spaced[i])));
        const bool apostrophe = c == '\'' && i > 0 && i + 1 < spaced.size() && std::isalpha(static_cast<unsigned char>(spaced[i - 1])) &&
                                std::isalpha(static_cast<unsigned char>(spaced[i + 1]));
        folded += (std::isalnum(static_cast<unsigned char>(c)) || apostrophe || static_cast<unsigned char>(c) >= 0x80) ? c : ' ';
    }
    std::istringstream stream(folded);
    std::string out;
    for (std::string word; stream >> word;) out += (out.empty() ? "" : " ") + word;
    return out;
}

// "{a|b}" in the listener's words accepts either; "{a|}" makes a word optional.
inline void expand(const std::string& reading, std::vector<std::string>& out) {
    const std::size_t close = reading.find('}');
    const std::size_t open = close == std::string::npos ? std::string::npos : reading.rfind('{', close);
    if (open == std::string::npos) {
        out.push_back(comparable(reading));
        return;
    }
    const std::string choices = reading.substr(open + 1, close - open - 1);
    for (std::size_t start = 0;;) {
        const std::size_t bar = choices.find('|', start);
        expand(reading.substr(0, open) + choices.substr(start, bar == std::string::npos ? std::string::npos : bar - start) +
                   reading.substr(close + 1),
               out);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

// A full stop that ends no sentence must not be left before a lower-case
// word (the voice would fall and pause), and the one ending the text stays.
// A sentence that opens with a number is said opening in lower case, so
// those the text has are allowed.
inline std::size_t stopsBeforeLowerCase(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1)) {
        const std::size_t next = text.find_first_not_of(' ', at + 1);
        count += next != std::string::npos && (std::islower(static_cast<unsigned char>(text[next])) || std::isdigit(static_cast<unsigned char>(text[next])));
    }
    return count;
}

inline bool stopsRight(const std::string& written, const std::string& out) {
    if (stopsBeforeLowerCase(out) > stopsBeforeLowerCase(written)) return false;
    const std::size_t lastWritten = written.find_last_not_of(' ');
    const std::size_t lastOut = out.find_last_not_of(' ');
    if (lastWritten != std::string::npos && written[lastWritten] == '.') return lastOut != std::string::npos && out[lastOut] == '.';
    return true;
}

struct Case {
    std::string kind;
    std::string written;
    std::string said;  // with {a|b} choices
};

enum class Why { bothHeard, oursLeft };

struct Known {
    Why why;
    std::string note;
    std::string heardAs;  // bothHeard: our other reading's words, checked
    std::string only;     // the one normaliser it holds for; empty: both
};


struct Normaliser {
    const char* name;
    std::string (*read)(std::string_view);
};

inline std::string shared(std::string_view text) { return nimbrel::EnglishTextNormalizer::normalizeForFrontend(text); }
inline std::string orbenne(std::string_view text) { return nimbrel::OrbenneEnglishNormalizer::normalize(text); }

// The words of `out` Orbenne's G2P would spell letter by letter though they
// are not the written text's own (a name, a run of capitals kept).
inline std::vector<std::string> unlisted(const std::string& written, const std::string& out) {
    const auto& g2p = nimbrel::testsupport::cmuOrbenneG2p();
    std::set<std::string> own;
    {
        std::istringstream stream(comparable(written));
        for (std::string word; stream >> word;) own.insert(word);
    }
    std::vector<std::string> missing;
    std::istringstream stream(comparable(out));
    for (std::string word; stream >> word;) {
        if (word.size() < 2 || own.contains(word) || word.find_first_of("0123456789") != std::string::npos) continue;
        if (g2p.lookup(word) == nullptr && g2p.oovPron(word) == g2p.spellLetters(word)) missing.push_back(word);
    }
    return missing;
}


// Every case read by both normalisers; `known` holds the forms read otherwise
// with their reason, `floors` the agreement each class keeps (Orbenne's own,
// where they differ, in `orbenneFloors`).
inline void expectClasses(const std::vector<Case>& all, const std::map<std::string, Known>& known,
                          const std::map<std::string, std::size_t>& floors,
                          const std::map<std::string, std::size_t>* orbenneFloors = nullptr) {
    const Normaliser normalisers[] = {{"shared", shared}, {"orbenne", orbenne}};
    for (const Normaliser& normaliser : normalisers) {
        std::map<std::string, std::pair<std::size_t, std::size_t>> perKind;  // agreeing, all
        std::vector<std::string> kinds;
        std::set<std::string> apart;
        std::set<std::string> missingWords;
        for (const Case& c : all) {
            if (!perKind.contains(c.kind)) kinds.push_back(c.kind);
            auto& [agreeing, count] = perKind[c.kind];
            ++count;
            const std::string out = normaliser.read(c.written);
            // Every word written for the voice is one Orbenne's lexicon has;
            // the shared normaliser's words are counted against it too.
            const auto missing = unlisted(c.written, out);
            auto& [listed, listedCount] = perKind["in Orbenne's lexicon"];
            ++listedCount;
            listed += missing.empty();
            if (std::string(normaliser.name) == "orbenne") {
                for (const auto& word : missing) missingWords.insert(word + " (" + c.written + ")");
            }
            std::vector<std::string> readings;
            expand(c.said, readings);
            bool right = false;
            for (const auto& r : readings) right = right || r == comparable(out);
            const bool stops = stopsRight(c.written, out);
            if (right && stops) {
                ++agreeing;
                continue;
            }
            apart.insert(c.written);
            auto it = known.find(c.written);
            if (it != known.end() && !it->second.only.empty() && it->second.only != normaliser.name) it = known.end();
            if (it == known.end()) {
                ADD_FAILURE() << normaliser.name << " [" << c.kind << "] \"" << c.written << "\"\n  ours     " << out
                              << "\n  listener " << c.said << (stops ? "" : "\n  (a full stop misplaced)");
            } else if (it->second.why == Why::bothHeard) {
                EXPECT_EQ(comparable(out), comparable(it->second.heardAs)) << normaliser.name << ": \"" << c.written << "\" is listed as said so";
            }
        }
        std::map<Why, std::size_t> byReason;
        std::map<std::string, std::size_t> byNote;
        for (const auto& [written, entry] : known) {
            if (!entry.only.empty() && entry.only != normaliser.name) continue;
            EXPECT_TRUE(apart.contains(written)) << normaliser.name << ": \"" << written << "\" was listed (" << entry.note << ") but reads right now";
            ++byReason[entry.why];
            ++byNote[entry.note];
        }
        for (const auto& word : missingWords) ADD_FAILURE() << "orbenne writes a word its lexicon lacks: " << word;
        kinds.push_back("in Orbenne's lexicon");
        for (const std::string& kind : kinds) {
            const auto [agreeing, count] = perKind[kind];
            std::printf("%s %-24s %3zu of %3zu as a listener expects\n", normaliser.name, kind.c_str(), agreeing, count);
            const auto& kept = orbenneFloors && std::string(normaliser.name) == "orbenne" ? *orbenneFloors : floors;
            if (const auto f = kept.find(kind); f != kept.end()) {
                EXPECT_GE(agreeing, f->second) << normaliser.name << " " << kind;
            } else {
                ADD_FAILURE() << normaliser.name << ": no floor for " << kind;
            }
        }
        std::printf("%s listed apart: %zu both readings heard, %zu ours left\n", normaliser.name, byReason[Why::bothHeard], byReason[Why::oursLeft]);
        for (const auto& [note, count] : byNote) std::printf("%s   %zu: %s\n", normaliser.name, count, note.c_str());
    }
}

}  // namespace nimbrel::testing::englishClasses
