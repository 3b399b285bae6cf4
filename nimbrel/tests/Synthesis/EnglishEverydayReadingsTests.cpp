// Scores both English normalisers on a table of everyday sentences and how a
// careful person reads them. The score is reported, not asserted row by row:
// the table measures the readings, it is not a target to tune rules to.
// ORVANTA_READING_MISSES=1 lists the rows read wrong.
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace englishEverydayReadingsTests {

struct Row {
    std::string written;
    std::vector<std::string> readings;
};

// "\xHH" in a written text stands for that byte, so a table can hold text
// that is not UTF-8.
std::string unescapeBytes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "{a|b}" in a reading accepts either; "{a|}" makes a word optional. Nested
// groups expand from the innermost out.
void expandChoices(const std::string& reading, std::vector<std::string>& out) {
    const std::size_t close = reading.find('}');
    if (close == std::string::npos) {
        out.push_back(reading);
        return;
    }
    const std::size_t open = reading.rfind('{', close);
    if (open == std::string::npos) {
        out.push_back(reading);
        return;
    }
    const std::string choices = reading.substr(open + 1, close - open - 1);
    for (std::size_t start = 0;;) {
        const std::size_t bar = choices.find('|', start);
        expandChoices(reading.substr(0, open) + choices.substr(start, bar == std::string::npos ? std::string::npos : bar - start) +
                          reading.substr(close + 1),
                      out);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

std::vector<Row> loadRows(const std::string& table) {
    std::ifstream in(orvanta::testing::sourcePath("nimbrel/tests/Synthesis/data/" + table));
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Row row{unescapeBytes(line.substr(0, tab)), {}};
        // A third column, where a table has one, names the text's source.
        const std::size_t end = line.find('\t', tab + 1);
        const std::string readings = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
        for (std::size_t start = 0;;) {
            const std::size_t bar = readings.find(" || ", start);
            expandChoices(readings.substr(start, bar == std::string::npos ? std::string::npos : bar - start), row.readings);
            if (bar == std::string::npos) break;
            start = bar + 4;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A text a voice can say: no digits and no symbol it would have to guess at.
// A colon between words is a pause ("Trending now: rain"); one left in a
// time or an address comes with digits or a slash.
bool speakable(const std::string& text) {
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || std::string_view("$%/\\@#+=<>^*_|~").find(c) != std::string_view::npos) {
            return false;
        }
    }
    for (const std::string_view symbol : {"\xC2\xB0", "\xE2\x82\xAC", "\xC2\xA3"}) {  // ° € £
        if (text.find(symbol) != std::string::npos) return false;
    }
    return true;
}

// Lower case words; punctuation, hyphens and commas are pauses, not words,
// and "and" is optional in amounts ("one hundred and five", "five dollars and
// fifty cents").
// U+FFFD marks bytes that were not text: it is reported as unread and no
// voice says it, so it is a pause too. "hash tag" and "hashtag" sound alike.
std::string words(const std::string& input) {
    std::string text = input;
    for (std::size_t at; (at = text.find("\xEF\xBF\xBD")) != std::string::npos;) text.replace(at, 3, " ");
    // Typographic quotes, dashes and the ellipsis are punctuation too; a
    // right quote between letters is an apostrophe.
    for (const std::string_view mark : {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\xA6",
                                        "\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xAB", "\xC2\xBB"}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            const bool apostrophe = mark == "\xE2\x80\x99" && at > 0 && at + 3 < text.size() &&
                                    std::isalpha(static_cast<unsigned char>(text[at - 1])) &&
                                    std::isalpha(static_cast<unsigned char>(text[at + 3]));
            text.replace(at, mark.size(), apostrophe ? "'" : " ");
        }
    }
    std::string folded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool innerApostrophe = c == '\'' && i > 0 && i + 1 < text.size() &&
                                     std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
                                     std::isalpha(static_cast<unsigned char>(text[i + 1]));
        folded += (letter || innerApostrophe || static_cast<unsigned char>(c) >= 0x80) ? c : ' ';
    }
    std::istringstream stream(folded);
    std::string out;
    for (std::string word; stream >> word;) {
        if (word == "and") continue;
        if (word == "hashtag") word = "hash tag";
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Words the normaliser put into `text` that the Orbenne G2P would spell letter
// by letter ("missus" read m-i-s-s-u-s): neither listed nor a plural or
// possessive of a listed word. Names kept from the written text are not its
// doing.
std::vector<std::string> spelledWords(const std::string& written, const std::string& text) {
    const auto& g2p = nimbrel::testsupport::cmuOrbenneG2p();
    std::istringstream kept(words(written));
    const std::vector<std::string> writtenWords{std::istream_iterator<std::string>(kept), {}};
    std::vector<std::string> missing;
    std::istringstream stream(words(text));
    for (std::string word; stream >> word;) {
        if (word.find_first_of("0123456789") != std::string::npos) continue;
        if (std::find(writtenWords.begin(), writtenWords.end(), word) != writtenWords.end()) continue;
        if (g2p.lookup(word) == nullptr && g2p.oovPron(word) == g2p.spellLetters(word)) missing.push_back(word);
    }
    return missing;
}

int score(const std::vector<Row>& rows, const std::function<std::string(const std::string&)>& normalize,
          const char* name, bool inLexicon = false) {
    const bool listMisses = std::getenv("ORVANTA_READING_MISSES") != nullptr;
    int right = 0;
    for (const auto& row : rows) {
        const std::string out = normalize(row.written);
        bool ok = false;
        if (speakable(out)) {
            for (const auto& reading : row.readings) ok = ok || words(out) == words(reading);
        }
        // A full stop left before a word in lower case ends the sentence
        // early: the voice falls and pauses inside it ("junior. sang").
        for (std::size_t at = out.find(". "); ok && at != std::string::npos; at = out.find(". ", at + 1)) {
            const std::size_t next = out.find_first_not_of(' ', at + 1);
            if (next != std::string::npos && out[next] >= 'a' && out[next] <= 'z') {
                ok = false;
                if (listMisses) std::cout << name << " ends early: " << out << '\n';
            }
        }
        if (ok && inLexicon) {
            const auto missing = spelledWords(row.written, out);
            ok = missing.empty();
            if (!ok && listMisses) std::cout << name << " not in the lexicon: " << missing.front() << '\n';
        }
        right += ok;
        if (!ok && listMisses) std::cout << name << " miss: " << row.written << " -> " << out << '\n';
    }
    std::cout << name << ": " << right << " of " << rows.size() << " everyday sentences read right\n";
    return right;
}

// Both normalisers over one table; the floors sit just under today's scores so
// a rule that breaks readings people rely on is seen.
// With `inLexicon`, an Orbenne reading counts only when its lexicon holds every
// word of it.
void scoreBoth(const char* table, std::size_t minRows, int sharedFloor, int orbenneFloor, bool inLexicon = false) {
    const auto rows = loadRows(table);
    ASSERT_GE(rows.size(), minRows) << "the table did not load";
    const int shared = score(rows, [](const std::string& t) { return nimbrel::EnglishTextNormalizer::normalizeForFrontend(t); },
                             "shared");
    const int orbenne =
        score(rows, [](const std::string& t) { return nimbrel::OrbenneEnglishNormalizer::normalize(t); }, "orbenne",
              inLexicon);
    ::testing::Test::RecordProperty("shared", shared);
    ::testing::Test::RecordProperty("orbenne", orbenne);
    EXPECT_GE(shared, sharedFloor) << table;
    EXPECT_GE(orbenne, orbenneFloor) << table;
}

TEST(EnglishEverydayReadings, ScoresBothNormalizers) { scoreBoth("english_everyday_readings.tsv", 50, 64, 64); }

// Roman numerals, abbreviations, day-month-year dates and addresses.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnNamesTitlesAndAddresses) {
    scoreBoth("english_names_titles_readings.tsv", 40, 43, 47);
}

// Telephone numbers, numerals after names, short abbreviations, addresses and
// versions. The rules were worked on against the first table only; the second
// is kept apart and scored to see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnContactsNumeralsAndAbbreviations) {
    scoreBoth("english_contact_numeral_readings.tsv", 40, 44, 45);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutContactsNumeralsAndAbbreviations) {
    scoreBoth("english_contact_numeral_readings_heldout.tsv", 40, 42, 42);
}

// A wider mix of everyday kinds, written afresh. Rules were worked on against
// the first half only; the second is scored to see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnAMixOfEverydayKinds) {
    scoreBoth("english_mixed_readings_tune.tsv", 160, 159, 159, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnAHeldOutMixOfEverydayKinds) {
    scoreBoth("english_mixed_readings_heldout.tsv", 45, 45, 45, true);
}

// Text as typed in mail, chat, notes and forms. Rules were worked on against
// the first half only; the second is scored to see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnWorkdayText) {
    scoreBoth("english_workday_readings_tune.tsv", 70, 72, 70, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutWorkdayText) {
    scoreBoth("english_workday_readings_heldout.tsv", 70, 70, 69, true);
}

// What a seller, a client or a candidate types around a call. Rules were
// worked on against the first half only; the second is scored to see what
// carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnSalesCallText) {
    scoreBoth("english_sales_call_readings_tune.tsv", 180, 178, 177, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutSalesCallText) {
    scoreBoth("english_sales_call_readings_heldout.tsv", 70, 73, 72, true);
}

// Kinds read wrong before, written afresh: telephone numbers without a dial
// verb, roman numerals after capitalised words, titles, day and month
// abbreviations, a full stop inside a sentence, addresses, dotted numbers and
// bytes that are not text. Rules were worked on against the first half only;
// the second is scored to see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnOfficeText) {
    scoreBoth("english_office_readings_tune.tsv", 130, 139, 139, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutOfficeText) {
    scoreBoth("english_office_readings_heldout.tsv", 60, 59, 59, true);
}

// English written by many other people as Debian installs it: copyright and
// changelog lines, READMEs, translations, man pages. Rules were worked on
// against the first half only; the second is scored to see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnDebianText) {
    scoreBoth("english_debian_text_readings_tune.tsv", 80, 85, 85, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutDebianText) {
    scoreBoth("english_debian_text_readings_heldout.tsv", 80, 75, 76, true);
}

// A book on administering Debian and the English fortune collections: other
// writers again. Rules were worked on against the first half; faults seen
// only on the second (a toll-free prefix, a generation after a middle
// initial, "pg.", a whole number and its fraction joined by a hyphen) were
// fixed too, so its floor is no longer a clean held-out figure.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnBookAndFortuneText) {
    scoreBoth("english_book_fortune_readings_tune.tsv", 75, 80, 79, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutBookAndFortuneText) {
    scoreBoth("english_book_fortune_readings_heldout.tsv", 75, 76, 78, true);
}

// Sentences written for the kinds read wrong on other people's text.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnWrittenKinds) {
    scoreBoth("english_written_kinds_readings.tsv", 18, 20, 20, true);
}

// The Debian FAQ, the new maintainers' guide, the developer's reference, the
// project's history and the securing manual: writers not read before. Rules
// were worked on against the first half only; the second is scored to see
// what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnFaqAndGuideText) {
    scoreBoth("english_faq_guide_readings_tune.tsv", 55, 57, 56, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutFaqAndGuideText) {
    scoreBoth("english_faq_guide_readings_heldout.tsv", 55, 56, 55, true);
}

// The installation guide, the live systems manual and technical user manuals
// full of numbers and units: writers not read before. Rules were worked on
// against the first half only; the second is scored to see what carries
// over. One fault seen only on the second (a part before "of" read as a
// date) was fixed too, so its floor is one above the clean held-out figure.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnManualText) {
    scoreBoth("english_manual_readings_tune.tsv", 50, 48, 48, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutManualText) {
    scoreBoth("english_manual_readings_heldout.tsv", 50, 45, 45, true);
}

// A user's suggestions and summaries around a call, written for this table,
// later what is written after one (recaps, action items, quotes, agendas
// across time zones) and what is said on one (plans compared, references
// read back, names spelled, models and versions). Rules were worked on
// against the first half only; the second is scored to see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnCallText) {
    scoreBoth("english_call_readings_tune.tsv", 60, 61, 61, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutCallText) {
    scoreBoth("english_call_readings_heldout.tsv", 60, 52, 52, true);
}

// Running prose from the office suite's help and the image editor's manual:
// writers not read before. Rules were worked on against the first half only;
// the second is scored to see what carries over. Lines drawn later with
// another seed were split the same way.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHelpText) {
    scoreBoth("english_help_readings_tune.tsv", 40, 41, 41, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutHelpText) {
    scoreBoth("english_help_readings_heldout.tsv", 40, 35, 35, true);
}

// The desktop's help, a document processor's manuals and two personal
// finance manuals: writers not read before. Rules were worked on against the
// first half only; the second is scored to see what carries over. Lines
// drawn later with another seed were split the same way.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnDesktopAndFinanceText) {
    scoreBoth("english_desktop_finance_readings_tune.tsv", 50, 46, 48, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutDesktopAndFinanceText) {
    scoreBoth("english_desktop_finance_readings_heldout.tsv", 50, 42, 43, true);
}

// What is said on a call: codes and postcodes read back, mail and web
// addresses, short forms of time and quantity, prices per seat and period,
// times in two zones, models and titles after names, written for this table.
// Rules were worked on against the first half only; the second is scored to
// see what carries over.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnSpokenCallText) {
    scoreBoth("english_call_spoken_readings_tune.tsv", 20, 20, 20, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutSpokenCallText) {
    scoreBoth("english_call_spoken_readings_heldout.tsv", 20, 13, 15, true);
}

// A database's manual, a programming language's tutorial and library
// reference, a vector editor's tutorials, a planetarium's and a finance
// manager's handbooks, a game's help, a genealogy program's tips and the
// calendar's dated events: writers not read before. Rules were worked on
// against the first half only; the second is scored to see what carries
// over. Faults seen only on the second after its count (a standard's own, a
// percentage joined to its word, a measured decimal taken for a telephone
// number, a slash apart between numbers) were fixed too, so its floor is
// three above the clean held-out figure (85 and 87). The rows still read
// wrong are listed by reason in each table.
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnManualAndAlmanacText) {
    scoreBoth("english_docs_almanac_readings_tune.tsv", 90, 98, 96, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutManualAndAlmanacText) {
    scoreBoth("english_docs_almanac_readings_heldout.tsv", 90, 88, 89, true);
}

// Around a call: meetings across zones, quotes and discounts, contract
// terms, tickets, shipping, salary ranges, notice periods and start dates,
// written for this table. Rules were worked on against the first half only;
// two faults seen on the second after its count (a court after a street, a
// price each and an equals sign after it) were fixed too, so its floor is
// two above the clean figure (14).
TEST(EnglishEverydayReadings, ScoresBothNormalizersOnCallTermsText) {
    scoreBoth("english_call_terms_readings_tune.tsv", 15, 17, 17, true);
}

TEST(EnglishEverydayReadings, ScoresBothNormalizersOnHeldOutCallTermsText) {
    scoreBoth("english_call_terms_readings_heldout.tsv", 15, 16, 16, true);
}

}  // namespace englishEverydayReadingsTests
