/*
 * Drives KokoroAneSynthesizer through its seven stages with small generated models whose durations
 * and tones can be worked out from the token ids, so results are compared with calculated values.
 * A Chain hands the models over one stage at a time and logs the order in which they were
 * requested. That log lets the failure, frame cap and cancellation tests prove how far a call got
 * before it ended. The remaining helpers rebuild the expected frames and samples independently of
 * the synthesizer, and unwrap the error case a call threw.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "nimbrel/tests/support/KokoroStagedFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace kokoroAneSynthesizerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
using orvanta::platform::CancellationError;
using orvanta::platform::ml::MLModel;
using Synth = KokoroAneSynthesizer;

constexpr int kRow = 3;

// The chain's seven generated models (checking af_heart row 3) behind a
// lookup that records which stages were asked for and can leave some out.
struct Chain {
    // Tests erase or replace entries here to simulate a stage that is absent or has the wrong
    // model.
    std::map<KokoroAneStage, MLModel> models = loadKokoroStages(kokoroStagedFolder("af_heart", kRow));
    // Grows across runs on the same Chain, so a test that checks its exact content or size uses a
    // Chain that has run once.
    std::vector<KokoroAneStage> asked;
    // Optional hook, called in the middle of a lookup; the cancellation test uses it to request a
    // stop at a chosen stage.
    std::function<void(KokoroAneStage)> onLookup;

    // The returned callable holds a pointer to this Chain, so the Chain must outlive it and must
    // not be moved meanwhile.
    Synth::StageModels lookup() {
        return [this](KokoroAneStage stage) -> std::optional<MLModel> {
            // Logged before the search, so a stage that turns out to be missing still appears as
            // the last one asked for.
            asked.push_back(stage);
            if (onLookup) onLookup(stage);
            const auto it = models.find(stage);
            if (it == models.end()) return std::nullopt;
            return it->second;
        };
    }
};

// The voice row is loaded on first use and then shared by the tests through a const reference; a
// test that alters a style vector must copy it first.
const KokoroAneVoicePack::Slice& heart() {
    static const auto row = kokoroVoiceRow("af_heart", kRow);
    return row;
}

KokoroAneSynthesisResult run(Chain& chain, const std::vector<std::int32_t>& ids, float speed = 1.0f,
                             std::stop_token stop = {}) {
    return Synth::synthesize(ids, heart().styleS, heart().styleTimbre, speed, chain.lookup(), std::move(stop));
}

// Divides by the speed after a trip through half precision, because that changes the divisor for
// speeds such as 0.8, which becomes 0.7998046875. Clamping comes before the integer cast, so a
// huge quotient never reaches a cast it would overflow. The floor of 1 gives even a very short
// token one frame.
std::int32_t expectedFrames(int id, float speed) {
    const float raw = kokoroStagedDurationOf(id) / static_cast<float>(orvanta::platform::signal::Float16(speed));
    return static_cast<std::int32_t>(std::clamp(std::round(raw), 1.0f, 2000.0f));
}

// Samples the generated tail gives for the ids held for their frames.
std::vector<float> expectedAudio(const std::vector<std::int32_t>& ids, const std::vector<std::int32_t>& frames) {
    // The phase restarts at zero in each frame because m counts from 0 again, so a token held for
    // 4 frames is the same block four times, not one continuous sine. Needs one frame count per
    // id.
    std::vector<float> out;
    for (std::size_t t = 0; t < ids.size(); ++t)
        for (std::int32_t f = 0; f < frames[t]; ++f)
            for (std::size_t m = 0; m < kokoroStagedFrame; ++m)
                out.push_back(static_cast<float>(
                    0.5 * std::sin(2 * std::numbers::pi * kokoroStagedToneOf(ids[t]) * double(m) / 24000.0)));
    return out;
}

// Runs f and returns the payload of the expected error case. A different case, or no throw at all,
// records a non-fatal failure and returns an empty Case, so the caller's later field checks run
// and fail too. Exceptions other than KokoroAneError pass straight through.
template <typename Case>
Case errorCase(const std::function<void()>& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        if (const auto* c = std::get_if<Case>(&e.kind())) return *c;
        ADD_FAILURE() << "other error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(KokoroAneSynthesizer, AudioSpellsThePhonemesInOrderForTheirDurations) {
    Chain chain;
    // Ids between the two 0 tokens are out of numeric order, so audio that followed id order and
    // not input order would fail.
    const std::vector<std::int32_t> ids{0, 12, 7, 33, 50, 19, 0};
    const auto result = run(chain, ids);

    std::vector<std::int32_t> frames;
    for (const int id : ids) frames.push_back(expectedFrames(id, 1.0f));
    // Halves round away from zero: 3.5 -> 4, 4.5 -> 5, 5.5 -> 6.
    EXPECT_EQ(frames, (std::vector<std::int32_t>{1, 4, 4, 5, 2, 6, 1}));
    EXPECT_EQ(result.predictedDurations, frames);
    // The sum of the durations: 1 + 4 + 4 + 5 + 2 + 6 + 1 = 23.
    EXPECT_EQ(result.acousticFrames, 23);
    EXPECT_EQ(result.encoderTokens, 7);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_FALSE(result.normalizedText.has_value());
    EXPECT_EQ(result.phonemes, "");
    EXPECT_FALSE(result.usedFastVocoder);

    // Every stage's checks held (a failed one silences the frame), and each
    // frame carries its own token's tone.
    const auto expected = expectedAudio(ids, frames);
    // Must be fatal, since the loop below indexes both vectors by the expected size.
    ASSERT_EQ(result.samples.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result.samples[i] - expected[i]));
    EXPECT_LT(worst, 2e-3f);

    // A second check that doesn't depend on matching waveforms: it measures the pitch and length
    // of the tone runs. One run per id also shows that neighbouring tokens did not merge.
    const auto runs = nimbrel::testing::toneRuns(result.samples, 24000, kokoroStagedFrame, 30);
    ASSERT_EQ(runs.size(), ids.size());
    for (std::size_t t = 0; t < ids.size(); ++t) {
        EXPECT_NEAR(runs[t].frequency, kokoroStagedToneOf(ids[t]), 10) << t;
        EXPECT_EQ(runs[t].length, static_cast<std::size_t>(frames[t]) * kokoroStagedFrame) << t;
    }
    // Equality with the full list means each stage was looked up exactly once and in chain order.
    EXPECT_EQ(chain.asked, std::vector<KokoroAneStage>(allKokoroAneStages.begin(), allKokoroAneStages.end()));
}

// Durations must be divided by the speed before rounding. Id 12 shows it: it holds 4 frames at
// speed 1 but 7 at speed 0.5, where doubling the rounded value would give 8.
TEST(KokoroAneSynthesizer, SpeedReachesTheDurationModel) {
    Chain chain;
    const std::vector<std::int32_t> ids{0, 11, 12, 13, 14, 15, 0};
    for (const float speed : {0.5f, 1.0f, 1.5f, 2.0f, 0.8f}) {
        SCOPED_TRACE(speed);
        const auto result = run(chain, ids, speed);
        std::vector<std::int32_t> frames;
        for (const int id : ids) frames.push_back(expectedFrames(id, speed));
        EXPECT_EQ(result.predictedDurations, frames);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.acousticFrames) * kokoroStagedFrame);
    }
    // Literal values guard against a mistake shared by expectedFrames and the synthesizer. The 0
    // tokens shrink no further than one frame at double speed.
    EXPECT_EQ(run(chain, ids, 2.0f).predictedDurations, (std::vector<std::int32_t>{1, 1, 2, 2, 3, 1, 1}));
    EXPECT_EQ(run(chain, ids, 0.5f).predictedDurations, (std::vector<std::int32_t>{2, 5, 7, 9, 11, 3, 2}));
}

// Halves round away from zero, so 2.5 gives 3 where rounding to even would give 2. The limits
// apply afterwards: 1999.49 stays 1999, 1999.5 reaches 2000, 3.0e38 is held at 2000, and negatives
// rise to 1. An empty input gives an empty result.
TEST(KokoroAneSynthesizer, DurationsAreRoundedAndClamped) {
    const struct {
        std::vector<float> raw;
        std::vector<std::int32_t> frames;
    } cases[] = {
        {{0.4f, 1.5f, 2500.0f}, {1, 2, 2000}},
        {{0.5f, 2.5f, -0.5f, -3.0f, 0.0f}, {1, 3, 1, 1, 1}},
        {{1999.49f, 1999.5f, 3.0e38f, 1.49f}, {1999, 2000, 2000, 1}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Synth::predictedDurations(c.raw), c.frames);
    // Infinities are rejected, not clamped like large finite values. The bad value sits second, so
    // a check of the first element alone would miss it.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        const auto e = errorCase<KokoroAneError::NonFiniteModelOutput>([&] { Synth::predictedDurations(std::vector<float>{1.0f, bad}); });
        EXPECT_EQ(e.stage, "postAlbert");
        EXPECT_EQ(e.output, "duration");
    }
}

TEST(KokoroAneSynthesizer, FrameCapAndNonFiniteDurationsStopAfterTheDurationModel) {
    // The expected log when a call ends on its durations: alignment is never asked for.
    const std::vector<KokoroAneStage> upToDurations{KokoroAneStage::albert, KokoroAneStage::postAlbert};
    {
        Chain chain;
        const auto e = errorCase<KokoroAneError::AcousticFramesExceedCap>([&] { run(chain, {100, 101, 102}); });
        EXPECT_EQ(e.have, 2003);
        EXPECT_EQ(e.cap, 2000);
        EXPECT_EQ(chain.asked, upToDurations);
    }
    {
        Chain chain;
        // One frame over: id 108 fills all 2000 by itself, as the run further down shows, and the
        // 0 token adds 1. The cap therefore applies to the total, not just to single tokens.
        EXPECT_EQ(errorCase<KokoroAneError::AcousticFramesExceedCap>([&] { run(chain, {0, 108}); }).have, 2001);
    }
    for (const std::int32_t id : {103, 104, 105}) {
        Chain chain;
        const auto e = errorCase<KokoroAneError::NonFiniteModelOutput>([&] { run(chain, {0, 5, id, 0}); });
        EXPECT_EQ(e.stage, "postAlbert") << id;
        EXPECT_EQ(chain.asked, upToDurations) << id;
    }
    // Exactly at the cap runs to the end; clamped values keep their tones.
    Chain chain;
    const auto full = run(chain, {108});
    EXPECT_EQ(full.acousticFrames, 2000);
    EXPECT_EQ(full.samples.size(), 2000 * kokoroStagedFrame);
    const std::vector<std::int32_t> clamped{0, 106, 107, 109, 110, 0};
    const auto small = run(chain, clamped);
    EXPECT_EQ(small.predictedDurations, (std::vector<std::int32_t>{1, 1, 1, 1, 3, 1}));
    const auto runs = nimbrel::testing::toneRuns(small.samples, 24000, kokoroStagedFrame, 30);
    // Fatal because runs is indexed by token position below.
    ASSERT_EQ(runs.size(), clamped.size());
    for (std::size_t t = 0; t < clamped.size(); ++t) EXPECT_NEAR(runs[t].frequency, kokoroStagedToneOf(clamped[t]), 10);
}

TEST(KokoroAneSynthesizer, StyleVectorsReachTheModelsUnchanged) {
    Chain chain;
    const std::vector<std::int32_t> ids{0, 21, 22, 0};
    const auto loud = [](const std::vector<float>& s) {
        float peak = 0;
        for (const float v : s) peak = std::max(peak, std::abs(v));
        return peak;
    };
    const auto& row = heart();
    // The baseline must be audible, otherwise the silent results expected below would prove
    // nothing about style.
    EXPECT_NEAR(loud(Synth::synthesize(ids, row.styleS, row.styleTimbre, 1, chain.lookup()).samples), 0.5f, 0.01f);

    // Any change a stage can see silences the audio; durations do not depend on style.
    auto nudgedS = row.styleS;
    // Changes the last element, so a stage that received a truncated vector would not notice and
    // the audio would stay loud.
    nudgedS[127] += 0.25f;
    auto nudgedTimbre = row.styleTimbre;
    nudgedTimbre[0] += 1e-6f;  // only the single-precision noise input can see this one
    const auto other = kokoroVoiceRow("am_adam", kRow);
    const auto otherRow = kokoroVoiceRow("af_heart", kRow + 1);
    // The swapped case matters because both vectors have length 128, so the length check cannot
    // tell them apart; only the models can.
    const struct {
        const char* what;
        std::vector<float> s, timbre;
    } cases[] = {{"swapped", row.styleTimbre, row.styleS},
                 {"prosody nudged", nudgedS, row.styleTimbre},
                 {"timbre nudged", row.styleS, nudgedTimbre},
                 {"other voice", other.styleS, other.styleTimbre},
                 {"other row", otherRow.styleS, otherRow.styleTimbre}};
    for (const auto& c : cases) {
        const auto result = Synth::synthesize(ids, c.s, c.timbre, 1, chain.lookup());
        EXPECT_EQ(loud(result.samples), 0.0f) << c.what;
        EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 3, 4, 1})) << c.what;
    }
}

// The empty log at the end proves that both lengths are checked before the first lookup. When both
// are wrong, as in the third call, style_s is the one reported.
TEST(KokoroAneSynthesizer, StyleOfTheWrongLengthFailsBeforeAnyModel) {
    Chain chain;
    const std::vector<float> short127(127), long129(129), ok(128);
    EXPECT_EQ(errorCase<KokoroAneError::InvalidVoicePack>([&] { Synth::synthesize({0, 1, 0}, short127, ok, 1, chain.lookup()); }).reason,
              "style_s must be length 128, got 127");
    EXPECT_EQ(errorCase<KokoroAneError::InvalidVoicePack>([&] { Synth::synthesize({0, 1, 0}, ok, long129, 1, chain.lookup()); }).reason,
              "style_timbre must be length 128, got 129");
    EXPECT_EQ(errorCase<KokoroAneError::InvalidVoicePack>([&] { Synth::synthesize({0, 1, 0}, {}, long129, 1, chain.lookup()); }).reason,
              "style_s must be length 128, got 0");
    EXPECT_TRUE(chain.asked.empty());
}

// Models are looked up as the chain reaches them, not all at the start. With the vocoder gone,
// five earlier stages plus the vocoder request itself make six entries.
TEST(KokoroAneSynthesizer, MissingStageFailsAfterTheEarlierStagesRan) {
    Chain chain;
    chain.models.erase(KokoroAneStage::vocoder);
    KokoroAneError::ModelNotLoaded missing = errorCase<KokoroAneError::ModelNotLoaded>([&] { run(chain, {0, 3, 0}); });
    EXPECT_EQ(missing.name, "KokoroVocoder.mlmodelc");
    EXPECT_EQ(chain.asked.size(), 6u);
    EXPECT_EQ(chain.asked.back(), KokoroAneStage::vocoder);

    Chain none;
    none.models.clear();
    EXPECT_EQ(errorCase<KokoroAneError::ModelNotLoaded>([&] { run(none, {0, 3, 0}); }).name, "KokoroAlbert.mlmodelc");
    // A default-constructed lookup is reported like an empty chain, as the first stage not being
    // loaded.
    EXPECT_EQ(errorCase<KokoroAneError::ModelNotLoaded>(
                  [&] { Synth::synthesize({0}, heart().styleS, heart().styleTimbre, 1, Synth::StageModels{}); })
                  .name,
              "KokoroAlbert.mlmodelc");
}

TEST(KokoroAneSynthesizer, ModelFailuresAndMissingOutputsNameTheStage) {
    // The tail model in the prosody slot refuses the inputs it is given.
    Chain wrong;
    wrong.models.insert_or_assign(KokoroAneStage::prosody, wrong.models.at(KokoroAneStage::tail));
    const auto failed = errorCase<KokoroAneError::PredictionFailed>([&] { run(wrong, {0, 3, 0}); });
    EXPECT_EQ(failed.stage, "prosody");
    // The original failure must travel with the error, not just the stage name.
    EXPECT_TRUE(failed.underlying);

    // A vocoder whose output has another name.
    Chain misnamed;
    misnamed.models.insert_or_assign(
        KokoroAneStage::vocoder,
        MLModel::load(kokoroStagedFolder("af_heart", kRow, {"vocoder_output=x_out"}) / "KokoroVocoder.mlmodelc"));
    // The vocoder itself runs; the error arises because the output is fetched by the name x_pre,
    // which this model lacks.
    const auto shape = errorCase<KokoroAneError::UnexpectedOutputShape>([&] { run(misnamed, {0, 3, 0}); });
    EXPECT_EQ(shape.stage, "vocoder");
    EXPECT_EQ(shape.expected, "MLMultiArray for 'x_pre'");
    EXPECT_EQ(shape.got, "nil");
    // errorCase returns just the payload, so the message text is compared in a run of its own,
    // against an error built from the same three fields.
    try {
        run(misnamed, {0, 3, 0});
    } catch (const KokoroAneError& e) {
        EXPECT_STREQ(e.what(), KokoroAneError(KokoroAneError::UnexpectedOutputShape{"vocoder", "MLMultiArray for 'x_pre'", "nil"}).what());
    }
}

TEST(KokoroAneSynthesizer, TimingsCoverTheSevenStagesOnly) {
    Chain chain;
    const auto t = run(chain, {0, 8, 9, 0}).timings;
    // Fields are summed by hand so that totalMs is checked against the separate stages. The three
    // timings tested below belong to no stage of this chain and must stay zero.
    const double stages[] = {t.albert, t.postAlbert, t.alignment, t.prosody, t.noise, t.vocoder, t.tail};
    double sum = 0;
    for (const double ms : stages) {
        EXPECT_GT(ms, 0.0);
        sum += ms;
    }
    EXPECT_EQ(t.nativeSource, 0.0);
    EXPECT_EQ(t.decoder, 0.0);
    EXPECT_EQ(t.generator, 0.0);
    EXPECT_DOUBLE_EQ(t.totalMs(), sum);
}

TEST(KokoroAneSynthesizer, StopRequestEndsTheCallBetweenStages) {
    {
        // A stop requested beforehand must be noticed before the first lookup.
        Chain chain;
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(run(chain, {0, 3, 0}, 1, stop.get_token()), CancellationError);
        EXPECT_TRUE(chain.asked.empty());
    }
    // A stop asked while stage k is looked up lets k finish, then ends the
    // call before the next stage; after the tail there is nothing left to stop.
    for (std::size_t k = 0; k < allKokoroAneStages.size(); ++k) {
        const KokoroAneStage at = allKokoroAneStages[k];
        SCOPED_TRACE(std::string(toRaw(at)));
        Chain chain;
        std::stop_source stop;
        chain.onLookup = [&](KokoroAneStage s) {
            if (s == at) stop.request_stop();
        };
        // The tail is the last stage, so a stop raised during its lookup finds no later check and
        // the call returns normally.
        if (at == KokoroAneStage::tail) {
            EXPECT_NO_THROW(run(chain, {0, 3, 0}, 1, stop.get_token()));
        } else {
            try {
                run(chain, {0, 3, 0}, 1, stop.get_token());
                ADD_FAILURE() << "not stopped";
            } catch (const CancellationError&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "stopped with " << e.what();
            }
        }
        // Stage k is the last one asked for: a stop at index 2, alignment, leaves three entries,
        // and one at the tail leaves all seven.
        EXPECT_EQ(chain.asked.size(), k + 1);
    }
}

}  // namespace kokoroAneSynthesizerTests
