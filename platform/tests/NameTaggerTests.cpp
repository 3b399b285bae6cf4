#include "platform/NaturalLanguage/NameTagger.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "platform/tests/support/TempDir.hpp"

namespace nameTaggerTests {

namespace {

using orvanta::platform::DictionaryNameTagger;
using orvanta::platform::LexicalClass;
using orvanta::platform::NameTagger;
using orvanta::platform::TextRange;

std::u16string u16(std::string_view utf8) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

std::string u8(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

std::vector<std::string> namesIn(const NameTagger& tagger, std::string_view text, std::string_view language) {
    const auto t = u16(text);
    std::vector<std::string> out;
    for (const auto& r : tagger.personalNames(t, language)) out.push_back(u8(std::u16string_view(t).substr(r.location, r.length)));
    return out;
}

// A small French list in the spell-checker format: class fields, a suffix
// rule for verb forms, a plural rule and a word that needs an affix.
class DictionaryNameTaggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvanta::testing::writeFile(dir / "fr.aff",
                                    "SET UTF-8\n"
                                    "NEEDAFFIX !\n"
                                    "SFX a Y 3\n"
                                    "SFX a er ez er po:ipre\n"
                                    "SFX a er é er po:ppas\n"
                                    "SFX a er ons/S er po:ipre\n"
                                    "SFX S Y 2\n"
                                    "SFX S 0 0 [^sxz]\n"
                                    "SFX S 0 s [^sxz]\n");
        orvanta::testing::writeFile(dir / "fr.dic",
                                    "18\n"
                                    "appeler/a po:v1\n"
                                    "merci po:interj\n"
                                    "il po:propersuj\n"
                                    "je po:propersuj\n"
                                    "à po:prep\n"
                                    "bonjour/S! po:nom\n"
                                    "Pierre po:prn\n"
                                    "pierre/S po:nom\n"
                                    "Martin po:prn\n"
                                    "Dupont po:patr\n"
                                    "Paris po:npr\n"
                                    "Mme po:titr\n"
                                    "demain po:adv\n"
                                    "le po:det\n"
                                    "de po:prep\n"
                                    "la po:det\n"
                                    "avec po:prep\n"
                                    "et po:cjco\n");
        // An English list with numeric flags and a prefix that combines with a suffix.
        orvanta::testing::writeFile(dir / "en.aff",
                                    "SET UTF-8\n"
                                    "FLAG num\n"
                                    "PFX 10 Y 1\n"
                                    "PFX 10 0 un .\n"
                                    "SFX 20 Y 1\n"
                                    "SFX 20 0 s [^sxz]\n");
        orvanta::testing::writeFile(dir / "en.dic",
                                    "3\n"
                                    "kind/10,20\n"
                                    "we\n"
                                    "met\n");
        tagger = std::make_unique<DictionaryNameTagger>(std::vector<DictionaryNameTagger::WordList>{
            {"fr", dir / "fr.dic", dir / "fr.aff"}, {"en", dir / "en.dic", dir / "en.aff"}});
    }

    orvanta::testing::TempDir dir;
    std::unique_ptr<DictionaryNameTagger> tagger;
};

TEST_F(DictionaryNameTaggerTest, FindsNamesAndLeavesOrdinaryWords) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        // An unknown capitalised word next to a family name: one name.
        {"Bonjour, Jean Dupont a appelé.", {"Jean Dupont"}},
        // A verb form reached through the suffix rule is an ordinary word.
        {"Appelez Pierre Martin demain.", {"Pierre Martin"}},
        {"Appelons Zoé.", {"Zoé"}},
        // A first name that is also an ordinary word opens a sentence: not a name alone…
        {"Pierre a appelé.", {}},
        // …but it is next to another name, and anywhere else in a sentence.
        {"Pierre Martin a appelé.", {"Pierre Martin"}},
        {"Il a vu Pierre hier.", {"Pierre"}},
        // Places and titles are not person names; what follows the title is.
        {"Je vais à Paris avec Mme Zorglub.", {"Zorglub"}},
        // Particles inside a name; an elided article before it.
        {"Le dossier de Jean de la Salle et de d'Ormesson.", {"Jean de la Salle", "Ormesson"}},
        {"C'est Jean d'Ormesson.", {"Jean d'Ormesson"}},
        // A compound of names.
        {"Merci à Jean-Marc Zorglub.", {"Jean-Marc Zorglub"}},
        // Nothing capitalised, digits, single letters.
        {"rien à signaler, appelez demain", {}},
        {"Le code A3B et X.", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(namesIn(*tagger, c.text, "fr"), c.names) << c.text;
}

TEST_F(DictionaryNameTaggerTest, RangesAreUtf16Units) {
    const auto text = u16("café 😀 avec Zoé Zorglub");
    const auto ranges = tagger->personalNames(text, "fr");
    ASSERT_EQ(ranges.size(), 1u);
    // "café " is 5 units, the emoji 2, then " avec " 6; "Zoé Zorglub" is 11.
    EXPECT_EQ(ranges[0], (TextRange{13, 11}));
}

TEST_F(DictionaryNameTaggerTest, EnglishPrefixAndSuffixFormsAreOrdinaryWords) {
    EXPECT_EQ(namesIn(*tagger, "We met Unkinds Zorglub.", "en"), std::vector<std::string>{"Zorglub"});
    EXPECT_EQ(namesIn(*tagger, "We met Unkind.", "en"), std::vector<std::string>{});
}

TEST_F(DictionaryNameTaggerTest, LexicalClasses) {
    struct Case {
        const char* text;
        std::size_t location;
        const char* language;
        std::optional<LexicalClass> expected;
    };
    const std::vector<Case> cases = {
        {"Appelez demain", 0, "fr", LexicalClass::verb},
        {"Appelez demain", 8, "fr", LexicalClass::adverb},
        {"le dossier", 0, "fr", LexicalClass::determiner},
        {"avec Dupont", 0, "fr", LexicalClass::preposition},
        {"avec Dupont", 5, "fr", LexicalClass::noun},
        {"avec Zorglub", 5, "fr", LexicalClass::noun},
        {"et alors", 0, "fr", LexicalClass::conjunction},
        {"xyzzy", 0, "fr", std::nullopt},
        {"avec Dupont", 2, "fr", std::nullopt},  // no word starts there
        {"l'appeler", 2, "fr", LexicalClass::verb},   // after an elided article
        {"l'appeler", 0, "fr", std::nullopt},          // the article is no word of its own
        {"Appelez-moi demain", 8, "fr", std::nullopt},  // inside a hyphenated word
        {"Appelez-moi demain", 12, "fr", LexicalClass::adverb},
        {"merci, et demain", 10, "fr", LexicalClass::adverb},
        {"avec Dupont", 11, "fr", std::nullopt},  // at the end of the text
        {"avec Dupont", 40, "fr", std::nullopt},  // past it
        {"Then we", 0, "en", LexicalClass::adverb},
        {"we met", 0, "en", LexicalClass::pronoun},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagger->lexicalClass(u16(c.text), c.location, c.language), c.expected) << c.text << " @" << c.location;
}

// One memory for every call on pieces of a text, in both languages: what a
// word means in one language must not leak into the other.
TEST_F(DictionaryNameTaggerTest, AMemoryKeptAcrossCallsChangesNoAnswer) {
    const std::vector<std::string> texts = {
        "Pierre a appelé.", "Il a vu Pierre hier.", "We met Unkind.", "We met Unkinds Zorglub.",
        "Appelez Pierre Martin demain.", "Merci à Jean-Marc Zorglub.", "Je vais à Paris avec Mme Zorglub.",
        "Then we met Pierre.", "avec Dupont et Kind", "Appelez-moi demain"};
    const auto memory = tagger->newMemory();
    ASSERT_NE(memory, nullptr);
    for (int round = 0; round < 2; ++round) {
        for (const auto& text : texts) {
            const auto t = u16(text);
            for (const char* language : {"fr", "en"}) {
                EXPECT_EQ(tagger->personalNames(t, language, memory.get()), tagger->personalNames(t, language))
                    << text << " (" << language << ")";
                for (std::size_t at = 0; at < t.size(); ++at)
                    EXPECT_EQ(tagger->lexicalClass(t, at, language, memory.get()), tagger->lexicalClass(t, at, language))
                        << text << " @" << at << " (" << language << ")";
            }
        }
    }
}

TEST(DictionaryNameTagger, WithoutWordListsEveryCapitalisedWordIsAName) {
    orvanta::testing::TempDir dir;
    DictionaryNameTagger tagger({{"fr", dir / "missing.dic", dir / "missing.aff"}});
    EXPECT_FALSE(tagger.hasLanguage("fr"));
    EXPECT_EQ(namesIn(tagger, "Bonjour Jean, appelez Paris.", "fr"), (std::vector<std::string>{"Bonjour Jean", "Paris"}));
}

TEST(DictionaryNameTagger, SystemWordLists) {
    const auto lists = DictionaryNameTagger::systemWordLists();
    ASSERT_EQ(lists.size(), 2u) << "the French and English word lists are installed by scripts/install-deps.sh";
    const auto& tagger = NameTagger::shared();
    EXPECT_EQ(namesIn(tagger, "Bonjour, ici Jean Dupont, je vous appelle de Paris pour Mme Lefebvre.", "fr"),
              (std::vector<std::string>{"Jean Dupont", "Lefebvre"}));
    EXPECT_EQ(namesIn(tagger, "Hello, this is John Smith calling about the contract.", "en"),
              std::vector<std::string>{"John Smith"});
    EXPECT_EQ(tagger.lexicalClass(u16("Appelez-moi demain"), 0, "fr"), LexicalClass::verb);
}

}  // namespace

}  // namespace nameTaggerTests
