// Scores both English normalisers on a table of everyday sentences and how a
// careful person reads them. The score is reported, not asserted row by row:
// the table measures the readings, it is not a target to tune rules to.
// ORVANTA_READING_MISSES=1 lists the rows read wrong.
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace englishEverydayReadingsTests {

struct Row {
    std::string written;
    std::vector<std::string> readings;
};

std::vector<Row> loadRows(const std::string& table) {
    std::ifstream in(orvanta::testing::sourcePath("nimbrel/tests/Synthesis/data/" + table));
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Row row{line.substr(0, tab), {}};
        const std::string readings = line.substr(tab + 1);
        for (std::size_t start = 0;;) {
            const std::size_t bar = readings.find(" || ", start);
            row.readings.push_back(readings.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 4;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// A text a voice can say: no digits and no symbol it would have to guess at.
bool speakable(const std::string& text) {
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || std::string_view("$%/\\:@#+=<>^*_|~").find(c) != std::string_view::npos) {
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
std::string words(const std::string& text) {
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
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

int score(const std::vector<Row>& rows, const std::function<std::string(const std::string&)>& normalize,
          const char* name) {
    const bool listMisses = std::getenv("ORVANTA_READING_MISSES") != nullptr;
    int right = 0;
    for (const auto& row : rows) {
        const std::string out = normalize(row.written);
        bool ok = false;
        if (speakable(out)) {
            for (const auto& reading : row.readings) ok = ok || words(out) == words(reading);
        }
        right += ok;
        if (!ok && listMisses) std::cout << name << " miss: " << row.written << " -> " << out << '\n';
    }
    std::cout << name << ": " << right << " of " << rows.size() << " everyday sentences read right\n";
    return right;
}

// Both normalisers over one table; the floors sit just under today's scores so
// a rule that breaks readings people rely on is seen.
void scoreBoth(const char* table, std::size_t minRows, int sharedFloor, int orbenneFloor) {
    const auto rows = loadRows(table);
    ASSERT_GE(rows.size(), minRows) << "the table did not load";
    const int shared = score(rows, [](const std::string& t) { return nimbrel::EnglishTextNormalizer::normalizeForFrontend(t); },
                             "shared");
    const int orbenne =
        score(rows, [](const std::string& t) { return nimbrel::OrbenneEnglishNormalizer::normalize(t); }, "orbenne");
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

}  // namespace englishEverydayReadingsTests
