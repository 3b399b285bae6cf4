// The French front end over real French: sentences of the Debian Reference
// (package debian-reference-fr, markup stripped), against espeak-ng's IPA for
// the same text as a sanity reference. The lexicon is written here in the
// lexicon cache format: espeak-ng's IPA for each word the front end asks for
// (so the comparison measures the sentence rules: elision, liaison, phrases,
// acronyms, spacing); one word in ten is left to the fallback instead, as
// plain IPA without marks, so the style rewriting is measured too.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace FrenchRealTextTests {

using nimbrel::FrenchG2P;
using nimbrel::KokoroAneLexicon;
namespace text = nimbrel::kokoroText;

// Prose sentences: no digits (codes and versions are read each its own way
// by the front end and the reference) and no command-line or path characters.
std::vector<std::string> proseSentences(std::string_view language, std::size_t count) {
    std::vector<std::string> out;
    for (auto& sentence : nimbrel::testing::debianReferenceSentences(SIZE_MAX, language)) {
        if (sentence.size() < 20 || sentence.find_first_of("0123456789/<>$_=|{}[]~#@\\*&%+`") != std::string::npos) {
            continue;
        }
        out.push_back(std::move(sentence));
        if (out.size() == count) break;
    }
    return out;
}

std::string withoutMarks(const std::string& ipa) {
    std::string out;
    for (char32_t c : text::scalars(ipa)) {
        if (c != U'ˈ' && c != U'ˌ') text::appendUtf8(out, c);
    }
    return out;
}

TEST(FrenchRealText, AgreesWithTheReferenceOnDebianReferenceSentences) {
    const std::vector<std::string> sentences = proseSentences("fr", 360);
    if (sentences.size() < 360) GTEST_SKIP() << "debian-reference-fr is not installed";
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";

    // The words the front end asks for, in order of first use.
    std::vector<std::string> words;
    std::set<std::string> seen;
    {
        FrenchG2P probe(KokoroAneLexicon{}, [&](const std::string& word) -> std::optional<std::string> {
            if (seen.insert(word).second) words.push_back(word);
            return std::nullopt;
        });
        for (const auto& sentence : sentences) probe.phonemize(sentence);
    }
    ASSERT_GT(words.size(), 500u);
    std::string wordLines;
    for (const auto& word : words) wordLines += word + ".\n";
    const auto wordIpa = nimbrel::testing::espeakIpaLines("fr", wordLines);
    ASSERT_TRUE(wordIpa.has_value());
    ASSERT_EQ(wordIpa->size(), words.size());

    nlohmann::json lower = nlohmann::json::object();
    std::map<std::string, std::string> fallbackAnswers;
    for (std::size_t k = 0; k < words.size(); ++k) {
        // The reference's phoneme letters with its stress and length marks (the output style).
        std::string styled;
        for (char32_t c : text::scalars(nimbrel::testing::withoutLanguageSwitches((*wordIpa)[k]))) {
            if (c == U'ˈ' || c == U'ˌ' || c == U'ː' ||
                !nimbrel::testing::comparablePhonemes(std::u32string(1, c)).empty()) {
                text::appendUtf8(styled, c);
            }
        }
        if (k % 10 == 3) {
            fallbackAnswers[words[k]] = withoutMarks(styled);
        } else {
            nlohmann::json pieces = nlohmann::json::array();
            for (std::string_view c : text::characters(styled)) pieces.push_back(std::string(c));
            lower[words[k]] = pieces;
        }
    }
    const orvanta::testing::TempDir dir;
    const auto lexiconFile = dir / "fr_lexicon_cache.json";
    std::ofstream(lexiconFile) << nlohmann::json{{"lower", lower}, {"hAspire", {"haut", "hauteur", "hors"}}}.dump();
    const KokoroAneLexicon lexicon(lexiconFile);
    EXPECT_EQ(lexicon.lower.size() + fallbackAnswers.size(), words.size());

    std::size_t fallbackCalls = 0;
    FrenchG2P g2p(lexicon, [&](const std::string& word) -> std::optional<std::string> {
        ++fallbackCalls;
        const auto found = fallbackAnswers.find(word);
        return found == fallbackAnswers.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    const auto reference = nimbrel::testing::espeakIpaOfEach("fr", sentences);
    ASSERT_TRUE(reference.has_value()) << "the reference output could not be parted by sentence";

    std::size_t distance = 0;
    std::size_t length = 0;
    std::size_t exact = 0;
    std::size_t otherLanguage = 0;
    std::vector<std::pair<double, std::size_t>> worst;
    std::vector<std::string> ours;
    for (const auto& sentence : sentences) ours.push_back(g2p.phonemize(sentence));
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        // Untranslated English sentences: the reference reads them as English.
        if ((*reference)[k].find("(en)") != std::string::npos) {
            ++otherLanguage;
            continue;
        }
        const auto a = nimbrel::testing::comparablePhonemes(text::scalars(ours[k]));
        const auto b = nimbrel::testing::comparablePhonemes(
            text::scalars(nimbrel::testing::withoutLanguageSwitches((*reference)[k])));
        const std::size_t d = nimbrel::testing::scalarDistance(a, b);
        distance += d;
        length += b.size();
        exact += d == 0 ? 1 : 0;
        worst.emplace_back(b.empty() ? 0.0 : static_cast<double>(d) / static_cast<double>(b.size()), k);
    }
    EXPECT_EQ(fallbackCalls, fallbackAnswers.size());  // each held-out word asked once
    const double agreement = 1.0 - static_cast<double>(distance) / static_cast<double>(length);
    std::sort(worst.rbegin(), worst.rend());
    std::printf("French: %zu sentences (%zu more read by the reference as English left out), %zu words (%zu from the "
                "fallback), phoneme agreement with espeak-ng %.1f %% (%zu edits over %zu reference phonemes), %zu "
                "sentences identical\n",
                sentences.size() - otherLanguage, otherLanguage, words.size(), fallbackAnswers.size(),
                agreement * 100.0, distance, length, exact);
    for (std::size_t k = 0; k < 5 && k < worst.size(); ++k) {
        const std::size_t at = worst[k].second;
        std::printf("  %.0f %% apart: %s\n    ours: %s\n    ref:  %s\n", worst[k].first * 100.0, sentences[at].c_str(),
                    ours[at].c_str(), (*reference)[at].c_str());
    }
    EXPECT_GT(agreement, 0.90);
}

}  // namespace FrenchRealTextTests
