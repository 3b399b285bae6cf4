/*
 * Feeds a commit layer with partial texts, ends of utterance, manual commits and resets, and
 * checks how words move from the replaceable ghost to the committed text. The fixture drives the
 * layer with a manual clock and queue, so a debounce timer can fire just where a test lets time
 * pass or runs the queue. An update comes back to the caller and also reaches `received` through
 * the callback, while a timer's commit shows up in the callback alone. The tests therefore read
 * the returned texts first and then count `received` to see whether a timer added anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbrel/ASR/Shared/PunctuationCommitLayer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace PunctuationCommitTests {

using namespace std::chrono_literals;
using nimbrel::CommitLayerUpdate;
using nimbrel::CommitReason;
using nimbrel::PunctuationCommitLayer;
using orvanta::platform::ManualClock;
using orvanta::platform::ManualMainQueue;
namespace reason = nimbrel::commitReason;

namespace {

const std::set<std::string> sentenceMarks{".", "?", "!"};

struct PunctuationCommitLayerTest : ::testing::Test {
    // The queue is built from the clock, so the clock has to be declared before it: members are
    // initialised in the order of their declaration.
    ManualClock clock;
    ManualMainQueue queue{clock};
    std::vector<CommitLayerUpdate> received;

    std::unique_ptr<PunctuationCommitLayer> makeLayer(bool commitOnTimeout = true,
                                                      std::set<std::string> marks = sentenceMarks) {
        // The interval is 1.0 second, which the waits of 999 ms and 1 ms further down rely on.
        auto layer = std::make_unique<PunctuationCommitLayer>(1.0, std::move(marks), commitOnTimeout, queue, clock);
        layer->setUpdateCallback([this](const CommitLayerUpdate& update) { received.push_back(update); });
        return layer;
    }

    // Lets time pass and runs whatever timer fell due.
    void wait(std::chrono::milliseconds step) {
        // The clock has to move before the queue runs, because a timer is due or not by the
        // clock's new time.
        clock.advance(step);
        queue.runPending();
    }

    static void expectTexts(const CommitLayerUpdate& update, const std::string& committed, const std::string& ghost) {
        EXPECT_EQ(update.committedText, committed);
        EXPECT_EQ(update.ghostText, ghost);
        // The total is the plain joining of both parts. A space between them has to be in the
        // committed text already, so no caller adds one.
        EXPECT_EQ(update.totalText, committed + ghost);
    }
};

}  // namespace

TEST_F(PunctuationCommitLayerTest, APartialTextIsSplitAfterItsLastMark) {
    struct Case {
        std::string text;
        std::string committed;
        std::string ghost;
        std::optional<std::string> mark;
    };
    const std::vector<Case> cases{
        {"Hello world. How are", "Hello world. ", "How are", "."},
        {"Hello world.", "Hello world. ", "", "."},  // a space goes after a final mark
        {"One. Two! Three", "One. Two! ", "Three", "!"},
        {"Hi.  there", "Hi.  ", "there", "."},         // the whole run of spaces is committed
        {"Why?\t\nok", "Why?\t\n", "ok", "?"},
        {"Yes.\u00A0no", "Yes.\u00A0", "no", "."},     // no-break space is whitespace
        {"Pi is 3.14", "Pi is 3. ", "14", "."},        // a mark inside a number counts like any other
        {"Wait.\u0301 no", "", "Wait.\u0301 no", std::nullopt},  // a mark with a combining accent is another character
        {"no mark at all", "", "no mark at all", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // `received` belongs to the fixture and outlives a case, so it is emptied for the count
        // below to start at zero. The layer is made anew because its committed text would carry
        // over into the next case.
        received.clear();
        auto layer = makeLayer();
        const CommitLayerUpdate update = layer->processPartialText(c.text);
        expectTexts(update, c.committed, c.ghost);
        if (c.mark)
            EXPECT_EQ(update.lastCommitReason, CommitReason{reason::Punctuation{*c.mark}});
        else
            EXPECT_FALSE(update.lastCommitReason.has_value());
        EXPECT_EQ(update.timestamp, clock.now());
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], update);
        // Only a ghost left without a mark is committed by the timer.
        wait(10s);
        // The condition reads as (mark or empty ghost) ? 1 : 2. "Hello world. How are" stays at
        // one update although "How are" is still a ghost, since a text with a mark starts no
        // timer. "no mark at all" gets a second update from the timer, and the empty text has
        // nothing to commit.
        EXPECT_EQ(received.size(), c.mark || c.ghost.empty() ? 1u : 2u);
    }
}

TEST_F(PunctuationCommitLayerTest, MarksAreWholeCharactersOfAnyScript) {
    auto layer = makeLayer(true, {"。", "؟", "\u00E9"});
    // No space follows the mark in the input, yet one is added after it even though more text
    // comes next.
    expectTexts(layer->processPartialText("你好。世界"), "你好。 ", "世界");
    // A decomposed "é" is the same character as the precomposed mark.
    const CommitLayerUpdate update = layer->processPartialText("cafe\u0301 ok");
    // The new sentence is appended to the committed text, while the earlier ghost "世界" is dropped
    // because the second partial text replaced it.
    expectTexts(update, "你好。 cafe\u0301 ", "ok");
    // The reason gives the mark as the text spells it, "e" plus the accent, and not in the
    // precomposed spelling of the settings.
    EXPECT_EQ(update.lastCommitReason, CommitReason{reason::Punctuation{"e\u0301"}});
}

TEST_F(PunctuationCommitLayerTest, CommittedTextOnlyGrowsWhileTheGhostIsReplaced) {
    auto layer = makeLayer();
    // Keeps the returned updates in call order, so that they can be compared as a whole with what
    // the callback saw.
    std::vector<CommitLayerUpdate> returned;
    returned.push_back(layer->processPartialText("Hello"));
    expectTexts(returned.back(), "", "Hello");
    returned.push_back(layer->processPartialText("Hello world. How"));
    expectTexts(returned.back(), "Hello world. ", "How");
    // This partial text no longer holds the committed sentence. It is taken as what follows it, so
    // the committed part stays and just the ghost changes.
    returned.push_back(layer->processPartialText("How are you"));
    expectTexts(returned.back(), "Hello world. ", "How are you");
    returned.push_back(layer->processPartialText("How are"));  // the recogniser took words back
    expectTexts(returned.back(), "Hello world. ", "How are");
    returned.push_back(layer->processPartialText("Who is"));   // and rewrote them
    expectTexts(returned.back(), "Hello world. ", "Who is");
    // The reason belongs to one update. The earlier punctuation commit does not linger in an
    // update that commits nothing.
    EXPECT_FALSE(returned.back().lastCommitReason.has_value());

    // "Hello world. " already ends in a space, so "Who is" is joined directly. No space is added
    // after it, as there is no mark at its end.
    returned.push_back(layer->manualCommit());
    expectTexts(returned.back(), "Hello world. Who is", "");
    EXPECT_EQ(returned.back().lastCommitReason, CommitReason{reason::ManualCommit{}});
    // Nothing is left to commit, and nothing is committed twice.
    returned.push_back(layer->manualCommit());
    expectTexts(returned.back(), "Hello world. Who is", "");
    EXPECT_EQ(returned.back().lastCommitReason, CommitReason{reason::ManualCommit{}});
    // The committed text now ends in "is" without a space, so the commit by the end of utterance
    // has to put one before "Next one".
    returned.push_back(layer->processPartialText("Next one"));
    returned.push_back(layer->processEOU());
    expectTexts(returned.back(), "Hello world. Who is Next one", "");
    EXPECT_EQ(returned.back().lastCommitReason, CommitReason{reason::EndOfUtterance{}});

    EXPECT_EQ(received, returned);  // every returned update went to the callback first
    wait(10s);                      // and no timer was left to commit anything
    EXPECT_EQ(received, returned);
}

TEST_F(PunctuationCommitLayerTest, EndOfUtteranceWithoutGhostKeepsTheCommittedText) {
    auto layer = makeLayer();
    layer->processPartialText("Done.");
    // The mark has already moved everything, so the ghost is empty. The end of utterance is still
    // reported, with its own reason and the text unchanged.
    const CommitLayerUpdate update = layer->processEOU();
    expectTexts(update, "Done. ", "");
    EXPECT_EQ(update.lastCommitReason, CommitReason{reason::EndOfUtterance{}});
    expectTexts(makeLayer()->processEOU(), "", "");
}

TEST_F(PunctuationCommitLayerTest, TheGhostIsCommittedAfterTheDebounceInterval) {
    struct Case {
        std::string committedFirst;  // committed by hand before the ghost arrives
        std::string ghost;
        std::string committed;
    };
    const std::vector<Case> cases{
        {"", "How are", "How are"},
        {"Hello world.", "How are", "Hello world. How are"},  // ends in a space already
        {"abc", "def", "abc def"},                           // a space is put in between
        {"abc\n", "def", "abc\ndef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.committedFirst + "|" + c.ghost);
        auto layer = makeLayer();
        if (!c.committedFirst.empty()) {
            // "abc" becomes a ghost that the manual commit moves, without a trailing space. "Hello
            // world." is committed by its mark at once, so there the manual commit finds nothing
            // to move.
            layer->processPartialText(c.committedFirst);
            layer->manualCommit();
        }
        // Drops the updates of the preparation, so that index 0 is the ghost's own update and
        // index 1 the timer's.
        received.clear();
        layer->processPartialText(c.ghost);
        // One millisecond short of the interval nothing may happen. The next wait reaches exactly
        // 1.0 second, which already counts as due.
        wait(999ms);
        ASSERT_EQ(received.size(), 1u);
        wait(1ms);
        ASSERT_EQ(received.size(), 2u);
        // The separator depends on how the committed text ends: "abc" and "def" give "abc def",
        // "abc\n" keeps its line break as the separator, and an empty committed text gets no
        // leading space.
        expectTexts(received[1], c.committed, "");
        EXPECT_EQ(received[1].lastCommitReason, CommitReason{reason::DebounceTimeout{}});
        EXPECT_EQ(received[1].timestamp, clock.now());
        // The timer fires once and does not start itself again.
        wait(10s);
        EXPECT_EQ(received.size(), 2u);
        expectTexts(layer->manualCommit(), c.committed, "");
    }
}

TEST_F(PunctuationCommitLayerTest, OnlyTheNewestTimerCommits) {
    auto layer = makeLayer();
    layer->processPartialText("a");
    // The first timer would fall due at 1.0 s. The second text arrives at 0.6 s and moves the
    // deadline to 1.6 s, so the check at 1.2 s still sees just the two partial updates and the one
    // at 1.6 s sees the commit.
    wait(600ms);
    layer->processPartialText("ab");
    wait(600ms);  // the first timer's time has passed
    ASSERT_EQ(received.size(), 2u);
    wait(400ms);
    ASSERT_EQ(received.size(), 3u);
    expectTexts(received[2], "ab", "");
    EXPECT_EQ(received[2].lastCommitReason, CommitReason{reason::DebounceTimeout{}});
}

TEST_F(PunctuationCommitLayerTest, AnyInputCancelsThePendingTimer) {
    using Input = void (*)(PunctuationCommitLayer&);
    const std::vector<std::pair<std::string, Input>> inputs{
        {"mark", [](PunctuationCommitLayer& l) { l.processPartialText("x. tail"); }},
        {"eou", [](PunctuationCommitLayer& l) { l.processEOU(); }},
        {"manual", [](PunctuationCommitLayer& l) { l.manualCommit(); }},
        {"reset", [](PunctuationCommitLayer& l) { l.reset(); }},
        {"empty text", [](PunctuationCommitLayer& l) { l.processPartialText(""); }},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        auto layer = makeLayer();
        layer->processPartialText("pending");
        // Half of the interval is left, so the timer is still waiting when the input arrives.
        wait(500ms);
        input(*layer);
        // Counted after the input, because the input reports an update of its own. From here on a
        // rise could come just from a timer. In the "mark" case the ghost "tail" is left over and
        // must stay uncommitted too.
        const std::size_t before = received.size();
        // Setting the callback again makes sure that a late commit would be recorded, whatever the
        // input did to the callback.
        layer->setUpdateCallback([this](const CommitLayerUpdate& update) { received.push_back(update); });
        wait(10s);
        EXPECT_EQ(received.size(), before);
        received.clear();
    }
}

TEST_F(PunctuationCommitLayerTest, WithoutCommitOnTimeoutTheGhostWaits) {
    auto layer = makeLayer(false);
    layer->processPartialText("Hello. still here");
    // The first text has a mark and would start no timer anyway. This one leaves a ghost without a
    // mark, which is the case the setting has to hold back.
    layer->processPartialText("still here");
    wait(1h);
    ASSERT_EQ(received.size(), 2u);
    // The setting stops the timer alone: the ghost is kept and a manual commit still moves it.
    expectTexts(layer->manualCommit(), "Hello. still here", "");
}

TEST_F(PunctuationCommitLayerTest, ResetReportsAnEmptyUpdateAndStartsOver) {
    auto layer = makeLayer();
    layer->processPartialText("Old. text");
    // A text without a mark is needed here, since this is what starts the timer that the reset
    // must cancel.
    layer->processPartialText("text");
    received.clear();
    layer->reset();
    ASSERT_EQ(received.size(), 1u);
    // A reset is no commit, so the update has no reason, but it does carry the current time.
    EXPECT_EQ(received[0], (CommitLayerUpdate{"", "", "", std::nullopt, clock.now()}));
    wait(10s);  // the old ghost's timer is gone
    EXPECT_EQ(received.size(), 1u);
    // "Old. " is gone: the committed text starts from nothing again.
    expectTexts(layer->processPartialText("New."), "New. ", "");
}

TEST_F(PunctuationCommitLayerTest, TheCallbackCanBeReplacedOrRemoved) {
    auto layer = makeLayer();
    std::vector<CommitLayerUpdate> other;
    layer->setUpdateCallback([&other](const CommitLayerUpdate& update) { other.push_back(update); });
    layer->processPartialText("one.");
    // An empty callback removes the listener. Calling an empty std::function would throw, so the
    // layer has to check for it, in the timer's commit as well.
    layer->setUpdateCallback({});
    const CommitLayerUpdate update = layer->processPartialText("two");
    wait(10s);  // the timer commits with nobody listening
    // The fixture's callback was replaced before the first text, so it saw nothing. `other` got
    // the first sentence and was removed before the second.
    EXPECT_TRUE(received.empty());
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(update.committedText, "one. ");
    expectTexts(layer->processEOU(), "one. two", "");
}

TEST_F(PunctuationCommitLayerTest, ATimerOutlivingItsLayerDoesNothing) {
    auto layer = makeLayer();
    layer->processPartialText("pending");
    // This is the unique_ptr's reset, which destroys the layer, not the layer's own method. The
    // queue lives on, so a timer still in it must not touch the destroyed layer.
    layer.reset();
    wait(10s);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(PunctuationCommitLayerTest, BadSettingsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e12 is positive and finite, so the interval has an upper limit as well. Zero is allowed, as
    // the end of this test shows.
    for (const double timeout : {-0.001, nan, inf, 1e12}) {
        SCOPED_TRACE(timeout);
        EXPECT_THROW(PunctuationCommitLayer(timeout, sentenceMarks, true, queue, clock), std::invalid_argument);
    }
    // A mark has to be exactly one character: the first of these has none and the others have two.
    // Each stands beside a valid ".", so one bad mark is enough to refuse the whole set.
    for (const std::string mark : {"", "..", "?!", ". "}) {
        SCOPED_TRACE(mark);
        EXPECT_THROW(PunctuationCommitLayer(1.0, {".", mark}, true, queue, clock), std::invalid_argument);
    }

    // A zero interval commits at the next turn of the queue.
    PunctuationCommitLayer layer(0.0, {}, true, queue, clock);
    layer.setUpdateCallback([this](const CommitLayerUpdate& update) { received.push_back(update); });
    // With an empty set of marks the full stop splits nothing and the whole text stays a ghost.
    layer.processPartialText("no marks. at all");
    // The clock is not moved: a timer with a zero interval is due at once, but it still goes
    // through the queue.
    queue.runPending();
    ASSERT_EQ(received.size(), 2u);
    expectTexts(received[1], "no marks. at all", "");
}

}  // namespace PunctuationCommitTests
