/*
 * Checks how names of people and companies are replaced by numbered labels and restored. Names
 * reach a Pseudonymizer from the caller's list, from titles and relation words in the text, from a
 * name tagger, and from capitalised words once tagging time has run out. Whatever the source,
 * forms of one name share a label, and labels carry over from one mask call to the next on the
 * same object. The tagger, language recogniser and clock are fakes, so each test decides what is
 * recognised and how much time passes. VariantMatcher, which finds written forms of a name, is
 * tested directly at the end.
 */
#include <gtest/gtest.h>

#include "core/Pseudonymizer.hpp"
#include "core/PseudonymizerPatterns.hpp"
#include "core/PseudonymizerVariants.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/LanguageRecognizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace pseudonymizerNamesTests {

namespace {

using orvanta::Pseudonymizer;
using orvanta::platform::LexicalClass;

class PseudonymizerNamesTest : public ::testing::Test {
protected:
    // The object returned is handed the addresses of the fixture's fakes, so everything made in
    // one test shares them, and calls recorded by the tagger add up across objects.
    Pseudonymizer make(std::vector<std::string> names = {}, std::vector<std::string> companies = {}) {
        return Pseudonymizer(names, companies, {&tagger, &recognizer, &clock});
    }

    // Sizes and languages of what the tagger was given.
    std::vector<std::size_t> taggedSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& [text, language] : tagger.taggedTexts()) sizes.push_back(text.size());
        return sizes;
    }
    std::vector<std::string> taggedLanguages() const {
        std::vector<std::string> languages;
        for (const auto& [text, language] : tagger.taggedTexts()) languages.push_back(language);
        return languages;
    }

    orvanta::platform::FakeNameTagger tagger;
    orvanta::platform::FakeLanguageRecognizer recognizer;
    // Time moves when a test advances it, so a slow machine cannot use up the tagging budget by
    // accident.
    orvanta::platform::ManualClock clock;
};

TEST_F(PseudonymizerNamesTest, KnownNameIsMaskedInAnyOfItsForms) {
    Pseudonymizer p = make({"Marie-Claire Dubois"});
    EXPECT_EQ(p.mask("Mme Dubois a appelé"), "Mme [PERSONNE_1] a appelé");
    EXPECT_EQ(p.unmask("[PERSONNE_1]"), "Dubois");  // the form met in the text

    EXPECT_EQ(p.mask("MARIE CLAIRE DUBOIS, ou marie-claire"), "[PERSONNE_1], ou [PERSONNE_1]");
    EXPECT_EQ(p.unmask("[PERSONNE_1]"), "MARIE CLAIRE DUBOIS");  // the fullest form wins
    // Surname, first name and full name, in several spellings, still count as one entry.
    EXPECT_EQ(p.mappingCount(), 1u);
}

TEST_F(PseudonymizerNamesTest, FirstNamesThatAreCommonWordsNeedACapital) {
    Pseudonymizer p = make({"Pierre Martin", "Rose Lefort", "Li Wang"});
    EXPECT_EQ(p.mask("Martin a posé la pierre, puis Pierre est parti."),
              "[PERSONNE_1] a posé la pierre, puis [PERSONNE_1] est parti.");
    // The surname follows the same rule here: "lefort" stays and "Lefort" is masked.
    EXPECT_EQ(p.mask("une rose pour Rose, lefort ou Lefort"), "une rose pour [PERSONNE_2], lefort ou [PERSONNE_2]");
    EXPECT_EQ(p.mask("li et Li"), "li et [PERSONNE_3]");
}

TEST_F(PseudonymizerNamesTest, KnownCompanyWithAndWithoutItsLegalForm) {
    Pseudonymizer p = make({}, {"Acme Conseil SAS"});
    EXPECT_EQ(p.mask("Acme Conseil SAS et ACME conseil"), "[SOCIETE_1] et [SOCIETE_1]");
    // The label gives back the full form with "SAS", although the later mention was shorter and in
    // another case.
    EXPECT_EQ(p.unmask("chez [SOCIETE_1]"), "chez Acme Conseil SAS");
    // Legal words alone are not the company.
    EXPECT_EQ(p.mask("une SAS"), "une SAS");
}

TEST_F(PseudonymizerNamesTest, NamesAfterTitlesAndRelationWordsAreDiscovered) {
    Pseudonymizer p = make();
    EXPECT_EQ(p.mask("Bonjour Monsieur Zorglub. Zorglub rappellera."),
              "Bonjour Monsieur [PERSONNE_1]. [PERSONNE_1] rappellera.");
    // Registered for the pseudonymiser's life: found alone in a later text.
    EXPECT_EQ(p.mask("zorglub a signé"), "[PERSONNE_1] a signé");
    EXPECT_EQ(p.mask("ma cliente Mme Durand-Petit et le notaire de Lenoir"),
              "ma cliente Mme [PERSONNE_2] et le notaire de [PERSONNE_3]");
    // Relation words match in either case, accented letters included, and stay in the text: the
    // name after them is what gets replaced.
    EXPECT_EQ(p.mask("la g\u00E9rante Vasseur et son G\u00C9RANT Quillet"),
              "la g\u00E9rante [PERSONNE_4] et son G\u00C9RANT [PERSONNE_5]");
}

TEST_F(PseudonymizerNamesTest, NameOverlappingADetectedItemIsNotTaken) {
    Pseudonymizer p = make();
    EXPECT_EQ(p.mask("Mme Jean.Dupont@exemple.fr a écrit"), "Mme [EMAIL_1] a écrit");
    // The title would have made "Jean.Dupont" a person. The e-mail address takes that stretch, and
    // no person is left registered beside it.
    ASSERT_EQ(p.entities().size(), 1u);
    EXPECT_EQ(p.entities()[0].kind, Pseudonymizer::Kind::email);
}

TEST_F(PseudonymizerNamesTest, TaggedNamesAreCheckedBeforeRegistration) {
    tagger.addName("Zorglub Martin");
    tagger.addName("Appelez");  // a verb the tagger took for a name
    tagger.setLexicalClass("Appelez", LexicalClass::verb);
    tagger.addName("Rappel Truc");  // several words: no class check
    tagger.setLexicalClass("Rappel", LexicalClass::verb);
    tagger.addName("PDG");
    tagger.addName("Jean2");

    Pseudonymizer p = make();
    // Rejected names use up no number: "Appelez" is dropped as a verb, so "Zorglub Martin" is
    // still 1 and "Rappel Truc" 2. "PDG" fails as a lone acronym and "Jean2" for its digit.
    EXPECT_EQ(p.mask("Appelez Zorglub Martin. Rappel Truc, PDG et Jean2."),
              "Appelez [PERSONNE_1]. [PERSONNE_2], PDG et Jean2.");
}

TEST(PseudonymizerAcceptableName, Rules) {
    // An empty optional means the text is refused as a name; otherwise the value is the part worth
    // keeping. Two letters are enough ("Li"), one is not ("X"), and a particle is dropped at the
    // end but kept inside.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"Jean Dupont", "Jean Dupont"},
        {"Monsieur Jean Dupont", "Jean Dupont"},  // leading stop word
        {"Jean de", "Jean"},                      // trailing particle
        {"(Jean)", "Jean"},
        {"Jean-Pierre de La Salle", "Jean-Pierre de La Salle"},
        {"Jean PDG", "Jean PDG"},  // an acronym among other words
        {"Li", "Li"},
        {"PDG", std::nullopt},  // a lone acronym
        {"X", std::nullopt},
        {"Jean2", std::nullopt},
        {"jean", std::nullopt},
        {"Bonjour", std::nullopt},
        {"Bonjour Madame", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Pseudonymizer::acceptableName(text), expected) << text;
}

TEST_F(PseudonymizerNamesTest, TitleWithAFullStopIsKeptInAKnownName) {
    // With its full stop the title stays part of the name; without it, the title is stripped.
    // at(0) throws on an empty list, so a missing entity fails the test instead of reading past
    // the end.
    EXPECT_EQ(make({"Dr. Martin"}).entities().at(0).display, "Dr. Martin");
    EXPECT_EQ(make({"Dr Martin"}).entities().at(0).display, "Martin");
    EXPECT_EQ(make({"Madame Claire Dubois"}).entities().at(0).display, "Claire Dubois");
}

TEST_F(PseudonymizerNamesTest, ShorterAndFullerMentionsAreOnePerson) {
    tagger.addName("Jean Dupont");
    Pseudonymizer p = make({"Dupont"});
    // The tagger's "Jean Dupont" joins the known "Dupont" instead of opening a second entry, and
    // that makes "Jean" alone a form of the same person.
    EXPECT_EQ(p.mask("Dupont a rappelé, Jean Dupont confirme, Jean aussi."),
              "[PERSONNE_1] a rappelé, [PERSONNE_1] confirme, [PERSONNE_1] aussi.");
    EXPECT_EQ(p.unmask("[PERSONNE_1]"), "Jean Dupont");
}

TEST_F(PseudonymizerNamesTest, TextIsTaggedInChunksCutAtSpaces) {
    std::string spaced;
    for (int i = 0; i < 400; ++i) spaced += "Abcdef ";  // 2800 units
    (void)make().mask(spaced);
    // 1500 units, then on to the next space; the rest in one chunk.
    EXPECT_EQ(taggedSizes(), (std::vector<std::size_t>{1504, 1296}));
}

TEST_F(PseudonymizerNamesTest, TextWithoutSpacesIsCutEvery1800Units) {
    std::string solid;
    // Seven letters do not divide 1800, so the second chunk starts one letter further into the
    // word and differs from the first. Identical chunks would be tagged once and hide the second
    // cut.
    for (int i = 0; i < 600; ++i) solid += "Abcdefg";  // 4200 units
    (void)make().mask(solid);
    EXPECT_EQ(taggedSizes(), (std::vector<std::size_t>{1800, 1800, 600}));
}

TEST_F(PseudonymizerNamesTest, RepeatedOrLowerCaseChunksAreNotTaggedAgain) {
    std::string repeated;
    // Five letters do divide 1800: 360 words fill each chunk exactly, which makes the two equal.
    for (int i = 0; i < 720; ++i) repeated += "Abcde";  // two identical chunks of 1800
    (void)make().mask(repeated);
    EXPECT_EQ(taggedSizes(), (std::vector<std::size_t>{1800}));

    (void)make().mask("rien en majuscules ici");
    // The count is still the one from above: the new object sent nothing to the shared tagger, as
    // the text has no capital.
    EXPECT_EQ(taggedSizes().size(), 1u);
}

TEST_F(PseudonymizerNamesTest, TaggingLanguagesFollowTheRecogniser) {
    struct Case {
        std::vector<orvanta::platform::LanguageHypothesis> guess;
        std::vector<std::string> languages;
    };
    // French is the fallback when nothing is guessed or the main guess is German; English at 0.15
    // is too weak to add a pass, while at 0.4 it gets one after French.
    const std::vector<Case> cases = {
        {{}, {"fr"}},
        {{{"en", 0.9}}, {"en"}},
        {{{"en", 0.4}, {"fr", 0.5}}, {"fr", "en"}},
        {{{"de", 0.8}, {"en", 0.15}}, {"fr"}},
    };
    for (const auto& c : cases) {
        // New fakes for each case, so that the recorded languages belong to it alone.
        orvanta::platform::FakeNameTagger fresh;
        orvanta::platform::FakeLanguageRecognizer guesses;
        guesses.setDefault(c.guess);
        Pseudonymizer p({}, {}, {&fresh, &guesses, &clock});
        (void)p.mask("Zorglub a appelé");
        std::vector<std::string> languages;
        for (const auto& [text, language] : fresh.taggedTexts()) languages.push_back(language);
        EXPECT_EQ(languages, c.languages);
    }
}

TEST_F(PseudonymizerNamesTest, OnceTaggingTimeIsUpCapitalisedNamesAreStillMasked) {
    std::string text = "Zorglub a appelé. ";
    // The filler pushes the text to about 1650 units, past the first cut, so "Zorglub" and "Machin
    // Truc" land in different chunks.
    for (int i = 0; i < 400; ++i) text += "bla ";
    text += "Ensuite Machin Truc est venu.";
    tagger.addName("Zorglub");

    // Within the time budget, only the tagger's names are found.
    EXPECT_NE(make().mask(text).find("Ensuite Machin Truc est venu."), std::string::npos);
    // Both chunks did reach the tagger, so "Machin Truc" was left because the tagger did not name
    // it, not because it went unread.
    EXPECT_EQ(taggedSizes().size(), 2u);

    // The first chunk uses up the budget: the second is read without the
    // tagger, and its capitalised words are taken as names.
    orvanta::platform::FakeNameTagger slow;
    slow.addName("Zorglub");
    // Runs during each tagging call, so the clock has moved by the time the next chunk is
    // considered.
    slow.setOnTag([this] { clock.advance(std::chrono::seconds(1)); });
    Pseudonymizer p({}, {}, {&slow, &recognizer, &clock});
    const std::string masked = p.mask(text);
    EXPECT_EQ(slow.taggedTexts().size(), 1u);
    EXPECT_TRUE(masked.starts_with("[PERSONNE_1] a appelé. bla "));
    EXPECT_TRUE(masked.ends_with(" [PERSONNE_2] est venu.")) << masked;
    // "Ensuite" also has a capital and stands right before the name, but is not taken into it.
    EXPECT_EQ(p.unmask("[PERSONNE_2]"), "Machin Truc");
}

TEST_F(PseudonymizerNamesTest, RunsOfSeparatorsInANameCostNoBacktracking) {
    const std::string hyphens40(40, '-');
    const std::string hyphens24(24, '-');
    // A known name written with a run of hyphens, met next to a longer run.
    Pseudonymizer known = make({"Jean ---------- Dupont"});
    // Ten hyphens in the known name match a single spaced one in the text. Before the "X", the
    // full name cannot match, so "Jean" is masked alone and the 40 hyphens stay.
    EXPECT_EQ(known.mask("Appel de Jean" + hyphens40 + "X, puis de Jean - Dupont."),
              "Appel de [PERSONNE_1]" + hyphens40 + "X, puis de [PERSONNE_1].");

    // A name found without the tagger once its time is up, made of a
    // capital and a long run of hyphens, in a long transcript.
    orvanta::platform::FakeNameTagger slow;
    slow.setOnTag([this] { clock.advance(std::chrono::seconds(1)); });
    Pseudonymizer found({}, {}, {&slow, &recognizer, &clock});
    std::string text = "Zorglub a appelé. ";
    for (int i = 0; i < 400; ++i) text += "bla ";
    // These pieces come after the first chunk, which has used up the time, so they are read by the
    // capitalised-word search.
    for (int i = 0; i < 20; ++i) text += "Code T" + hyphens24 + "v1 noté, " + hyphens40 + " ";
    const std::string masked = found.mask(text);
    // Getting a result at all is part of the check: a search that runs out of steps throws instead
    // of returning.
    EXPECT_NE(masked.find("Code T" + hyphens24 + "v1 noté"), std::string::npos);
}

TEST(PseudonymizerVariantMatcher, FindsTheLongestVariantWithAnySeparatorsAndCase) {
    orvanta::pseudonymizer::VariantMatcher matcher;
    for (const char16_t* variant : {u"jean", u"jean dupont", u"dupont", u"d'artagnan", u"strauss", u"é. martin"})
        matcher.add(variant);
    struct Case {
        std::u16string text;
        std::vector<std::u16string> found;
    };
    // Covers the longest variant winning over a shorter one, whole words (a letter or digit next
    // to it blocks a match, an underscore does not), and both apostrophes. "ß" equals "ss", but
    // "É" is not "E". In the "Dupontx" case the longer variant fails and the match falls back to
    // "Jean".
    const std::vector<Case> cases = {
        {u"Jean-Dupont, JEAN \t\u00A0 DUPONT et jean--dupont", {u"Jean-Dupont", u"JEAN \t\u00A0 DUPONT", u"jean--dupont"}},
        {u"Jeanne, Dupontel, 2jean, jean2 et _jean_", {u"jean"}},
        {u"D\u2019Artagnan et d'artagnan", {u"D\u2019Artagnan", u"d'artagnan"}},
        {u"Strau\u00DF et STRAUSS", {u"Strau\u00DF", u"STRAUSS"}},
        {u"\u00C9. Martin mais pas E. Martin", {u"\u00C9. Martin"}},
        {u"Jean -Dupontx", {u"Jean"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> found;
        // Location and length refer to the text as written, not to the variant: "Strauß" is
        // reported with 6 units although the variant "strauss" has 7.
        matcher.forEachMatch(c.text, [&](int32_t location, int32_t length) {
            found.push_back(c.text.substr(static_cast<std::size_t>(location), static_cast<std::size_t>(length)));
        });
        EXPECT_EQ(found, c.found) << orvanta::pseudonymizer::toUtf8(c.text);
    }
}

}  // namespace

}  // namespace pseudonymizerNamesTests
