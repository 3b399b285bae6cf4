// How French numbers sound, not only which words they become: final
// consonants by what follows, the t of vingt, liaison into nouns and none
// between number words. Checked case by case, then every number 0-100, the
// years 1900-2100 and numbers in phrases against espeak-ng's IPA for the same
// words, with the places where the reference itself is wrong listed by reason.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace FrenchNumberSoundsTests {

using nimbrel::FrenchG2P;
using nimbrel::KokoroAneLexicon;
namespace FP = nimbrel::FrenchPhonology;
namespace text = nimbrel::kokoroText;

// The front end as it runs without its lexicon: every other word from the
// spelling rules.
FrenchG2P& rulesOnly() {
    static FrenchG2P g2p(KokoroAneLexicon{}, [](const std::string& word) { return FP::spellingIpa(word); });
    return g2p;
}

// Phoneme letters only: no stress, length, blanks or marks.
std::string sound(const std::string& phonemes) {
    return text::utf8(nimbrel::testing::comparablePhonemes(text::scalars(phonemes)));
}

std::string ours(const std::string& input) { return sound(rulesOnly().phonemize(input)); }

TEST(FrenchNumberSounds, FinalConsonantsFollowWhatComesNext) {
    const struct {
        const char* text;
        const char* sound;
    } cases[] = {
        // six, dix: s at a pause, z into a vowel, nothing before a consonant.
        {"6", "sis"},
        {"6 amis", "sizami"},
        {"6 personnes", "sipɛʁsɔn"},
        {"six personnes", "sipɛʁsɔn"},
        {"10 livres", "dilivʁ"},
        {"6 de ces", "sisdəse"},  // a word the number does not count
        // No liaison into a vowel-initial word it does not count either.
        {"la version 1 avec", "lavɛʁsjɔ̃œ̃avɛk"},
        {"2 ou 3", "døzutʁwa"},  // but into ou it does
        {"2 environ", "døɑ̃viʁɔ̃"},
        {"10 avec", "disavɛk"},
        {"10, 11", "disɔ̃z"},
        // huit keeps its t except before a consonant, even in dix-huit.
        {"8", "yit"},
        {"18", "dizyit"},
        {"il en a 18.", "ilɑ̃nadizyit"},
        {"8 jours", "yiʒuʁ"},
        {"1800", "milyisɑ̃"},
        {"18 000", "dizyimil"},
        // dix-sept as written, dix-huit and dix-neuf voiced.
        {"17", "disɛt"},
        {"1917", "milnœfsɑ̃disɛt"},
        {"19", "diznœf"},
        // vingt: t in 21-29 and before a vowel, never in quatre-vingt-.
        {"20", "vɛ̃"},
        {"21", "vɛ̃teœ̃"},
        {"22", "vɛ̃tdø"},
        {"2029", "dømilvɛ̃tnœf"},
        {"20 ans", "vɛ̃tɑ̃"},
        {"81", "katʁvɛ̃œ̃"},
        {"85", "katʁvɛ̃sɛ̃k"},
        {"80 ans", "katʁvɛ̃zɑ̃"},
        {"80 000", "katʁvɛ̃mil"},
        // soixante with s, never ks.
        {"60", "swasɑ̃t"},
        {"1975", "milnœfsɑ̃swasɑ̃tkɛ̃z"},
        // Liaison into a noun, none between number words or into huit and onze.
        {"101", "sɑ̃œ̃"},
        {"108", "sɑ̃yit"},
        {"100 ans", "sɑ̃tɑ̃"},
        {"200 ans", "døsɑ̃zɑ̃"},
        {"2 ans", "døzɑ̃"},
        {"1 an", "œ̃nɑ̃"},
        {"9 ans", "nœvɑ̃"},
        {"9 euros", "nœføʁo"},
        {"les 8", "leyit"},
        {"les 11", "leɔ̃z"},
        // Written out, the same rules.
        {"vingt-deux", "vɛ̃tdø"},
        {"quatre-vingt-un", "katʁvɛ̃œ̃"},
        {"soixante-dix-huit", "swasɑ̃tdizyit"},
        // A regnal number names: no liaison, final consonants as at a pause.
        {"Louis II a dit", "lwidøadi"},
        {"Charles VI mourut", "ʃaʁlsismuʁy"},
        // Reformed spelling and ordinals.
        {"vingt-et-un", "vɛ̃teœ̃"},
        {"vingt-mille", "vɛ̃mil"},
        // An ordinal closing a number takes no liaison from it, as the cardinal.
        {"le 101e", "ləsɑ̃ynjɛm"},
        {"le cent unième", "ləsɑ̃ynjɛm"},
        {"soixantième", "swasɑ̃tjɛm"},
        {"le 2d tour", "ləsəɡɔ̃tuʁ"},
        {"la 2de", "lasəɡɔ̃d"},
        // Words of amounts and dates.
        {"vingt francs suisses", "vɛ̃fʁɑ̃syis"},
        {"le 1er mai", "ləpʁəmjemɛ"},
    };
    for (const auto& c : cases) EXPECT_EQ(ours(c.text), c.sound) << c.text;
}

// Where espeak-ng is itself wrong, by reason; everything else must agree.
std::map<std::string, std::string> knownDisagreements() {
    std::map<std::string, std::string> known;
    // It sounds the t of vingt in quatre-vingt-deux ... quatre-vingt-neuf
    // and quatre-vingt-onze.
    for (int n : {82, 83, 84, 85, 86, 87, 88, 89, 91}) {
        for (int base : {0, 1900, 2000}) known[std::to_string(base + n)] = "t of quatre-vingt-";
    }
    // It makes no liaison after cent before a noun (cent ans: /sɑ̃tɑ̃/).
    known["100 ans"] = "liaison of cent";
    // It drops the consonant of six, dix, huit before any consonant, also
    // before a word the number does not count.
    known["page 10 du manuel"] = "final consonant before a word not counted";
    return known;
}

TEST(FrenchNumberSounds, AgreesWithTheReferenceOnNumbersYearsAndPhrases) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    // The input and the words the reference reads (the wording is checked elsewhere).
    std::vector<std::pair<std::string, std::string>> cases;
    for (int n = 0; n <= 100; ++n) cases.emplace_back(std::to_string(n), FP::frenchCardinal(static_cast<unsigned>(n)));
    for (int n = 1900; n <= 2100; ++n) cases.emplace_back(std::to_string(n), FP::frenchCardinal(static_cast<unsigned>(n)));
    const std::pair<const char*, const char*> phrases[] = {
        {"6 personnes", "six personnes"},     {"6 amis", "six amis"},
        {"10 livres", "dix livres"},          {"8 jours", "huit jours"},
        {"il en a 8.", "il en a huit."},      {"5 minutes", "cinq minutes"},
        {"20 ans", "vingt ans"},              {"21 ans", "vingt et un ans"},
        {"80 ans", "quatre-vingts ans"},      {"100 ans", "cent ans"},
        {"200 ans", "deux cents ans"},        {"9 ans", "neuf ans"},
        {"9 euros", "neuf euros"},            {"1 an", "un an"},
        {"2 euros", "deux euros"},            {"3 enfants", "trois enfants"},
        {"les 8", "les huit"},                {"les 11", "les onze"},
        {"10 000", "dix mille"},              {"18 000", "dix-huit mille"},
        {"1 800 habitants", "mille huit cents habitants"},
        {"en 1968, il avait 22 ans.", "en mille neuf cent soixante-huit, il avait vingt-deux ans."},
        {"6 chats", "six chats"},            {"page 10 du manuel", "page dix du manuel"},           {"à 8 heures", "à huit heures"},
    };
    for (const auto& [input, words] : phrases) cases.emplace_back(input, words);

    std::vector<std::string> words;
    for (const auto& c : cases) words.push_back(c.second);
    const auto reference = nimbrel::testing::espeakIpaOfEach("fr", words);
    ASSERT_TRUE(reference.has_value());

    const std::map<std::string, std::string> known = knownDisagreements();
    std::set<std::string> disagreeing;
    std::size_t numbersWrong = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::string mine = ours(cases[k].first);
        const std::string theirs = sound(nimbrel::testing::withoutLanguageSwitches((*reference)[k]));
        if (mine == theirs) continue;
        disagreeing.insert(cases[k].first);
        if (k < 100) ++numbersWrong;
        if (!known.contains(cases[k].first)) {
            ADD_FAILURE() << cases[k].first << " (" << cases[k].second << "): ours " << mine << ", reference " << theirs;
        }
    }
    for (const auto& [input, reason] : known) {
        EXPECT_TRUE(disagreeing.contains(input)) << input << " was listed (" << reason << ") but agrees now";
    }
    std::printf("French numbers: %zu cases, %zu apart from espeak-ng (all listed), %zu of 0-99\n", cases.size(),
                disagreeing.size(), numbersWrong);
}

}  // namespace FrenchNumberSoundsTests
