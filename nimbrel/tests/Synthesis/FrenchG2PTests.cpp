/*
 * Drives FrenchG2P::phonemize with an empty or tiny lexicon and a stub fallback, so that the
 * source of each output can be told: the built-in citation forms, the lexicon or the fallback. A
 * word that neither table holds goes to the fallback, whose answer, or lack of one, is kept in a
 * bounded cache. The stubs record what they were asked, which shows what the cache spared. A
 * FrenchG2P keeps its cache between calls, so the order of calls inside a test matters.
 */
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/G2P/MultilingualG2PModel.hpp"
#include "nimbrel/tests/support/G2PFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FrenchG2PTests {

using nimbrel::FrenchG2P;
using nimbrel::KokoroAneLexicon;

// A fallback that records every word it is asked for.
struct RecordingFallback {
    std::map<std::string, std::string> answers;
    std::vector<std::string> asked;

    // The lambda holds this, so the struct must stay alive and in place as long as the FrenchG2P
    // built from it.
    FrenchG2P::Fallback function() {
        return [this](const std::string& word) -> std::optional<std::string> {
            asked.push_back(word);
            const auto found = answers.find(word);
            return found == answers.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    }
};

TEST(FrenchG2P, CitationFormsWinOverTheLexicon) {
    KokoroAneLexicon lexicon;
    // Lexicon and fallback both answer QQ, so a Q in the output means that a citation form was
    // passed over.
    for (const auto& [word, ipa] : FrenchG2P::citationOverrides()) lexicon.lower[word] = "QQ";
    lexicon.lower["amis"] = "ami";
    // The loop below would pass on an empty table; the count rules that out.
    EXPECT_EQ(FrenchG2P::citationOverrides().size(), 60u);
    FrenchG2P g2p(lexicon, [](const std::string&) { return std::optional<std::string>("QQ"); });
    for (const auto& [word, ipa] : FrenchG2P::citationOverrides()) {
        const std::string out = g2p.phonemize(word);
        EXPECT_EQ(out.find('Q'), std::string::npos) << word << " -> " << out;
        EXPECT_FALSE(out.empty()) << word;
    }
    EXPECT_EQ(g2p.phonemize("est"), "ˈɛ");
    EXPECT_EQ(g2p.phonemize("six amis"), "sˈiz amˈi");
    EXPECT_EQ(g2p.phonemize("août"), "ˈut");
}

TEST(FrenchG2P, FallbackIsAskedOncePerLettersOnlyWordAndNilIsRemembered) {
    RecordingFallback fallback;
    fallback.answers = {{"aujourd", "oʒuʁd"}, {"hui", "ɥi"}};
    FrenchG2P g2p(KokoroAneLexicon{}, fallback.function());
    // Words without an answer leave nothing behind, not even a blank. The fallback's ɥ comes out
    // as y, and the stress goes to the last vowel.
    EXPECT_EQ(g2p.phonemize("zorglub aujourd'hui zorglub zz-qq"), "oʒuʁdyˈi");
    // Whole words holding an apostrophe or a hyphen never reach the fallback; their pieces do.
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"zorglub", "aujourd", "hui", "zz", "qq"}));
    EXPECT_EQ(g2p.phonemize("zorglub aujourd'hui"), "oʒuʁdyˈi");
    EXPECT_EQ(fallback.asked.size(), 5u);
    // Three of the five entries are words without an answer: zorglub, zz and qq.
    EXPECT_EQ(g2p.fallbackCacheSize(), 5u);
}

TEST(FrenchG2P, AFallbackFailureIsPassedOnAndEarlierAnswersStay) {
    std::vector<std::string> asked;
    FrenchG2P g2p(KokoroAneLexicon{}, [&](const std::string& word) -> std::optional<std::string> {
        asked.push_back(word);
        if (word == "boum") throw std::runtime_error("model gone");
        return "ami";
    });
    EXPECT_THROW(
        {
            try {
                g2p.phonemize("ami boum");
            } catch (const std::runtime_error& error) {
                // The message is checked here, then the error is thrown again for EXPECT_THROW to
                // see.
                EXPECT_STREQ(error.what(), "model gone");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(g2p.phonemize("ami"), "amˈi");
    // The answer for ami was kept although the call that fetched it failed on the next word.
    EXPECT_EQ(asked, (std::vector<std::string>{"ami", "boum"}));
}

TEST(FrenchG2P, TheAnswerCacheIsBoundedOldestFirst) {
    RecordingFallback fallback;
    fallback.answers = {{"un", "x"}, {"aa", "a"}, {"ee", "e"}, {"ii", "i"}};
    // With room for two answers, the first call leaves ee and ii in the cache.
    FrenchG2P g2p(KokoroAneLexicon{}, fallback.function(), 2);
    // More misses in one call than the cache holds: every word still gets its answer.
    EXPECT_EQ(g2p.phonemize("aa ee ii"), "ˈa ˈe ˈi");
    EXPECT_EQ(g2p.fallbackCacheSize(), 2u);
    EXPECT_EQ(g2p.phonemize("ii"), "ˈi");
    EXPECT_EQ(g2p.phonemize("aa"), "ˈa");  // evicted, so asked again
    EXPECT_EQ(fallback.asked, (std::vector<std::string>{"aa", "ee", "ii", "aa"}));
}

TEST(FrenchG2P, OtherCallsRunWhileTheFallbackIsBusy) {
    KokoroAneLexicon lexicon;
    lexicon.lower = {{"ami", "ami"}};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    FrenchG2P g2p(lexicon, [&](const std::string&) -> std::optional<std::string> {
        // A promise can be set only once, so a second question to this fallback would throw; ami
        // is in the lexicon and never gets here.
        entered.set_value();
        released.wait();
        return "lɑ̃";
    });
    auto slow = std::async(std::launch::async, [&] { return g2p.phonemize("lent"); });
    // Ensures that the first call is inside the fallback before the second starts.
    entered.get_future().wait();
    auto quick = std::async(std::launch::async, [&] { return g2p.phonemize("ami"); });
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(quick.get(), "amˈi");
    release.set_value();
    EXPECT_EQ(slow.get(), "lˈɑ̃");
}

TEST(FrenchG2P, TheMultilingualModelFallbackAsksInFrenchAndJoinsTheCharacters) {
    const orvanta::testing::TempDir dir;
    const orvanta::testing::ScopedEnv home{"HOME", (dir / "home").string()};
    const orvanta::testing::ScopedEnv ci{"CI", std::nullopt};
    nimbrel::MultilingualG2PModel model;
    const auto fallback = nimbrel::multilingualFrenchFallback(model);
    // No model files yet: the load failure ends phonemize.
    FrenchG2P g2p(KokoroAneLexicon{}, fallback);
    EXPECT_THROW(g2p.phonemize("été"), std::exception);
    // The echo models give back their input: the French prefix and the word.
    nimbrel::testsupport::makeMultilingualG2PModels(dir / "home" / ".cache" / "nimbrel" / "Models" / "kokoro",
                                                    {"mode=echo"});
    // The same fallback object failed above, so a failed load is not remembered.
    EXPECT_EQ(fallback("été"), std::optional<std::string>("<fra>:été"));
}

}  // namespace FrenchG2PTests
