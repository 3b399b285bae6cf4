// The Spanish front end over real Spanish: sentences of the Debian Reference
// (package debian-reference-es, markup stripped), against espeak-ng's IPA for
// the same text as a sanity reference. No lexicon: every word comes from the
// spelling rules. The diphthong symbols of the output (I, W, A) and the
// reference's are written out as vowel pairs, and ɛ counts as e on both sides,
// before the phonemes are compared.

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace SpanishRealTextTests {

using nimbrel::KokoroAneLexicon;
namespace text = nimbrel::kokoroText;

std::vector<std::string> proseSentences(std::size_t count) {
    std::vector<std::string> out;
    for (auto& sentence : nimbrel::testing::debianReferenceSentences(SIZE_MAX, "es")) {
        if (sentence.size() < 20 || sentence.find_first_of("0123456789/<>$_=|{}[]~#@\\*&%+`") != std::string::npos) {
            continue;
        }
        out.push_back(std::move(sentence));
        if (out.size() == count) break;
    }
    return out;
}

std::u32string comparable(std::u32string_view phonemes) { return nimbrel::testing::comparableSpanishPhonemes(phonemes); }

TEST(SpanishRealText, AgreesWithTheReferenceOnDebianReferenceSentences) {
    const std::vector<std::string> sentences = proseSentences(360);
    if (sentences.size() < 360) GTEST_SKIP() << "debian-reference-es is not installed";
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const auto reference = nimbrel::testing::espeakIpaOfEach("es", sentences);
    ASSERT_TRUE(reference.has_value()) << "the reference output could not be parted by sentence";

    std::size_t distance = 0;
    std::size_t length = 0;
    std::size_t exact = 0;
    std::size_t otherLanguage = 0;
    std::vector<std::pair<double, std::size_t>> worst;
    std::vector<std::string> ours;
    for (const auto& sentence : sentences) ours.push_back(nimbrel::SpanishG2P::phonemize(sentence, KokoroAneLexicon::empty));
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        // Untranslated English sentences: the reference reads them as English.
        if ((*reference)[k].find("(en)") != std::string::npos) {
            ++otherLanguage;
            continue;
        }
        const auto a = comparable(text::scalars(ours[k]));
        const auto b = comparable(text::scalars(nimbrel::testing::withoutLanguageSwitches((*reference)[k])));
        const std::size_t d = nimbrel::testing::scalarDistance(a, b);
        distance += d;
        length += b.size();
        exact += d == 0 ? 1 : 0;
        worst.emplace_back(b.empty() ? 0.0 : static_cast<double>(d) / static_cast<double>(b.size()), k);
    }
    const double agreement = 1.0 - static_cast<double>(distance) / static_cast<double>(length);
    std::sort(worst.rbegin(), worst.rend());
    std::printf("Spanish: %zu sentences (%zu more read by the reference as English left out), phoneme agreement "
                "with espeak-ng %.1f %% (%zu edits over %zu reference phonemes), %zu sentences identical\n",
                sentences.size() - otherLanguage, otherLanguage, agreement * 100.0, distance, length, exact);
    for (std::size_t k = 0; k < 5 && k < worst.size(); ++k) {
        const std::size_t at = worst[k].second;
        std::printf("  %.0f %% apart: %s\n    ours: %s\n    ref:  %s\n", worst[k].first * 100.0, sentences[at].c_str(),
                    ours[at].c_str(), (*reference)[at].c_str());
    }
    EXPECT_GT(agreement, 0.85);
}

}  // namespace SpanishRealTextTests
