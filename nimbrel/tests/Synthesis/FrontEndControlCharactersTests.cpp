// Control characters (NUL, escape, DEL, the C1 controls) through every text
// front end: read as a blank, so none reaches a voice and the words around
// them are read as if a space stood there.
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frontEndControlCharactersTests {

using namespace nimbrel;

using Read = std::function<std::string(const std::string&, std::vector<std::string>*)>;

struct FrontEnd {
    const char* name;
    Read read;
    // Text in its language with a number, a blank between every two words.
    std::string text;
};

// Bytes a caller may send by mistake, each standing for the blank in `text`.
const std::vector<std::string> kControls{std::string(1, '\0'), "\x01", "\x1B", "\x7F", "\xC2\x85", "\xC2\x9F"};

bool holdsControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
    }
    return false;
}

// Every front end; the Japanese one reads a two-word dictionary written to `japaneseDir`.
std::vector<FrontEnd> frontEnds(const std::filesystem::path& japaneseDir) {
    nimbrel::testing::japanese::TinyDictionary tiny;
    tiny.words = {{"今日", 0, 0, 100, "名詞,キョー,キョウ"}, {"は", 0, 0, 100, "助詞,ワ,ハ"}};
    tiny.write(japaneseDir);
    auto french = std::make_shared<FrenchG2P>(KokoroAneLexicon{}, [](const std::string& word) {
        return FrenchPhonology::spellingIpa(word);
    });
    MandarinPinyinDict::Singles singles{{U'你', {"nǐ"}}, {U'好', {"hǎo"}}, {U'三', {"sān"}}};
    auto mandarin = std::make_shared<MandarinG2P>(MandarinPinyinDict({}, std::move(singles)), std::nullopt, nullptr);
    auto japanese = std::make_shared<JapaneseG2P>(japaneseDir);
    using NemoTextNormalizer::Language;
    return {
        {"shared English", [](const std::string& t, auto* u) { return EnglishTextNormalizer::normalizeForFrontend(t, u); },
         "we paid 12 dollars today"},
        {"Orbenne", [](const std::string& t, auto* u) { return OrbenneEnglishNormalizer::normalize(t, u); },
         "we paid 12 dollars today"},
        {"engine English", [](const std::string& t, auto* u) { return u->clear(), NemoTextNormalizer::normalize(t, Language::english); },
         "we paid 12 dollars today"},
        {"engine French", [](const std::string& t, auto* u) { return u->clear(), NemoTextNormalizer::normalize(t, Language::french); },
         "nous avons 12 pommes"},
        {"French", [french](const std::string& t, auto* u) { return french->phonemize(t, u); }, "nous avons 12 pommes"},
        {"Spanish", [](const std::string& t, auto* u) { return SpanishG2P::phonemize(t, KokoroAneLexicon::empty, u); },
         "tenemos 12 manzanas hoy"},
        {"Mandarin", [mandarin](const std::string& t, auto* u) { return mandarin->phonemize(t, u); }, "你好 3 你好"},
        {"Japanese", [japanese](const std::string& t, auto* u) { return japanese->phonemize(t, u); }, "今日 は 12"},
    };
}

TEST(FrontEndControlCharacters, AreReadAsBlanksAndNeverPassedOn) {
    const orvanta::testing::TempDir dir;
    for (const FrontEnd& f : frontEnds(dir.path())) {
        std::vector<std::string> unread;
        const std::string plain = f.read(f.text, &unread);
        ASSERT_FALSE(holdsControl(plain)) << f.name;
        for (const std::string& control : kControls) {
            std::string text = f.text;
            for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + control.size()))
                text.replace(at, 1, control);
            std::vector<std::string> unreadHere{"stale"};
            const std::string out = f.read(text, &unreadHere);
            EXPECT_TRUE(orvanta::platform::isValidUtf8(out)) << f.name;
            EXPECT_FALSE(holdsControl(out)) << f.name << " passed a control on: " << out;
            EXPECT_EQ(out, plain) << f.name << " with control " << static_cast<int>(static_cast<unsigned char>(control[0]));
            EXPECT_EQ(unreadHere, unread) << f.name << " with control " << static_cast<int>(static_cast<unsigned char>(control[0]));
        }
    }
}

// Invisible marks copied in with text (a byte order mark, direction marks, a
// soft hyphen inside a word, a word joiner) say nothing and change no reading.
TEST(FrontEndControlCharacters, InvisibleMarksChangeNothing) {
    const orvanta::testing::TempDir dir;
    for (const FrontEnd& f : frontEnds(dir.path())) {
        std::vector<std::string> unread;
        const std::string plain = f.read(f.text, &unread);
        const std::size_t blank = f.text.find(' ');
        const std::size_t second = f.text.find(' ', blank + 1);
        std::vector<std::string> marked{
            "\uFEFF" + f.text,
            f.text.substr(0, blank) + "\u200E" + f.text.substr(blank) + "\u200F",
            f.text.substr(0, second) + "\u202B\u2066" + f.text.substr(second) + "\u2069\u202C",
        };
        // A zero-width space stands for a blank, but not between hanzi (see below).
        if (std::string_view(f.name) != "Mandarin") marked.push_back(f.text.substr(0, blank) + "\u200B" + f.text.substr(blank + 1));
        // Inside the first word of the Latin texts: a soft hyphen and a word joiner.
        if (static_cast<unsigned char>(f.text[0]) < 0x80) {
            marked.push_back(f.text.substr(0, 1) + "\u00AD" + f.text.substr(1));
            marked.push_back(f.text.substr(0, 1) + "\u2060" + f.text.substr(1));
        }
        for (const std::string& text : marked) {
            std::vector<std::string> unreadHere;
            EXPECT_EQ(f.read(text, &unreadHere), plain) << f.name << " on " << text;
            EXPECT_EQ(unreadHere, unread) << f.name << " on " << text;
        }
    }
}

// Between hanzi a zero-width space marks where a line may break, not a word
// boundary: Mandarin reads it as nothing, where the spaced scripts read a blank.
TEST(FrontEndControlCharacters, ZeroWidthSpaceBetweenHanziIsNoBoundary) {
    MandarinPinyinDict::Singles singles{{U'你', {"nǐ"}}, {U'好', {"hǎo"}}};
    const MandarinG2P mandarin(MandarinPinyinDict({}, std::move(singles)), std::nullopt, nullptr);
    EXPECT_EQ(mandarin.phonemize("你\u200B好"), mandarin.phonemize("你好"));
    EXPECT_NE(mandarin.phonemize("你 好"), mandarin.phonemize("你好"));
}

TEST(FrontEndControlCharacters, ReadableTextKeepsWhiteSpaceAndRepairsBadBytes) {
    EXPECT_EQ(readableText(std::string("a\0b\x01\x1F" "c\x7F" "d", 8)), "a b  c d");
    EXPECT_EQ(readableText("tab\tline\nreturn\r\x0B\x0C"), "tab\tline\nreturn\r\x0B\x0C");
    EXPECT_EQ(readableText("\xC2\x80x\xC2\x9F\xC2\xA0\xC2\xBF"), " x \xC2\xA0\xC2\xBF");  // C1 controls, then NBSP and ¿ kept
    EXPECT_EQ(readableText("caf\xFF\xC3\xA9"), "caf\uFFFD\xC3\xA9");
    EXPECT_EQ(readableText("\uFEFFex\u00ADam\u2060ple\u200Bnext \u200C\u200D\u2014\uFFFD"), "example next \u200C\u200D\u2014\uFFFD");
}

// Bad bytes inside numbers, units, words and marks, through the whole French
// and Spanish path (the engine normaliser, then the front end): nothing
// invalid or a control comes out, what is not read is reported, and the words
// around it are still read.
TEST(FrontEndControlCharacters, BadBytesInNumbersAndUnitsThroughTheNormaliser) {
    const auto french = std::make_shared<FrenchG2P>(KokoroAneLexicon{}, [](const std::string& word) {
        return FrenchPhonology::spellingIpa(word);
    });
    using NemoTextNormalizer::Language;
    const struct {
        const char* name;
        Read read;
        std::string word;      // read in every case, whatever the bad bytes
        std::string wordSound;  // how that word starts in the output
    } paths[] = {
        {"French", [&](const std::string& t, auto* u) { return french->phonemize(NemoTextNormalizer::normalize(t, Language::french), u); },
         "pommes", "pɔm"},
        {"Spanish", [](const std::string& t, auto* u) {
             return SpanishG2P::phonemize(NemoTextNormalizer::normalize(SpanishG2P::forNormalizer(t), Language::spanish),
                                          KokoroAneLexicon::empty, u);
         }, "casas", "kas"},
    };
    const std::vector<std::string> bad{
        "3\xFF",                 // a stray byte after a number
        "12\xE2\x82",           // a euro sign cut short
        "10\xC2 kg",             // a lead byte alone before a unit
        "\xC0\xAF",             // an overlong slash
        "\xED\xA0\x80",        // a surrogate
        "\xF4\x90\x80\x80",   // past the last scalar
        "5 %\xF0\x9F",          // a cut four-byte sequence after a mark
        "\xE2\x88\x92\xFE" "4",  // a minus sign, then a byte no UTF-8 has
        "1,\xA0" "5 km",         // a continuation byte inside a decimal
        "XIV\xC3",               // a Roman numeral cut short
    };
    for (const auto& path : paths) {
        for (const std::string& piece : bad) {
            for (const std::string& text : {piece + " " + path.word, path.word + " " + piece, piece + path.word}) {
                std::vector<std::string> unread;
                const std::string out = path.read(text, &unread);
                EXPECT_TRUE(orvanta::platform::isValidUtf8(out)) << path.name << " on " << text;
                EXPECT_FALSE(holdsControl(out)) << path.name << " on " << text;
                EXPECT_FALSE(unread.empty()) << path.name << " reported nothing on " << text;
                for (const std::string& u : unread) EXPECT_TRUE(orvanta::platform::isValidUtf8(u)) << path.name;
                std::string plain = out;  // without stress marks
                for (const std::string_view mark : {"ˈ", "ˌ"})
                    for (auto at = plain.find(mark); at != std::string::npos; at = plain.find(mark)) plain.erase(at, mark.size());
                if (text.find(' ') != std::string::npos) {
                    EXPECT_NE(plain.find(path.wordSound), std::string::npos) << path.name << " lost the word in " << text << ": " << out;
                }
            }
        }
        // NULs and escapes among the digits of one number are blanks, as between words.
        std::vector<std::string> unread;
        const std::string out = path.read(std::string("1\0" "2 ", 4) + path.word + "\x1B[0m", &unread);
        EXPECT_TRUE(orvanta::platform::isValidUtf8(out)) << path.name;
        EXPECT_FALSE(holdsControl(out)) << path.name << ": " << out;
    }
}

}  // namespace frontEndControlCharactersTests
