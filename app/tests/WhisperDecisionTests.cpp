/*
 * Checks the decision that chooses between a prompted decode, a decode without the prompt and a
 * verdict of foreign speech, and that names the further work needed before it can settle. Small
 * builders fill an evidence record, a table pairs each record with the expected reading and need,
 * and one loop runs the decision over the table. No model or audio is involved, since the evidence
 * is plain values. The rows share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Transcription/WhisperDecision.hpp"

namespace orvanta::whisperDecisionTests {
namespace {

using R = WhisperReading;
using N = WhisperNeed;

// Sample counts here are at 16 kHz, so 2 s is 32,000. The two constants sit well on either side of
// the 19,200 samples (1.2 s) where speech starts to count as long; the rows that test that edge
// give their own counts.
constexpr std::size_t kLong = 32'000;   // 2 s
constexpr std::size_t kShort = 12'800;  // 0.8 s

// Used for the failure message alone. The return after the switch covers a value that matches no
// case, so the function still yields a printable string.
const char* readingName(R reading) {
    switch (reading) {
        case R::prompted: return "prompted";
        case R::bare: return "bare";
        case R::foreign: return "foreign";
    }
    return "?";
}

const char* needName(N need) {
    switch (need) {
        case N::nothing: return "nothing";
        case N::bareDecode: return "bare decode";
        case N::scores: return "scores";
    }
    return "?";
}

// A prompted decode of `samples` with the model's foreign-speech tag.
WhisperEvidence tagged(std::size_t samples, float tag, float db = 60.0F) {
    // Fields not set here keep their defaults. The default of 60 dB is far above the 20 dB where
    // the noise allowance ends, so a row that omits it compares its tag with the unraised limit.
    WhisperEvidence e;
    e.samples = samples;
    e.foreignTag = tag;
    e.speechToNoiseDb = db;
    e.prompted = true;
    return e;
}

// A prompted decode that writes a prompt term, without a tag (a
// multilingual model), with what the bare decode and scoring found.
WhisperEvidence writesTerm(std::optional<bool> inBare, bool scored = false, std::optional<double> prompted = std::nullopt,
                           std::optional<double> bare = std::nullopt) {
    WhisperEvidence e;
    e.samples = kLong;
    e.prompted = true;
    e.writesPromptTerm = true;
    e.termsInBare = inBare;
    // Both findings come from the same bare decode, so they are present or absent together. When
    // present, the words count as different, which is what turns a short unsure row foreign even
    // though its term was spelt.
    e.sameWordsBare = inBare.has_value() ? std::optional<bool>(false) : std::nullopt;
    // Kept apart from the scores so that "not scored yet" differs from "scored, but a score is
    // missing": the first asks for scores, the second settles on the bare reading.
    e.scored = scored;
    e.promptedScore = prompted;
    e.bareScore = bare;
    return e;
}

// Takes the record by value, so a change touches that row's copy alone and can be written inline
// in the table.
template <typename F>
WhisperEvidence with(WhisperEvidence e, F change) {
    change(e);
    return e;
}

}  // namespace

// Each row sits on one side of one limit or guard of the decision: turning a
// comparison's strictness or dropping a guard moves a row to the other side.
TEST(WhisperDecision, DecidesFromTheEvidenceAloneAndAsksOnlyForWhatItLacks) {
    struct Row {
        std::string name;
        WhisperEvidence evidence;
        WhisperDecision expected;
    };
    // Limits rise by the noise allowance. At 12.5 dB it is 2, so the long limit goes from -10.5 to
    // -8.5: a tag of -8.6 stays prompted and -8.4 is foreign. For scores, -20 against -14 is a gap
    // of 6 and passes, while -20.01 does not.
    const std::vector<Row> rows{
        {"no tag, no term", with(WhisperEvidence{}, [](auto& e) { e.samples = kLong; }), {R::prompted, N::nothing}},
        // The tag against the long limit, clean.
        {"long, tag over the limit", tagged(kLong, -10.49F), {R::foreign, N::nothing}},
        {"long, tag at the limit", tagged(kLong, -10.5F), {R::prompted, N::nothing}},
        {"1.2 s counts as long", tagged(19'200, -9.0F), {R::foreign, N::nothing}},
        {"1.2 s, sure: no unsure band", tagged(19'200, -11.0F), {R::prompted, N::nothing}},
        // The noise allowance: 4 at 5 dB and under, half of it at 12.5 dB,
        // none from 20 dB.
        {"long, 5 dB, under the raised limit", tagged(kLong, -6.6F, 5.0F), {R::prompted, N::nothing}},
        {"long, 5 dB, over it", tagged(kLong, -6.4F, 5.0F), {R::foreign, N::nothing}},
        {"long, 0 dB, allowance held at 4", tagged(kLong, -6.4F, 0.0F), {R::foreign, N::nothing}},
        {"long, 12.5 dB, under", tagged(kLong, -8.6F, 12.5F), {R::prompted, N::nothing}},
        {"long, 12.5 dB, over", tagged(kLong, -8.4F, 12.5F), {R::foreign, N::nothing}},
        {"long, 20 dB, no allowance", tagged(kLong, -10.4F, 20.0F), {R::foreign, N::nothing}},
        // Short speech: its own limit, then the unsure band under it.
        {"short, over the short limit", tagged(kShort, -7.9F), {R::foreign, N::nothing}},
        {"short, at the short limit: unsure", tagged(kShort, -8.0F), {R::prompted, N::bareDecode}},
        {"short, unsure: the bare decode decides", tagged(kShort, -9.0F), {R::prompted, N::bareDecode}},
        {"short, at the unsure limit: sure", tagged(kShort, -9.5F), {R::prompted, N::nothing}},
        {"short, unsure, same words without the prompt",
         with(tagged(kShort, -9.0F), [](auto& e) { e.sameWordsBare = true, e.termsInBare = true; }), {R::prompted, N::nothing}},
        {"short, unsure, other words without the prompt",
         with(tagged(kShort, -9.0F), [](auto& e) { e.sameWordsBare = false, e.termsInBare = true; }), {R::foreign, N::nothing}},
        {"short, unsure, no prompt to change the reading",
         with(tagged(kShort, -9.0F), [](auto& e) { e.prompted = false; }), {R::prompted, N::nothing}},
        {"just under 1.2 s is short", tagged(19'199, -9.0F), {R::prompted, N::bareDecode}},
        {"short, 5 dB: the unsure band rises with the limit", tagged(kShort, -5.4F, 5.0F), {R::prompted, N::bareDecode}},
        {"short, 5 dB, under the raised band", tagged(kShort, -5.6F, 5.0F), {R::prompted, N::nothing}},
        // A term written: checked against the bare decode, then the scores.
        {"term written: decode without the prompt", writesTerm(std::nullopt), {R::prompted, N::bareDecode}},
        {"term spelt by the bare decode", writesTerm(true), {R::prompted, N::nothing}},
        {"term not spelt: score both", writesTerm(false), {R::prompted, N::scores}},
        {"prompted reading within the margin", writesTerm(false, true, -20.0, -14.0), {R::prompted, N::nothing}},
        {"prompted reading past the margin", writesTerm(false, true, -20.01, -14.0), {R::bare, N::nothing}},
        {"prompted reading not scored", writesTerm(false, true, std::nullopt, -14.0), {R::bare, N::nothing}},
        {"bare reading not scored", writesTerm(false, true, -3.0, std::nullopt), {R::bare, N::nothing}},
        {"term written without a prompt", with(writesTerm(std::nullopt), [](auto& e) { e.prompted = false; }),
         {R::prompted, N::nothing}},
        // Foreign speech is decided before anything is paid for.
        {"term written, tag over the limit", with(writesTerm(std::nullopt), [](auto& e) { e.foreignTag = -9.0F; }),
         {R::foreign, N::nothing}},
        {"term written and short unsure: one bare decode for both",
         with(writesTerm(std::nullopt), [](auto& e) { e.samples = kShort, e.foreignTag = -9.0F; }), {R::prompted, N::bareDecode}},
        {"short unsure, other words, term spelt", with(writesTerm(true), [](auto& e) { e.samples = kShort, e.foreignTag = -9.0F; }),
         {R::foreign, N::nothing}},
        {"long, sure, term not spelt", with(writesTerm(false), [](auto& e) { e.foreignTag = -12.0F; }), {R::prompted, N::scores}},
    };
    for (const auto& row : rows) {
        const auto got = WhisperDecision::decide(row.evidence);
        // Reading and need must both match. A mismatch does not stop the loop, so one run reports
        // each failing row by name.
        EXPECT_EQ(got, row.expected) << row.name << ": got " << readingName(got.reading) << " needing " << needName(got.needs)
                                     << ", expected " << readingName(row.expected.reading) << " needing "
                                     << needName(row.expected.needs);
    }
}

}  // namespace orvanta::whisperDecisionTests
