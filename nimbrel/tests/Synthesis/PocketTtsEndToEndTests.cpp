// Text to audio through the PocketTTS manager on the generated language pack,
// whose audio spells the tokens it was given: every 80 ms frame is one tone
// (200 + 10 × token id Hz) or silence, with the decoder's phase carried in
// its state. The checks read the written audio back and compare it with what
// the text's chunks and tokens must give, frame by frame and sample by sample:
// the chunks are worked out by hand from the text rules, the tokens come from
// the reference encoder (spm_encode).

#include "nimbrel/TTS/PocketTTS/PocketTtsManager.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/PocketTtsTestPack.hpp"
#include "nimbrel/tests/support/SpmReference.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace PocketTtsEndToEndTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace pp = nimbrel::testing::pocket_pack;
namespace files = orvanta::platform::files;
using nimbrel::testing::PocketTtsTestPack;
using nimbrel::testing::readWav;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;

// A copy of the shared pack for this file: a store given a pack's root
// deletes the step model of the precision it does not use.
const PocketTtsTestPack* endToEndPack() {
    static std::once_flag once;
    static std::unique_ptr<TempDir> folder;
    static std::optional<PocketTtsTestPack> pack;
    std::call_once(once, [] {
        const PocketTtsTestPack* shared = nimbrel::testing::sharedPocketTtsTestPack();
        if (shared == nullptr) return;
        folder = std::make_unique<TempDir>();
        pack = nimbrel::testing::copyPocketTtsTestPack(*shared, folder->path());
    });
    return pack ? &*pack : nullptr;
}

#define REQUIRE_PACK(pack)                                                     \
    const PocketTtsTestPack* pack = endToEndPack();                            \
    if (pack == nullptr) {                                                     \
        GTEST_SKIP() << "spm_train or the Debian Reference pages missing";     \
    }                                                                          \
    checkPremises(*pack);                                                      \
    if (::testing::Test::HasFatalFailure()) return


const std::string kTwoSentences =
    "The package manager keeps a list of every file it installed. Remove a package and its files go with it.";
// Two sentences, the second with three clauses: small enough for one chunk
// at the default budget, cut at sentences and clauses at 16 tokens.
const std::string kLong =
    "Debian keeps its packages in archives. The files are in the archive, the lists are on the mirror, and the "
    "package is on the system.";

// One chunk as the text rules make it, worked out by hand: the text given to
// the model (normalised) and the frames it speaks after end of speech (3
// after fewer than five words, else 1).
struct Spoken {
    std::string text;
    int framesAfterEos = 1;
};

// The ids the reference encoder, spm_encode, gives for `text` with the pack's tokenizer.
std::vector<int> referenceIds(const PocketTtsTestPack& pack, const std::string& text) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<int>> known;
    std::lock_guard lock(mutex);
    if (const auto hit = known.find(text); hit != known.end()) return hit->second;
    return known[text] = nimbrel::testing::spmEncodeIds(pack.constants() / "tokenizer.model", text);
}

std::size_t wordCount(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string word; in >> word;) ++n;
    return n;
}

// The frames the chunks must make: each chunk's tokens, then its silent tail
// (framesAfterEos + 2: the end-of-speech frame and one more), cut at the
// chunk's budget: the cache left after the voice and the tokens, or one
// second a word plus two (12.5 frames a second), whichever is smaller.
std::vector<int> expectedValues(const PocketTtsTestPack& pack, const std::vector<Spoken>& chunks, int voicePosition) {
    std::vector<int> all;
    for (const auto& chunk : chunks) {
        const auto ids = referenceIds(pack, chunk.text);
        auto values = pp::expectedFrameValues(ids, chunk.framesAfterEos + 2);
        const int room = 512 - voicePosition - static_cast<int>(ids.size());
        const int estimate = static_cast<int>((static_cast<double>(wordCount(chunk.text)) + 2.0) * 12.5);
        values.resize(std::min(values.size(), static_cast<std::size_t>(std::max(0, std::min(room, estimate)))));
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

const std::string kPad(8, ' ');  // a short text is spoken after eight spaces
const std::vector<Spoken> kHelloSpoken{{kPad + "Hello there.", 3}};
const std::vector<Spoken> kTwoSentencesSpoken{{kTwoSentences, 1}};
const std::vector<Spoken> kLongSpoken{{kLong, 1}};
// At 16 tokens: the first sentence alone, then the second cut at its clauses;
// the pieces after its first continue the sentence and are spoken as written.
const std::vector<Spoken> kLongAt16{{"Debian keeps its packages in archives.", 1},
                                    {"The files are in the archive.", 1},
                                    {"the lists are on the mirror,", 1},
                                    {"and the package is on the system.", 1}};

// The premises of the hand-made chunks above, checked with the reference
// encoder: the chunker's choices follow from these counts.
void checkPremises(const PocketTtsTestPack& pack) {
    const auto count = [&](const std::string& t) { return referenceIds(pack, t).size(); };
    // The default budget (50 tokens) takes each text whole.
    ASSERT_LE(count(kTwoSentences), 50u);
    ASSERT_LE(count(kLong), 50u);
    // At 16: the text is cut at sentences, the second sentence is too long...
    ASSERT_GT(count(kLong), 16u);
    ASSERT_LE(count("Debian keeps its packages in archives."), 16u);
    ASSERT_GT(count("The files are in the archive, the lists are on the mirror, and the package is on the system."), 16u);
    // ...so it is cut at clauses, no two of which fit together...
    ASSERT_LE(count("The files are in the archive."), 16u);
    ASSERT_GT(count("The files are in the archive, the lists are on the mirror."), 16u);
    ASSERT_LE(count("The lists are on the mirror."), 16u);
    ASSERT_GT(count("The lists are on the mirror, and the package is on the system."), 16u);
    ASSERT_LE(count("And the package is on the system."), 16u);
    // ...and no two pieces are joined again.
    ASSERT_GT(count("Debian keeps its packages in archives. The files are in the archive,"), 16u);
    ASSERT_GT(count("the lists are on the mirror, and the package is on the system."), 16u);
}

// Token frames sound at 0.5 when there is no noise (temperature 0); the
// generator's float arithmetic and the reference's differ in the last bits.
void expectSamplesNear(std::span<const float> actual, std::span<const float> expected) {
    ASSERT_EQ(actual.size(), expected.size());
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const float d = std::abs(actual[i] - expected[i]);
        if (d > worst) worst = d, at = i;
    }
    EXPECT_LT(worst, 2e-3f) << "sample " << at << " (frame " << at / pp::samplesPerFrame << ")";
}

struct DrainedFrames {
    std::vector<PocketTtsAudioFrame> frames;
    std::vector<float> samples;
};

DrainedFrames drain(PocketTtsFrameStream& stream) {
    DrainedFrames out;
    while (auto frame = stream.next()) {
        out.samples.insert(out.samples.end(), frame->samples.begin(), frame->samples.end());
        out.frames.push_back(std::move(*frame));
    }
    return out;
}

using NotFound = PocketTTSError::ModelNotFound;
using testsupport::pocketFailure;
const std::string kNotInitialized = "PocketTTS model not initialized";

// Fails unless the call throws processingFailed.
void expectProcessingFailed(const std::function<void()>& call) {
    const std::string reason = pocketFailure(call);
    EXPECT_TRUE(reason != "<no error>" && !reason.starts_with("other case")) << reason;
}

// No test may reach a real hub: anything the pack lacks is asked of an empty local one.
class PocketTtsEndToEnd : public ::testing::Test {
protected:
    std::unique_ptr<PocketTtsManager> manager(const PocketTtsTestPack& pack, Placement placement = Placement::gpu,
                                              Precision precision = Precision::fp16, std::string voice = "alba") {
        return std::make_unique<PocketTtsManager>(std::move(voice), PocketTtsLanguage::english, pack.root, precision,
                                                  placement);
    }
    std::unique_ptr<PocketTtsManager> initialized(const PocketTtsTestPack& pack, Placement placement = Placement::gpu,
                                                  Precision precision = Precision::fp16) {
        auto m = manager(pack, placement, precision);
        m->initialize();
        return m;
    }

    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir dir;
};

// MARK: - The manager's own rules

TEST_F(PocketTtsEndToEnd, EveryGatedOperationFailsUntilInitializedAndAgainAfterCleanup) {
    REQUIRE_PACK(pack);
    auto m = manager(*pack);
    const PocketTtsVoiceData voice = PocketTtsManager::loadClonedVoice(pack->clonedVoice);
    const std::map<std::string, std::function<void()>> gated{
        {"synthesize", [&] { m->synthesize("Hello there."); }},
        {"synthesize voice data", [&] { m->synthesize("Hello there.", voice); }},
        {"synthesizeDetailed", [&] { m->synthesizeDetailed("Hello there."); }},
        {"synthesizeStreaming", [&] { m->synthesizeStreaming("Hello there."); }},
        {"synthesizeStreaming voice data", [&] { m->synthesizeStreaming("Hello there.", voice); }},
        {"makeSession", [&] { m->makeSession(); }},
        {"makeSession voice data", [&] { m->makeSession(voice); }},
        {"synthesizeToFile", [&] { m->synthesizeToFile("Hello there.", dir.path() / "out.wav"); }},
    };
    const auto expectGated = [&](const std::string& stage) {
        EXPECT_FALSE(m->isAvailable()) << stage;
        for (const auto& [name, call] : gated) {
            EXPECT_EQ(pocketFailure<NotFound>(call), kNotInitialized) << stage << ": " << name;
        }
    };
    expectGated("before initialize");
    try {
        m->synthesize("Hello there.");
    } catch (const PocketTTSError& e) {
        EXPECT_STREQ(e.what(), "Model PocketTTS model not initialized not found");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));

    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    EXPECT_FALSE(m->synthesize("Hello there.", std::nullopt, 0.0f).empty());
    m->cleanup();
    expectGated("after cleanup");
    // The store kept what it loaded: initialising again is enough.
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    EXPECT_FALSE(m->synthesize("Hello there.", std::nullopt, 0.0f).empty());
    EXPECT_EQ(m->language(), PocketTtsLanguage::english);
}

TEST_F(PocketTtsEndToEnd, FailedInitializeLeavesTheManagerUnavailable) {
    REQUIRE_PACK(pack);
    // A copy of the pack whose BOS embedding is cut short: the constants fail to load.
    const auto broken = nimbrel::testing::copyPocketTtsTestPack(*pack, dir.path());
    fs::resize_file(broken.constants() / "bos_emb.bin", 64);
    PocketTtsManager m("alba", PocketTtsLanguage::english, broken.root, Precision::fp16, Placement::gpu);
    EXPECT_ANY_THROW(m.initialize());
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(pocketFailure<NotFound>([&] { m.synthesize("Hello there."); }), kNotInitialized);
}

TEST_F(PocketTtsEndToEnd, AnAbsentVoiceMeansTheLatestDefault) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    const auto unknownVoice = [&] {
        try {
            m->synthesize("Hello there.", std::nullopt, 0.0f);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    m->setDefaultVoice("nobody");
    const std::string error = unknownVoice();
    EXPECT_NE(error.find("nobody"), std::string::npos) << error;
    // A name given to the call wins over the default.
    EXPECT_FALSE(m->synthesize("Hello there.", std::string("marius"), 0.0f).empty());
    EXPECT_ANY_THROW(m->makeSession());
    m->setDefaultVoice("marius");
    EXPECT_FALSE(m->synthesize("Hello there.", std::nullopt, 0.0f).empty());
    EXPECT_NE(m->makeSession(), nullptr);
}

// Through the synthesiser face: synthesizeDetailed's defaults with the
// request's voice. Seeded from the system, so only the length can match.
TEST_F(PocketTtsEndToEnd, SpeaksThroughTheSynthesizerFace) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    const auto family = m->synthesizeDetailed("Hello there.", std::string("marius"));
    testsupport::expectFaceSpeaksAsFamily(*m, TtsBackend::pocketTts, {.text = "Hello there.", .voice = "marius"},
                                          {family.samples, 24000, false});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(m->generate({.text = "Hello there.", .stop = stop.get_token()}), orvanta::platform::CancellationError);
}

TEST_F(PocketTtsEndToEnd, ArgumentsAreCheckedBeforeAnyAudio) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float t : {-0.1f, nan, inf}) {
        SCOPED_TRACE(t);
        expectProcessingFailed([&] { m->synthesizeStreaming("Hello there.", std::nullopt, t); });
        expectProcessingFailed([&] { m->synthesize("Hello there.", std::nullopt, t); });
        expectProcessingFailed([&] { m->makeSession(std::nullopt, t); });
    }
    expectProcessingFailed([&] { m->synthesizeStreaming("Hello there.", std::nullopt, 0.7f, 0); });
    PocketTtsVoiceData broken = PocketTtsManager::loadClonedVoice(pack->clonedVoice);
    broken.promptLength += 1;  // claims a frame it does not hold
    expectProcessingFailed([&] { m->synthesize("Hello there.", broken); });
    expectProcessingFailed([&] { m->makeSession(broken); });
}

// MARK: - Writing files

TEST_F(PocketTtsEndToEnd, AnExistingFileIsReplacedOnlyBySuccessfulAudio) {
    REQUIRE_PACK(pack);
    const fs::path out = dir.path() / "speech.wav";
    const std::string earlier = "earlier recording";
    files::writeAtomically(out, earlier);
    const auto unchanged = [&](const char* when) { EXPECT_EQ(files::readFile(out), earlier) << when; };

    auto m = manager(*pack);
    EXPECT_ANY_THROW(m->synthesizeToFile(kTwoSentences, out));
    unchanged("not initialised");

    m->initialize();
    EXPECT_ANY_THROW(m->synthesizeToFile(kTwoSentences, out, std::string("nobody")));
    unchanged("unknown voice");
    EXPECT_ANY_THROW(m->synthesizeToFile(kTwoSentences, out, std::nullopt, -1.0f));
    unchanged("bad temperature");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(m->synthesizeToFile(kTwoSentences, out, std::nullopt, 0.0f, false,
                                     PocketTtsConstants::maxTokensPerChunk, stop.get_token()),
                 orvanta::platform::CancellationError);
    unchanged("cancelled");
    EXPECT_ANY_THROW(m->synthesizeToFile(kTwoSentences, dir.path() / "missing" / "speech.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    m->synthesizeToFile(kTwoSentences, out, std::nullopt, 0.0f, false);
    EXPECT_EQ(pp::frameValues(out), expectedValues(*pack, kTwoSentencesSpoken, pp::alba.positions));
    // Nothing of the write is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// MARK: - What the audio says

TEST_F(PocketTtsEndToEnd, TextBecomesItsTokensInOrderWithTheEndOfSpeechTail) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    struct Case {
        std::string text;
        std::vector<Spoken> spoken;
        int tail;  // silent frames after the last token: 3 after a short text, 1 after a long one, plus 2
    };
    const Case cases[] = {
        {"Hello there.", kHelloSpoken, 5},
        // Quotes unified, blanks collapsed and a full stop added; the first
        // character is no letter, so nothing is raised.
        {" \u201Cevery  mirror\u201D offers\n the very same files ",
         {{"\"every mirror\" offers the very same files.", 1}}, 3},
        {"every mirror offers the very same files;", {{"Every mirror offers the very same files.", 1}}, 3},
        {kTwoSentences, kTwoSentencesSpoken, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto values = expectedValues(*pack, c.spoken, pp::alba.positions);
        ASSERT_GE(values.size(), static_cast<std::size_t>(c.tail));
        EXPECT_TRUE(std::all_of(values.end() - c.tail, values.end(), [](int v) { return v == pp::silence; }));
        EXPECT_NE(values[values.size() - c.tail - 1], pp::silence);

        const fs::path out = dir.path() / "speech.wav";
        m->synthesizeToFile(c.text, out, std::nullopt, 0.0f, false);
        EXPECT_EQ(pp::frameValues(out), values);

        // Sample by sample: one phase chain over every frame and chunk.
        const auto detailed = m->synthesizeDetailed(c.text, std::nullopt, 0.0f, false);
        EXPECT_EQ(detailed.frameCount, static_cast<int>(values.size()));
        EXPECT_FALSE(detailed.eosStep);
        expectSamplesNear(detailed.samples, pp::expectedAudio(values));
        // The WAV is peak-normalised (0.5 becomes 1); the samples are not.
        EXPECT_EQ(detailed.audio, m->synthesize(c.text, std::nullopt, 0.0f, false));
        const auto wav = readWav(out);
        EXPECT_NEAR(*std::max_element(wav.samples.begin(), wav.samples.end()), 1.0f, 1e-3f);
    }
}

TEST_F(PocketTtsEndToEnd, ChunksJoinWithoutABreakInTheDecoder) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    const int maxTokens = 16;
    const auto values = expectedValues(*pack, kLongAt16, pp::alba.positions);

    auto stream = m->synthesizeStreaming(kLong, std::nullopt, 0.0f, maxTokens);
    const auto drained = drain(stream);
    ASSERT_EQ(drained.frames.size(), values.size());
    std::size_t k = 0;
    for (std::size_t c = 0; c < kLongAt16.size(); ++c) {
        const auto frames = expectedValues(*pack, {kLongAt16[c]}, pp::alba.positions).size();
        for (std::size_t f = 0; f < frames; ++f, ++k) {
            const auto& frame = drained.frames[k];
            EXPECT_EQ(frame.samples.size(), static_cast<std::size_t>(pp::samplesPerFrame));
            EXPECT_EQ(frame.chunkIndex, static_cast<int>(c));
            EXPECT_EQ(frame.frameIndex, static_cast<int>(f));
            EXPECT_EQ(frame.chunkCount, static_cast<int>(kLongAt16.size()));
            EXPECT_FALSE(frame.utteranceIndex);
        }
    }
    EXPECT_EQ(pp::frameValues(drained.samples), values);
    expectSamplesNear(drained.samples, pp::expectedAudio(values));
    // Whole-text synthesis is the same frames joined end to end.
    const auto whole = m->synthesizeDetailed(kLong, std::nullopt, 0.0f, false, maxTokens);
    EXPECT_EQ(whole.samples, drained.samples);
}

TEST_F(PocketTtsEndToEnd, EveryPlacementSaysTheSameText) {
    REQUIRE_PACK(pack);
    struct Case {
        Placement placement;
        Precision precision;
    };
    // The fp16 loads cleared the int8 step model: that run gets a pack of its own.
    const auto int8Pack = nimbrel::testing::copyPocketTtsTestPack(*nimbrel::testing::sharedPocketTtsTestPack(), dir.path());
    const Case cases[] = {{Placement::gpu, Precision::fp16},
                          {Placement::gpu, Precision::int8},
                          {Placement::ane, Precision::fp16},
                          {Placement::aneState, Precision::fp16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toRaw(c.placement)) + (c.precision == Precision::int8 ? " int8" : " fp16"));
        auto m = initialized(c.precision == Precision::int8 ? int8Pack : *pack, c.placement, c.precision);
        const bool state = c.placement == Placement::aneState;
        const auto values = expectedValues(*pack, kTwoSentencesSpoken, pp::alba.positions);
        const auto result = m->synthesizeDetailed(kTwoSentences, std::nullopt, 0.0f, false);
        EXPECT_EQ(pp::frameValues(result.samples), values);
        expectSamplesNear(result.samples, pp::expectedAudio(values));

        // The on-model state placement streams through a session of one utterance.
        auto stream = m->synthesizeStreaming("Hello there.", std::nullopt, 0.0f);
        const auto drained = drain(stream);
        ASSERT_FALSE(drained.frames.empty());
        for (const auto& frame : drained.frames) {
            EXPECT_EQ(frame.utteranceIndex, state ? std::optional<int>(0) : std::nullopt);
        }
    }
}

TEST_F(PocketTtsEndToEnd, ConcurrentCallsOnOneManagerEachGetTheirOwnText) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    const std::string texts[] = {"Hello there.", kTwoSentences, kLong};
    const std::vector<Spoken> spoken[] = {kHelloSpoken, kTwoSentencesSpoken, kLongSpoken};
    std::vector<int> heard[3];
    {
        std::vector<std::jthread> callers;
        callers.emplace_back([&] {
            heard[0] = pp::frameValues(m->synthesizeDetailed(texts[0], std::nullopt, 0.0f, false).samples);
        });
        callers.emplace_back([&] {
            auto stream = m->synthesizeStreaming(texts[1], std::nullopt, 0.0f);
            heard[1] = pp::frameValues(drain(stream).samples);
        });
        callers.emplace_back([&] {
            auto session = m->makeSession(std::nullopt, 0.0f, 5);
            session->enqueue(texts[2]);
            session->finish();
            heard[2] = pp::frameValues(drain(session->frames()).samples);
        });
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(heard[k], expectedValues(*pack, spoken[k], pp::alba.positions)) << texts[k];
}

// MARK: - Sessions and seeds

TEST_F(PocketTtsEndToEnd, SessionHandsTheDecoderOverFromOneUtteranceToTheNext) {
    REQUIRE_PACK(pack);
    for (const Placement placement : {Placement::gpu, Placement::aneState}) {
        SCOPED_TRACE(toRaw(placement));
        auto m = initialized(*pack, placement);
        auto session = m->makeSession(std::string("marius"), 0.0f, 1);
        const std::vector<std::string> texts{"Hello there.", "   \n", kTwoSentences};
        for (const auto& t : texts) session->enqueue(t);
        session->finish();
        const auto drained = drain(session->frames());

        const auto first = expectedValues(*pack, kHelloSpoken, pp::marius.positions);
        const auto second = expectedValues(*pack, kTwoSentencesSpoken, pp::marius.positions);
        std::vector<int> values = first;
        values.insert(values.end(), second.begin(), second.end());
        ASSERT_EQ(drained.frames.size(), values.size());
        for (std::size_t k = 0; k < drained.frames.size(); ++k) {
            // The blank text is skipped without using up an index.
            EXPECT_EQ(drained.frames[k].utteranceIndex, k < first.size() ? 0 : 1) << k;
        }
        // One phase chain: the second utterance starts where the first left the decoder.
        expectSamplesNear(drained.samples, pp::expectedAudio(values));
        EXPECT_EQ(pp::frameValues(drained.samples), values);
    }
}

TEST_F(PocketTtsEndToEnd, SameSeedSameAudio) {
    REQUIRE_PACK(pack);
    auto m = initialized(*pack);
    const auto speak = [&](std::optional<std::uint64_t> seed) {
        auto session = m->makeSession(std::nullopt, 0.7f, seed);
        session->enqueue(kTwoSentences);
        session->finish();
        return drain(session->frames()).samples;
    };
    const auto a = speak(7), b = speak(7), c = speak(8);
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), c.size());
    EXPECT_NE(a, c);
    // The noise shows as each tone frame's loudness; the tones stay the text's.
    const auto values = expectedValues(*pack, kTwoSentencesSpoken, pp::alba.positions);
    EXPECT_EQ(pp::frameValues(a), values);
    const auto amplitudes = pp::frameAmplitudes(a);
    EXPECT_GT(std::count_if(amplitudes.begin(), amplitudes.end(),
                            [](float amp) { return amp > 0 && std::abs(amp - pp::baseAmplitude) > 1e-3f; }),
              0);
    // Whole-text calls draw their own seed every time.
    EXPECT_NE(m->synthesizeDetailed(kTwoSentences, std::nullopt, 0.7f, false).samples,
              m->synthesizeDetailed(kTwoSentences, std::nullopt, 0.7f, false).samples);
}

// MARK: - Cloning

TEST_F(PocketTtsEndToEnd, ClonedVoiceGoesToAFileComesBackAndSpeaks) {
    REQUIRE_PACK(pack);
    auto m = manager(*pack);
    // 1.5 s of a quiet tone; the encoder stand-in sums each 1920-sample frame.
    std::vector<float> recording(36000);
    for (std::size_t i = 0; i < recording.size(); ++i)
        recording[i] = 0.25f * static_cast<float>(std::sin(2 * M_PI * 300.0 * static_cast<double>(i) / 24000.0)) + 0.01f;
    const fs::path wav = dir.path() / "me.wav";
    files::writeAtomically(wav, AudioWAV::data(recording, 24000, false));
    const fs::path voiceFile = dir.path() / "me.voice";

    // Cloning needs no initialize().
    const PocketTtsVoiceData voice = m->cloneVoiceToFile(wav, voiceFile);
    EXPECT_EQ(voice.promptLength, 19);  // ⌈36000 / 1920⌉
    ASSERT_EQ(voice.audioPrompt.size(), 19u * 1024);
    for (int f = 0; f < voice.promptLength; ++f)
        EXPECT_FLOAT_EQ(voice.audioPrompt[f * 1024 + 3] - voice.audioPrompt[f * 1024], 3.0f) << f;
    EXPECT_EQ(PocketTtsManager::loadClonedVoice(voiceFile), voice);
    EXPECT_EQ(m->cloneVoice(std::span<const float>(readWav(wav).samples)).promptLength, 19);

    // A voice that cannot be saved is not handed out, and nothing is left behind.
    EXPECT_ANY_THROW(m->cloneVoiceToFile(wav, dir.path() / "missing" / "me.voice"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    m->initialize();
    EXPECT_TRUE(m->isVoiceCloningAvailable());
    // The cloned voice takes bos_before_voice and its frames in the cache before the text.
    const int position = voice.promptLength + 1;
    const auto values = expectedValues(*pack, kTwoSentencesSpoken, position);
    const fs::path speech = dir.path() / "cloned.wav";
    const auto bytes = m->synthesize(kTwoSentences, voice, 0.0f, false);
    files::writeAtomically(speech, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(pp::frameValues(speech), values);
    auto session = m->makeSession(voice, 0.0f, 3);
    session->enqueue(kTwoSentences);
    session->finish();
    EXPECT_EQ(pp::frameValues(drain(session->frames()).samples),
              expectedValues(*pack, kTwoSentencesSpoken, position));
}

}  // namespace PocketTtsEndToEndTests

#undef REQUIRE_PACK
