#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <variant>
#include <vector>

#include "core/UtteranceSegmenter.hpp"

namespace orvanta::utteranceSegmenterTests {
namespace {

using Seg = UtteranceSegmenter;
constexpr std::size_t kFrame = 320;  // default: 20 ms at 16 kHz

// A signal whose every frame has exactly the given level: alternating ±a.
std::vector<float> level(double dB, std::size_t samples) {
    const auto a = static_cast<float>(std::pow(10.0, dB / 20.0));
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = (i % 2 == 0) ? a : -a;
    return out;
}
std::vector<float> silence(std::size_t samples) { return std::vector<float>(samples, 0.0f); }
std::vector<float> frames(double dB, std::size_t n) { return level(dB, n * kFrame); }

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One event as seen by a test: its kind, the frame on which it came (1-based,
// counted over the whole stream) and its payload size.
struct Seen {
    char kind;  // 'S'tarted, 'P'artial, 'F'inal, 'D'ropped (size: its speech end)
    std::size_t frame;
    std::size_t size;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.kind << "@" << s.frame << "(" << s.size << ")";
}

Seen describe(const Seg::Event& e, std::size_t frame) {
    if (std::holds_alternative<Seg::Started>(e)) return {'S', frame, 0};
    if (const auto* p = std::get_if<Seg::Partial>(&e)) return {'P', frame, p->samples.size()};
    if (const auto* d = std::get_if<Seg::Dropped>(&e)) return {'D', frame, d->speechEnd};
    return {'F', frame, std::get<Seg::Final>(e).samples.size()};
}

// Feeds the signal one frame at a time so that each event is tied to its frame.
std::vector<Seen> feedByFrame(Seg& seg, const std::vector<float>& signal, std::size_t& frameCounter) {
    std::vector<Seen> seen;
    for (std::size_t i = 0; i + kFrame <= signal.size(); i += kFrame) {
        ++frameCounter;
        const auto events = seg.process(std::span(signal).subspan(i, kFrame));
        // One event a frame, but for a cut at the maximum: the final and the
        // start of what goes on.
        const bool cut = events.size() == 2 && std::holds_alternative<Seg::Final>(events[0]) &&
                         std::holds_alternative<Seg::Started>(events[1]);
        EXPECT_TRUE(events.size() <= 1 || cut) << events.size() << " events on frame " << frameCounter;
        for (const auto& e : events) seen.push_back(describe(e, frameCounter));
    }
    return seen;
}

std::vector<Seen> feedByFrame(Seg& seg, const std::vector<float>& signal) {
    std::size_t counter = 0;
    return feedByFrame(seg, signal, counter);
}

std::vector<float> finalSamples(const std::vector<Seg::Event>& events) {
    for (const auto& e : events)
        if (const auto* f = std::get_if<Seg::Final>(&e)) return f->samples;
    ADD_FAILURE() << "no final among " << events.size() << " events";
    return {};
}

std::size_t flushFinalSize(Seg& seg) {
    const auto events = seg.flush();
    if (events.size() != 1 || !std::holds_alternative<Seg::Final>(events[0])) {
        ADD_FAILURE() << "flush gave " << events.size() << " events, expected one final";
        return 0;
    }
    return std::get<Seg::Final>(events[0]).samples.size();
}

// Speech-like input: bursts of random samples well above the floor over a
// quiet random noise bed, separated by gaps; deterministic (seeded).
std::vector<float> burstsInNoise(std::size_t bursts, std::size_t burstFrames, std::size_t gapFrames,
                                 unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.00056f);  // about -65 dB
    std::normal_distribution<float> voice(0.0f, 0.056f);    // about -25 dB
    std::vector<float> out;
    auto add = [&](std::normal_distribution<float>& d, std::size_t n) {
        for (std::size_t i = 0; i < n * kFrame; ++i) out.push_back(d(rng));
    };
    add(noise, gapFrames);
    for (std::size_t b = 0; b < bursts; ++b) {
        add(voice, burstFrames);
        add(noise, gapFrames);
    }
    return out;
}

TEST(UtteranceSegmenter, ToneFromTheFirstFrameStartsOnTheFourthFrameWithoutPreroll) {
    Seg seg;
    // -20 dB is above max(-52, -70 + 9); the utterance holds only the 4 opening
    // frames, which the first partial (one cadence later) shows: 1280 + 12800.
    const auto seen = feedByFrame(seg, frames(-20, 44));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Seen{'S', 4, 0}));
    EXPECT_EQ(seen[1], (Seen{'P', 44, 1280 + 12800}));
    EXPECT_TRUE(seg.isInSpeech());
}

TEST(UtteranceSegmenter, SpeechAfterSilenceKeepsPrerollAndCutsTrailingSilenceTo200ms) {
    Seg seg;
    const auto signal = concat({silence(50 * kFrame), frames(-20, 50), silence(40 * kFrame)});
    std::vector<Seg::Event> events;
    for (std::size_t i = 0; i < signal.size(); i += 1000) {  // chunks unrelated to frames
        auto some = seg.process(std::span(signal).subspan(i, std::min<std::size_t>(1000, signal.size() - i)));
        events.insert(events.end(), some.begin(), some.end());
    }
    EXPECT_FALSE(seg.isInSpeech());

    // Pre-roll 5120 (12 silent + 4 voiced frames), 46 voiced frames, then 200 ms of the 27 silent ones.
    const auto out = finalSamples(events);
    ASSERT_EQ(out.size(), 5120u + 46 * kFrame + 3200);
    for (std::size_t i = 0; i < 12 * kFrame; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NE(out[12 * kFrame], 0.0f);
    EXPECT_NE(out[5120 + 46 * kFrame - 1], 0.0f);
    for (std::size_t i = out.size() - 3200; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(UtteranceSegmenter, ClosesAfter27SilentFramesNot28) {
    // silenceEndMs 550 with 20 ms frames is 27 frames (540 ms).
    Seg seg;
    std::size_t frame = 0;
    feedByFrame(seg, frames(-20, 30), frame);
    feedByFrame(seg, silence(26 * kFrame), frame);
    EXPECT_TRUE(seg.isInSpeech());
    auto last = feedByFrame(seg, silence(kFrame), frame);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], (Seen{'F', 57, 30 * kFrame + 3200}));
    EXPECT_FALSE(seg.isInSpeech());
}

TEST(UtteranceSegmenter, LevelsAgainstTheThresholdFloor) {
    // After a long digital silence the floor sinks towards -140 dB, but the
    // threshold never drops below minSpeechDB (-52).
    struct Row {
        double toneDB;
        bool starts;
    };
    for (const Row row : {Row{-50, true}, Row{-51.5, true}, Row{-53, false}, Row{-60, false}}) {
        Seg seg;
        const auto seen = feedByFrame(seg, concat({silence(500 * kFrame), frames(row.toneDB, 200)}));
        EXPECT_EQ(!seen.empty(), row.starts) << row.toneDB << " dB";
        if (row.starts) {
            EXPECT_EQ(seen[0], (Seen{'S', 504, 0})) << row.toneDB;
        }
    }
    // Digital silence alone never opens anything.
    Seg quiet;
    EXPECT_TRUE(feedByFrame(quiet, silence(3000 * kFrame)).empty());
}

TEST(UtteranceSegmenter, NoiseFloorRisesSlowlyAndRaisesTheThreshold) {
    // 20 s of steady -58 dB noise lift the floor (0.02 dB a frame) to -58, so
    // the threshold becomes -49: a -50 dB tone, voiced after silence, is not
    // voiced any more, while a -40 dB tone still is.
    {
        Seg seg;
        EXPECT_TRUE(feedByFrame(seg, concat({frames(-58, 1000), frames(-50, 300)})).empty());
    }
    {
        Seg seg;
        const auto seen = feedByFrame(seg, concat({frames(-58, 1000), frames(-40, 10)}));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0], (Seen{'S', 1004, 0}));
    }
}

TEST(UtteranceSegmenter, BurstTooShortIsDroppedAsNoise) {
    Seg seg;
    const auto seen = feedByFrame(seg, concat({silence(20 * kFrame), frames(-20, 4), silence(60 * kFrame)}));
    // Started on frame 24, handed out 20 silent frames (400 ms) later in the
    // pause, then 1280 voiced samples < 5600: no final, but the owner hears
    // of the drop (27 silent frames later) with where the speech ended: after
    // the 16 frames of pre-roll, the last 4 voiced.
    const std::vector<Seen> expected{{'S', 24, 0}, {'P', 24 + 20, 36 * kFrame}, {'D', 24 + 27, 16 * kFrame}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(seg.isInSpeech());
}

TEST(UtteranceSegmenter, LongSpeechWithoutPausesIsCutJustBeforeTheMaximumWithoutLosingAudio) {
    Seg seg;
    const auto seen = feedByFrame(seg, frames(-20, 1500));  // 30 s, never quieter
    // Started on frame 4 with 1280 samples; partials every 12800 samples. At
    // 432000 samples (frame 1350) every 200 ms stretch is as loud as the next:
    // the cut goes in the middle of the last 200 ms and the half second
    // before it (the 35 frames before the end), and the 18 frames after the
    // cut open the next utterance at once.
    std::vector<Seen> expected{{'S', 4, 0}};
    for (std::size_t k = 1; 1280 + 12800 * k < 432000; ++k) expected.push_back({'P', 4 + 40 * k, 1280 + 12800 * k});
    const std::size_t cut = 432000 - 18 * kFrame;
    expected.push_back({'F', 1350, cut});
    expected.push_back({'S', 1350, 0});
    expected.push_back({'P', 1350 + 40, 18 * kFrame + 12800});
    expected.push_back({'P', 1350 + 80, 18 * kFrame + 25600});
    expected.push_back({'P', 1350 + 120, 18 * kFrame + 38400});
    EXPECT_EQ(seen, expected);
    // Everything after the cut is in the next utterance.
    EXPECT_EQ(cut + flushFinalSize(seg), 1500 * kFrame);
}

TEST(UtteranceSegmenter, LongSpeechIsCutInItsLastPauseAndTheRestCarriedOn) {
    // 26 s of speech in which a 300 ms pause ends at 24 s, a quieter one at
    // 10 s (too early to cut at: the searched stretch is the last 8 s), then
    // speech up to 30 s. Samples carry their index so the cut shows exactly.
    auto signal = concat({frames(-20, 485), frames(-70, 15), frames(-20, 685), frames(-60, 15), frames(-20, 300)});
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] *= 1.0f + 1e-6f * static_cast<float>(i % 1000);
    Seg seg;
    std::vector<std::vector<float>> finals;
    for (std::size_t i = 0; i + kFrame <= signal.size(); i += kFrame) {
        for (auto& e : seg.process(std::span(signal).subspan(i, kFrame))) {
            if (auto* f = std::get_if<Seg::Final>(&e)) finals.push_back(std::move(f->samples));
        }
    }
    for (auto& e : seg.flush()) finals.push_back(std::move(std::get<Seg::Final>(e).samples));
    ASSERT_EQ(finals.size(), 2u);
    // The first final ends in the middle of the later pause (frames 1185 to
    // 1200).
    EXPECT_EQ(finals[0].size(), 1192 * kFrame);
    // Nothing lost, nothing twice: the two finals are the whole stream.
    std::vector<float> joined = finals[0];
    joined.insert(joined.end(), finals[1].begin(), finals[1].end());
    EXPECT_EQ(joined, signal);
}

TEST(UtteranceSegmenter, AFinalTellsWhereItsSpeechEnds) {
    Seg seg;
    std::vector<Seg::Final> finals;
    const auto collect = [&](std::vector<Seg::Event> events) {
        for (auto& e : events)
            if (auto* f = std::get_if<Seg::Final>(&e)) finals.push_back(std::move(*f));
    };
    // Ended by silence: the speech ends 200 ms before the trimmed final does.
    collect(seg.process(concat({silence(20 * kFrame), frames(-20, 50), silence(40 * kFrame)})));
    // Cut at the maximum inside a pause: the speech ends where the pause begins.
    collect(seg.process(concat({frames(-20, 1200), frames(-60, 15), frames(-20, 200)})));
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].speechEnd, finals[0].samples.size() - 10 * kFrame);
    // Both utterances open with a pre-roll of 12 silent frames.
    EXPECT_EQ(finals[0].speechEnd, (12 + 50) * kFrame);
    EXPECT_EQ(finals[1].speechEnd, (12 + 1200) * kFrame);
    EXPECT_GT(finals[1].samples.size(), finals[1].speechEnd);
}

TEST(UtteranceSegmenter, PartialsAreTheWholeUtteranceSoFar) {
    Seg seg;
    const auto signal = burstsInNoise(1, 150, 40);
    std::vector<Seg::Event> events = seg.process(signal);

    // Everything handed out is a slice of the input that starts 320 ms before
    // the start frame (the 4th voiced one, frame 44).
    const auto origin = signal.begin() + (44 * kFrame - 5120);
    std::vector<std::size_t> partialSizes;
    for (const auto& e : events)
        if (const auto* p = std::get_if<Seg::Partial>(&e)) {
            partialSizes.push_back(p->samples.size());
            EXPECT_TRUE(std::equal(p->samples.begin(), p->samples.end(), origin)) << "partial " << partialSizes.size();
        }
    // 146 voiced and 27 silent frames after the start: 4 cadences of 40
    // frames, the last 14 frames into the closing silence, which then gives
    // no pause partial of its own.
    EXPECT_EQ(partialSizes, (std::vector<std::size_t>{5120 + 12800, 5120 + 25600, 5120 + 38400, 5120 + 51200}));

    const auto final = finalSamples(events);
    ASSERT_EQ(final.size(), 5120 + 146 * kFrame + 3200);
    EXPECT_TRUE(std::equal(final.begin(), final.end(), origin));
}

TEST(UtteranceSegmenter, BurstsInNoiseGiveOneUtteranceEach) {
    Seg seg;
    const auto seen = feedByFrame(seg, burstsInNoise(3, 50, 75));
    // Per burst: start on its 4th frame, one partial 40 frames later, one 20
    // frames into the silence after it, final 27 frames after the burst:
    // pre-roll + 46 voiced frames + 200 ms.
    std::vector<Seen> expected;
    for (std::size_t b = 0; b < 3; ++b) {
        const std::size_t burstStart = 75 + b * 125;  // frames before this burst
        expected.push_back({'S', burstStart + 4, 0});
        expected.push_back({'P', burstStart + 44, 5120 + 12800});
        expected.push_back({'P', burstStart + 50 + 20, 5120 + 66 * kFrame});
        expected.push_back({'F', burstStart + 50 + 27, 5120 + 46 * kFrame + 3200});
    }
    EXPECT_EQ(seen, expected);
}

TEST(UtteranceSegmenter, APauseHandsOutTheUtteranceSoFarOnceAndSaysWhereTheSpeechEnds) {
    Seg seg;
    std::vector<Seg::Partial> partials;
    const auto talk = concat({frames(-20, 20), silence(20 * kFrame), frames(-20, 10), silence(40 * kFrame)});
    for (auto& e : seg.process(talk)) {
        if (auto* p = std::get_if<Seg::Partial>(&e)) partials.push_back(std::move(*p));
    }
    // One in each pause, 20 silent frames (400 ms) in, none more while it
    // lasts; the cadence counts from the last of them (40 frames later, after
    // the end). The first 4 voiced frames open the utterance, as its pre-roll.
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_EQ(partials[0].samples.size(), (20 + 20) * kFrame);
    EXPECT_EQ(partials[0].speechEnd, 20 * kFrame);
    EXPECT_EQ(partials[1].samples.size(), (20 + 20 + 10 + 20) * kFrame);
    EXPECT_EQ(partials[1].speechEnd, (20 + 20 + 10) * kFrame);

    // 0 turns them off: the cadence alone, every 40 frames after the start.
    Seg never(Seg::Config{.pausePartialMs = 0});
    std::vector<std::size_t> sizes;
    for (const auto& e : never.process(talk))
        if (const auto* p = std::get_if<Seg::Partial>(&e)) sizes.push_back(p->samples.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{44 * kFrame}));
}

TEST(UtteranceSegmenter, ChunkingDoesNotChangeTheEvents) {
    const auto signal = concat({burstsInNoise(2, 80, 60), frames(-20, 1400), burstsInNoise(1, 30, 50, 11)});
    Seg reference;
    const auto expected = reference.process(signal);
    ASSERT_GE(expected.size(), 10u);

    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{319}, std::size_t{320}, std::size_t{321},
                              std::size_t{1024}, std::size_t{4800}}) {
        Seg seg;
        std::vector<Seg::Event> events;
        for (std::size_t i = 0; i < signal.size(); i += chunk) {
            auto some = seg.process(std::span(signal).subspan(i, std::min(chunk, signal.size() - i)));
            events.insert(events.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
        }
        ASSERT_EQ(events.size(), expected.size()) << "chunk " << chunk;
        for (std::size_t k = 0; k < events.size(); ++k) {
            ASSERT_EQ(events[k].index(), expected[k].index()) << "chunk " << chunk << " event " << k;
            if (const auto* p = std::get_if<Seg::Partial>(&events[k])) {
                EXPECT_EQ(p->samples, std::get<Seg::Partial>(expected[k]).samples) << "chunk " << chunk;
            } else if (const auto* f = std::get_if<Seg::Final>(&events[k])) {
                EXPECT_EQ(f->samples, std::get<Seg::Final>(expected[k]).samples) << "chunk " << chunk;
            }
        }
    }
}

TEST(UtteranceSegmenter, LessThanAFrameWaitsForTheNextCall) {
    Seg seg;
    const auto tone = frames(-20, 4);
    EXPECT_TRUE(seg.process(std::span(tone).first(3 * kFrame + 319)).empty());
    EXPECT_FALSE(seg.isInSpeech());
    // The one missing sample completes the fourth frame.
    const auto events = seg.process(std::span(tone).last(1));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Seg::Started>(events[0]));
    EXPECT_TRUE(seg.process({}).empty());
}

TEST(UtteranceSegmenter, FlushClosesTheOpenUtteranceOnce) {
    Seg idle;
    EXPECT_TRUE(idle.flush().empty());

    Seg seg;
    // 30 voiced frames then 20 silent ones: 200 ms of the silence is kept.
    feedByFrame(seg, concat({frames(-20, 30), silence(20 * kFrame)}));
    ASSERT_TRUE(seg.isInSpeech());
    EXPECT_EQ(flushFinalSize(seg), 30 * kFrame + 3200);
    EXPECT_FALSE(seg.isInSpeech());
    EXPECT_TRUE(seg.flush().empty());

    // Too little voice: flush ends the utterance with its drop, no final.
    Seg brief;
    feedByFrame(brief, frames(-20, 10));
    ASSERT_TRUE(brief.isInSpeech());
    const auto dropped = brief.flush();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Seg::Dropped>(dropped[0]));
    EXPECT_FALSE(brief.isInSpeech());
}

TEST(UtteranceSegmenter, FlushLeavesAPartialFrameForLater) {
    Seg seg;
    const auto tone = frames(-20, 4);
    seg.process(std::span(tone).first(3 * kFrame + 100));
    EXPECT_TRUE(seg.flush().empty());
    const auto events = seg.process(std::span(tone).last(220));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Seg::Started>(events[0]));
}

TEST(UtteranceSegmenter, EngineMaximumAndOtherRatesScaleEveryLength) {
    // 8 kHz, 10 ms frames (80 samples), 5 s maximum: cut at 40000 samples.
    Seg::Config cfg;
    cfg.sampleRate = 8000;
    cfg.frameMs = 10;
    cfg.maxUtteranceMs = 5000;
    Seg seg(cfg);
    const auto events = seg.process(level(-20, 8000 * 6));
    std::vector<std::size_t> finals;
    for (const auto& e : events)
        if (const auto* f = std::get_if<Seg::Final>(&e)) finals.push_back(f->samples.size());
    // No pause in a steady tone: the cut is in the middle of the last 200 ms
    // and the half second before (20 + 50 frames of 10 ms).
    EXPECT_EQ(finals, std::vector<std::size_t>{40000 - 35 * 80});
}

TEST(UtteranceSegmenter, RefusesConfigurationsOutsideItsLimits) {
    auto with = [](auto change) {
        Seg::Config cfg;
        change(cfg);
        return cfg;
    };
    const Seg::Config bad[] = {
        with([](Seg::Config& c) { c.sampleRate = 0; }),
        with([](Seg::Config& c) { c.sampleRate = -16000; }),
        with([](Seg::Config& c) { c.frameMs = 0; }),
        with([](Seg::Config& c) { c.frameMs = -20; }),
        with([](Seg::Config& c) {  // 0.8 sample per frame
            c.sampleRate = 40;
            c.frameMs = 20;
        }),
        with([](Seg::Config& c) { c.maxUtteranceMs = std::numeric_limits<std::int64_t>::max() / 1000; }),
        with([](Seg::Config& c) { c.prerollMs = std::numeric_limits<std::int64_t>::max(); }),
    };
    for (const auto& cfg : bad) EXPECT_THROW(Seg{cfg}, std::invalid_argument);
    EXPECT_NO_THROW(Seg{Seg::Config{}});
}

}  // namespace
}  // namespace orvanta::utteranceSegmenterTests
