// The Orbenne G2P over real English: the CMU dictionary (festlex-cmu)
// converted at test time into the G2P's resource files, and sentences of the
// Debian Reference (package debian-reference-en, markup stripped) against
// espeak-ng's IPA for the same text as a sanity reference. Both sides are
// folded to broad phonemes before comparing: flaps as "t", the reduced vowels
// "ᵻ" "ɐ" "ʌ" "ɜ" as "ɪ" "ə" "ə" "ə", "ɚ" as "əɹ", the open back vowels as
// "ɑ", "oʊ" as "o"; stress, length, glottal stops and blanks left out.

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace OrbenneG2pEnglishTests {

namespace text = nimbrel::kokoroText;
using nimbrel::OrbenneG2p;

// Prose: no markup, paths, commands or symbols (both sides would read those
// in their own ways); numbers are kept for the normaliser.
std::vector<std::string> proseSentences(std::size_t count) {
    std::vector<std::string> out;
    for (auto& sentence : nimbrel::testing::debianReferenceSentences(SIZE_MAX, "en")) {
        if (sentence.size() < 20 || sentence.find_first_of("/<>$_=|{}[]~#@\\*&%+`") != std::string::npos) continue;
        out.push_back(std::move(sentence));
        if (out.size() == count) break;
    }
    return out;
}

TEST(OrbenneG2pEnglish, AgreesWithTheReferenceOnDebianReferenceSentences) {
    const std::vector<std::string> sentences = proseSentences(300);
    if (sentences.size() < 300) GTEST_SKIP() << "debian-reference-en is not installed";
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const OrbenneG2p& g2p = nimbrel::testsupport::cmuOrbenneG2p();
    const auto reference = nimbrel::testing::espeakIpaOfEach("en-us", sentences);
    ASSERT_TRUE(reference.has_value()) << "the reference output could not be parted by sentence";

    std::size_t distance = 0;
    std::size_t length = 0;
    std::size_t exact = 0;
    std::vector<std::pair<double, std::size_t>> worst;
    std::vector<std::string> ours;
    for (const auto& sentence : sentences) ours.push_back(g2p.phonemize(sentence));
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        EXPECT_FALSE(ours[k].empty()) << sentences[k];
        const auto a = nimbrel::testing::broadEnglishPhonemes(text::scalars(ours[k]));
        const auto b = nimbrel::testing::broadEnglishPhonemes(text::scalars(nimbrel::testing::withoutLanguageSwitches((*reference)[k])));
        const std::size_t d = nimbrel::testing::scalarDistance(a, b);
        distance += d;
        length += b.size();
        exact += d == 0 ? 1 : 0;
        worst.emplace_back(b.empty() ? 0.0 : static_cast<double>(d) / static_cast<double>(b.size()), k);
    }
    const double agreement = 1.0 - static_cast<double>(distance) / static_cast<double>(length);
    std::sort(worst.rbegin(), worst.rend());
    std::printf("English: %zu sentences, phoneme agreement with espeak-ng %.1f %% (%zu edits over %zu reference "
                "phonemes), %zu sentences identical\n",
                sentences.size(), agreement * 100.0, distance, length, exact);
    for (std::size_t k = 0; k < 5 && k < worst.size(); ++k) {
        const std::size_t at = worst[k].second;
        std::printf("  %.0f %% apart: %s\n    ours: %s\n    ref:  %s\n", worst[k].first * 100.0, sentences[at].c_str(),
                    ours[at].c_str(), (*reference)[at].c_str());
    }
    EXPECT_GT(agreement, 0.75);  // 86 % when written
}

TEST(OrbenneG2pEnglish, ContextPicksHomographReadingsInRealSentences) {
    const OrbenneG2p& g2p = nimbrel::testsupport::cmuOrbenneG2p();
    const auto& record = g2p.homographs.at("record");
    ASSERT_NE(record.at("verb"), record.at("noun"));
    // a verb after "to", a noun after "the", in one sentence
    const std::string both = g2p.phonemize("They want to record the record.");
    EXPECT_NE(both.find(" " + record.at("verb") + " "), std::string::npos) << both;
    EXPECT_TRUE(both.ends_with(" " + record.at("noun") + ".")) << both;
    // the same word with nothing steering it takes the lexicon's reading
    EXPECT_EQ(g2p.phonemize("Record."), g2p.lookup("record")->final.value_or(g2p.lookup("record")->mid) + ".");
}

// A time's "a m", as the normalisers write it, is the letter A; the article
// stays the article elsewhere.
TEST(OrbenneG2pEnglish, TheAOfATimeIsTheLetter) {
    const OrbenneG2p& g2p = nimbrel::testsupport::cmuOrbenneG2p();
    const std::string letter = g2p.spellLetters("A");
    for (const char* time : {"seven a m", "at nine a m tomorrow", "from ten a M on"}) {
        const std::string out = g2p.phonemize(time);
        EXPECT_NE(out.find(letter + " "), std::string::npos) << time << ": " << out;
    }
    for (const char* article : {"a man", "a map of it", "with a mind"}) {
        const std::string out = g2p.phonemize(article);
        EXPECT_EQ(out.find(letter), std::string::npos) << article << ": " << out;
    }
}

}  // namespace OrbenneG2pEnglishTests
