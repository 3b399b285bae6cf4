#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

namespace kokoroAneVocabTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Ids = std::vector<std::int32_t>;

fs::path writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

template <typename Case>
Case caseOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        if (const auto* c = std::get_if<Case>(&e.kind())) return *c;
        ADD_FAILURE() << "other case: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(KokoroAneVocab, LoadKeepsOneCharacterNamesWithIntegralIds) {
    orvanta::testing::TempDir dir;
    // "é" precomposed and "e" + U+0301 are one character spelled two ways;
    // "t͡ʃ" (t, tie bar, ʃ) is two characters; the rest are of other kinds.
    const auto path = writeFile(dir / "vocab.json", R"({
        "a": 43, "ə": 83, ";": 1, " ": 16, "ˈ": 156, "\u0303": 9,
        "ab": 5, "x": "5", "y": 2.5, "z": [1], "": 7, "w": true, "v": 4.0,
        "big": 1, "q": 4294967296, "t\u0361\u0283": 3, "\u00e9": 70, "e\u0301": 71
    })");
    const KokoroAneVocab vocab = KokoroAneVocab::load(path);
    const std::map<std::string, std::int32_t> expected{
        {"a", 43}, {"ə", 83}, {";", 1}, {" ", 16}, {"ˈ", 156}, {"\u0303", 9}, {"v", 4}, {"\u00e9", vocab.map.at("\u00e9")}};
    const std::map<std::string, std::int32_t> loaded(vocab.map.begin(), vocab.map.end());
    EXPECT_EQ(loaded, expected);
    const auto id = vocab.map.at("\u00e9");
    EXPECT_TRUE(id == 70 || id == 71) << id;
    // Either spelling of the character in a phoneme string reaches the entry
    // only as one scalar: the decomposed form is two scalars, "e" unknown.
    EXPECT_EQ(vocab.encode("\u00e9"), (Ids{0, id, 0}));
    EXPECT_EQ(vocab.encode("e\u0301a"), (Ids{0, 43, 0}));
}

TEST(KokoroAneVocab, LoadFailures) {
    orvanta::testing::TempDir dir;
    const fs::path missing = dir / "a b" / "vocab.json";
    EXPECT_EQ(caseOf<KokoroAneError::VocabMissing>([&] { KokoroAneVocab::load(missing); }).url, missing);

    const auto array = writeFile(dir / "array.json", R"([{"a": 1}])");
    const auto parse = caseOf<KokoroAneError::VocabParseFailed>([&] { KokoroAneVocab::load(array); });
    EXPECT_EQ(parse.url, array);
    EXPECT_EQ(parse.reason, "expected top-level JSON object");

    const auto broken = writeFile(dir / "broken.json", R"({"a": 1)");
    EXPECT_THROW(KokoroAneVocab::load(broken), nlohmann::json::parse_error);
}

TEST(KokoroAneVocab, EncodeFramesKnownScalarsAndDropsTheRest) {
    const KokoroAneVocab vocab{{{"h", 50}, {"ə", 83}, {"l", 54}, {"ˈ", 156}, {"O", 31}, {" ", 16}, {"ʊ", 135}}};
    const struct {
        const char* phonemes;
        Ids ids;
    } rows[] = {
        {"", {0, 0}},
        {"həlˈO", {0, 50, 83, 54, 156, 31, 0}},
        {"h ə", {0, 50, 16, 83, 0}},
        {"h?ə", {0, 50, 83, 0}},            // unknown scalar dropped, no placeholder
        {"???", {0, 0}},                     // nothing known: just the frame
        {"\xff" "h", {0, 50, 0}},            // an ill-formed byte counts as one unknown scalar
    };
    for (const auto& r : rows) EXPECT_EQ(vocab.encode(r.phonemes), r.ids) << r.phonemes;
}

// What is left out is reported, each symbol once and in order, so that a
// sign a front end passed on is never dropped unsaid without a word.
TEST(KokoroAneVocab, EncodeListsWhatItLeavesOut) {
    const KokoroAneVocab vocab{{{"h", 50}, {"ə", 83}, {" ", 16}}};
    const struct {
        const char* phonemes;
        std::vector<std::string> leftOut;
    } rows[] = {
        {"hə hə", {}},
        {"h/ə # h/ə", {"/", "#"}},
        {"hə \U0001F600 ~", {"\U0001F600", "~"}},
        {"\xff" "h", {"\uFFFD"}},  // an ill-formed byte, named as the replacement character
    };
    for (const auto& r : rows) {
        std::vector<std::string> leftOut;
        vocab.encode(r.phonemes, &leftOut);
        EXPECT_EQ(leftOut, r.leftOut) << r.phonemes;
    }
}

TEST(KokoroAneVocab, LimitCountsUnicodeScalarsNotBytesOrIds) {
    const KokoroAneVocab vocab{{{"ə", 83}}};
    std::string at510;
    for (int i = 0; i < 510; ++i) at510 += "ə";  // 1020 bytes
    EXPECT_EQ(KokoroAneVocab::phonemeLength(at510), 510);
    EXPECT_EQ(vocab.encode(at510).size(), 512u);

    // 511 scalars fail whatever they are, even when none is in the vocabulary.
    for (const std::string extra : {"ə", "?"}) {
        const auto c = caseOf<KokoroAneError::PhonemeSequenceTooLong>([&] { vocab.encode(at510 + extra); });
        EXPECT_EQ(c.count, 511);
    }
    EXPECT_EQ(KokoroAneVocab::phonemeLength("t\u0361\u0283"), 3);
    EXPECT_EQ(KokoroAneVocab::phonemeLength(""), 0);
}

// What an English phonemiser may keep: neither letters (IPA and the stress
// marks, modifier letters, included), numbers nor white space.
TEST(KokoroAneVocab, PunctuationIsWhatIsNeitherLetterNumberNorSpace) {
    KokoroAneVocab vocab;
    vocab.map = {{".", 1}, {",", 2}, {"\u2014", 3}, {"a", 4}, {"\u0259", 5}, {"\u02c8", 6}, {" ", 7}, {"1", 8}, {"\u00bd", 9}};
    EXPECT_EQ(vocab.punctuation(), (std::unordered_set<std::string>{".", ",", "\u2014"}));
}

}  // namespace kokoroAneVocabTests
