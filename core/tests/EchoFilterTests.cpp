#include <gtest/gtest.h>

#include <chrono>

#include "core/EchoFilter.hpp"

namespace orvanta::echoFilterTests {
namespace {

using namespace std::chrono_literals;
using Time = EchoFilter::TimePoint;

const Time t0 = Time{} + std::chrono::hours{24 * 365 * 50};

// The session's filter: 8 s window, threshold 0.6.
class EchoFilterTest : public ::testing::Test {
protected:
    EchoFilter filter{8, 0.6};
};

TEST_F(EchoFilterTest, NothingHeardNothingEchoed) {
    EXPECT_FALSE(filter.isEcho("on peut signer le contrat demain", t0));
}

TEST_F(EchoFilterTest, MicrophoneTextsAgainstOneOtherSideSentence) {
    filter.noteOther("On peut signer le contrat demain.", t0);
    struct Row {
        const char* me;
        std::chrono::milliseconds after;
        bool echo;
    };
    const Row rows[] = {
        {"signer le contrat demain", 5s, true},      // Jaccard 4/6 ≥ 0.6
        {"signer le contrat demain", 8s, true},      // window edge included
        {"signer le contrat demain", 9s, false},     // nothing recent
        {"Signer le contrat, demain ?", 2s, true},   // compared in normal form
        {"signer le contrat demain", -3s, true},     // noted later than asked: still recent
        {"le contrat", 5s, false},                   // one content word
        {"contrat demain", 5s, true},                // both content words said
        {"contrat vendredi", 5s, false},             // half covered
        {"oui", 1s, false},
        {"nous devons relire le contrat", 5s, false},  // Jaccard 2/9, coverage 1/3
        {"signer contrat demain matin", 5s, true},   // coverage exactly 3/4
        {"signer contrat demain sans relire", 5s, false},  // coverage 3/5
    };
    for (const auto& row : rows)
        EXPECT_EQ(filter.isEcho(row.me, t0 + row.after), row.echo) << row.me << " at +" << row.after.count() << " ms";
}

TEST_F(EchoFilterTest, CoverageCountsEveryRecentSentence) {
    filter.noteOther("Il faut signer.", t0);
    filter.noteOther("...", t0 + 1s);  // no words: similarity 0, no harm
    filter.noteOther("Le contrat arrive.", t0 + 2s);
    EXPECT_TRUE(filter.isEcho("signer contrat", t0 + 3s));
    // Ten seconds on, only the last sentence is within the window.
    EXPECT_FALSE(filter.isEcho("signer contrat", t0 + 10s));
    EXPECT_TRUE(filter.isEcho("contrat arrive", t0 + 10s));
}

TEST_F(EchoFilterTest, NotingForgetsWhatIsOlderThanThreeWindows) {
    filter.noteOther("on peut signer le contrat demain", t0);
    // Asked about 1 s after: echo.
    EXPECT_TRUE(filter.isEcho("signer le contrat demain", t0 + 1s));
    // A note 24 s later keeps the first sentence (24 is not more than 3 × 8)…
    filter.noteOther("très bien", t0 + 24s);
    EXPECT_TRUE(filter.isEcho("signer le contrat demain", t0 + 1s));
    // …one at 30 s drops it, so the same question now finds only later notes.
    filter.noteOther("au revoir", t0 + 30s);
    EXPECT_FALSE(filter.isEcho("signer le contrat demain", t0 + 1s));
}

}  // namespace
}  // namespace orvanta::echoFilterTests
