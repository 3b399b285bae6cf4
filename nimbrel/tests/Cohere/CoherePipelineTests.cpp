/*
 * Runs the transcription pipeline end to end on small generated models that answer a tone with a
 * token, so the right transcript follows from the audio. One list of words drives each case:
 * wordsAudio() makes the sound from it, tokensOf() and textOf() the expected answer. The fixture
 * generates one model set for the whole suite, and tests that need a different one generate or
 * copy their own. The cases cover decoder exports, limits, score filters, long audio joined from
 * windows, and the errors of loading and running.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CoherePipelineTests {

namespace {

using nimbrel::CohereAsrError;
using nimbrel::CohereMelSpectrogram;
using nimbrel::CoherePipeline;
using Language = nimbrel::CohereAsrConfig::Language;
namespace t = orvanta::testing;
namespace ml = orvanta::platform::ml;

// Eight hops of 160 samples, or 80 ms at 16 kHz. A second is 12.5 frames, so a 35 s window is
// 437.5 frames.
constexpr long long kFrame = 1280;  // samples of one encoder frame

// A word: a tone filling `length` encoder frames from frame `start`.
struct Word {
    long long start;
    // Also decides which word it is: length 3 is token 103 and prints as "three". Two words of
    // equal length are the same word.
    int length;
};

std::shared_ptr<const CohereMelSpectrogram> frontEnd() {
    return std::make_shared<const CohereMelSpectrogram>(
        CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f});
}

// The models light band 20: a tone at its peak bin.
double toneFrequency() {
    const auto front = frontEnd();
    const auto& row = front->melFilter()[20];
    const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
    // Bins are 16000 / 512 = 31.25 Hz apart, so a peak in bin 16 would give a tone of 500 Hz.
    // Taking the bin from the filter itself keeps the tone in band 20 if the filter bank changes.
    return 16000.0 * static_cast<double>(peak) / 512.0;
}

std::vector<float> wordsAudio(long long samples, const std::vector<Word>& words) {
    std::vector<float> audio(static_cast<std::size_t>(samples), 0.0f);
    const double step = 2 * M_PI * toneFrequency() / 16000.0;
    for (const auto& word : words) {
        // The second condition clips a word that runs past the end of the audio, so the write
        // stays in range. The gaps keep the zeros the buffer was filled with.
        for (long long i = word.start * kFrame; i < (word.start + word.length) * kFrame && i < samples; ++i)
            audio[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
    }
    return audio;
}

std::vector<int> tokensOf(const std::vector<Word>& words) {
    std::vector<int> out;
    for (const auto& word : words) out.push_back(100 + word.length);
    return out;
}

// Indexed by word length without a check, so a length passed to textOf() must stay between 0 and
// 12.
const char* const kWordNames[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};

std::string textOf(const std::vector<Word>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + std::string(kWordNames[word.length]);
    return out;
}

std::filesystem::path makeModels(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    return nimbrel::testsupport::runFixtureScript("cohere_fixtures.py", "models", folder, options);
}

CoherePipeline::LoadedModels load(const std::filesystem::path& folder, CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2) {
    // One folder serves for all three paths, since a generated set holds the models and the
    // vocabulary together.
    return CoherePipeline::loadModels(folder, folder, folder, variant, ml::MLComputeUnits::cpuOnly);
}

template <typename Case>
void expectCohereError(const std::function<void()>& call, const std::string& description) {
    // Checks the kind of the error and its full text, so rewording a message breaks the tests that
    // use this. An exception of another type is not caught here and fails the test through
    // GoogleTest.
    try {
        call();
        ADD_FAILURE() << "no error, expected " << description;
    } catch (const CohereAsrError& error) {
        EXPECT_TRUE(std::holds_alternative<Case>(error.kind())) << error.what();
        EXPECT_EQ(std::string(error.what()), description);
    }
}

// One model set for the suite: generating it takes a moment.
class CoherePipelineOnnx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder is removed when the suite ends and not during static
        // destruction. The tests share this set, so they must leave "v2" as it is; one that needs
        // to alter a model works on a copy.
        dir_ = new t::TempDir();
        makeModels(dir_->path() / "v2");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::filesystem::path v2() { return dir_->path() / "v2"; }
    static t::TempDir* dir_;
};
t::TempDir* CoherePipelineOnnx::dir_ = nullptr;

}  // namespace

TEST_F(CoherePipelineOnnx, WordsComeOutInOrderThroughEveryDecoderExport) {
    // 3 s are 37.5 encoder frames, so the last word, ending at frame 32, is heard in full.
    const std::vector<Word> words = {{5, 3}, {12, 1}, {20, 5}, {30, 2}};
    const auto audio = wordsAudio(3 * 16000, words);
    struct Row {
        const char* what;
        std::vector<std::string> options;
        CoherePipeline::DecoderVariant variant;
    };
    const std::vector<Row> rows = {
        {"v2, half caches, float logits", {}, CoherePipeline::DecoderVariant::v2},
        {"v1, float caches, half logits", {"variant=v1", "cache=float32", "logits=float16"}, CoherePipeline::DecoderVariant::v1},
    };
    const CoherePipeline pipeline(frontEnd());
    for (const auto& row : rows) {
        // Declared before the models, so it is destroyed after them and the files outlive what was
        // loaded from them.
        t::TempDir dir;
        const auto folder = row.options.empty() ? v2() : makeModels(dir / "m", row.options);
        const auto models = load(folder, row.variant);
        const auto result = pipeline.transcribe(audio, models, Language::french, 50, 1.0f, 0);
        EXPECT_EQ(result.tokenIds, tokensOf(words)) << row.what;
        EXPECT_EQ(result.text, "three one five two") << row.what;
        EXPECT_FALSE(result.reachedStepLimit) << row.what;
        EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds) << row.what;
        EXPECT_GT(result.decoderSeconds, 0) << row.what;
    }
}

TEST_F(CoherePipelineOnnx, ThePromptCarriesTheLanguage) {
    const auto models = load(v2());
    const CoherePipeline pipeline(frontEnd());
    const auto audio = wordsAudio(2 * 16000, {{5, 3}, {12, 1}});
    // The model set expects the French prompt: any other language trips its
    // check, and its "ERR" never ends.
    const auto english = pipeline.transcribe(audio, models, Language::english, 5, 1.0f, 0);
    // Token 20 comes back at each of the five steps allowed, so the limit stops the run and not an
    // end token. The French call after it works with the same loaded models, which shows that
    // nothing of the failed run stays behind.
    EXPECT_EQ(english.tokenIds, std::vector<int>(5, 20));
    EXPECT_TRUE(english.reachedStepLimit);
    EXPECT_EQ(pipeline.transcribe(audio, models, Language::french, 50, 1.0f, 0).tokenIds, (std::vector<int>{103, 101}));
}

TEST_F(CoherePipelineOnnx, MaxNewTokensIsTheMostTokensAndStoppingShortIsReported) {
    const auto models = load(v2());
    const CoherePipeline pipeline(frontEnd());
    const std::vector<Word> words = {{5, 3}, {12, 1}, {20, 5}};
    const auto audio = wordsAudio(3 * 16000, words);
    struct Row {
        int maxNewTokens;
        std::vector<int> tokens;
        bool limit;
    };
    // The end needs a step of its own. With 3 allowed, all three words are out but the end has not
    // been seen, so the limit is reported; with 4, the last step yields it and the flag stays
    // false. Zero or less asks for no tokens and does not count as stopping short.
    for (const Row& row : {Row{0, {}, false}, Row{-4, {}, false}, Row{1, {103}, true}, Row{2, {103, 101}, true},
                          Row{3, {103, 101, 105}, true}, Row{4, {103, 101, 105}, false}}) {
        const auto result = pipeline.transcribe(audio, models, Language::french, row.maxNewTokens, 1.0f, 0);
        EXPECT_EQ(result.tokenIds, row.tokens) << row.maxNewTokens;
        EXPECT_EQ(result.reachedStepLimit, row.limit) << row.maxNewTokens;
    }
    // More words than the 108 decoder positions hold: 99 tokens, and the limit is reported.
    std::vector<Word> dense;
    // f runs from 2 to 419 in steps of 3: 140 words of one or two frames, with at least one silent
    // frame between them. 35 s fill a single window, so it is the decoder positions that end the
    // run, not the 500 tokens allowed.
    for (long long f = 2; f < 420; f += 3) dense.push_back({f, 1 + static_cast<int>(f % 2)});
    ASSERT_GT(dense.size(), 99u);
    const auto crowded = pipeline.transcribe(wordsAudio(35 * 16000, dense), models, Language::french, 500, 1.0f, 0);
    auto first99 = tokensOf(dense);
    first99.resize(99);
    EXPECT_EQ(crowded.tokenIds, first99);
    EXPECT_TRUE(crowded.reachedStepLimit);
}

TEST_F(CoherePipelineOnnx, ScoreFiltersSeeTheTokenFedAtTheirStep) {
    const auto models = load(v2());
    const CoherePipeline pipeline(frontEnd());
    // Words two, two, three, two; the runner-up of every step is 99 ("alt").
    const auto audio = wordsAudio(3 * 16000, {{5, 2}, {10, 2}, {15, 3}, {20, 2}});
    // A penalty of 1 changes no score and an n-gram size of 0 bans nothing, so this is the
    // unfiltered answer to compare with.
    const auto plain = pipeline.transcribe(audio, models, Language::french, 50, 1.0f, 0);
    EXPECT_EQ(plain.tokenIds, (std::vector<int>{102, 102, 103, 102}));
    // Penalty 2: the second "two" (just fed) drops to 5 under alt's 6; the
    // last "two" (5) beats alt, which was fed too (3).
    const auto penalised = pipeline.transcribe(audio, models, Language::french, 50, 2.0f, 0);
    // The penalty divides the score of a token already fed: "two" goes from 10 to 5 and "alt" from
    // 6 to 3. A filter that ran one step behind would let the second "two" through with its full
    // 10.
    EXPECT_EQ(penalised.tokenIds, (std::vector<int>{102, 99, 103, 102}));
    EXPECT_EQ(penalised.text, "two alt three two");
    // Unigram ban: every fed token is out; the last step falls to id 0, which prints nothing.
    const auto banned = pipeline.transcribe(audio, models, Language::french, 50, 1.0f, 1);
    EXPECT_EQ(banned.tokenIds, (std::vector<int>{102, 99, 103, 0}));
    EXPECT_EQ(banned.text, "two alt three");
}

TEST_F(CoherePipelineOnnx, ShortAudio) {
    const auto models = load(v2());
    const CoherePipeline pipeline(frontEnd());
    // Neither length reaches one hop of 160 samples, so there is no valid mel frame to encode. 160
    // samples, tried below, are the shortest audio accepted.
    for (const std::size_t n : {std::size_t{0}, std::size_t{159}}) {
        expectCohereError<CohereAsrError::InvalidInput>(
            [&] { (void)pipeline.transcribe(std::vector<float>(n, 0.1f), models, Language::french, 50, 1.0f, 0); },
            "Invalid input: Audio too short to extract mel features");
    }
    // One frame carries audio: the encoder covers one frame, no word, an empty transcript.
    const auto one = pipeline.transcribe(std::vector<float>(160, 0.1f), models, Language::french, 50, 1.0f, 0);
    EXPECT_TRUE(one.tokenIds.empty());
    EXPECT_EQ(one.text, "");
    EXPECT_FALSE(one.reachedStepLimit);
}

// Past 35 s nothing is cut: transcribe windows too, and both calls agree.
TEST_F(CoherePipelineOnnx, AudioPastOneWindowIsNotCut) {
    const auto models = load(v2());
    const CoherePipeline pipeline(frontEnd());
    // 40 s are 500 frames. The first window covers 0 to 437.5 and the second starts at 375, so
    // both hear the four words from 380 to 422. Joining must keep that run once and then add the
    // words at 460 and 490, which the second window alone hears.
    const std::vector<Word> words = {{10, 2}, {100, 4}, {240, 1}, {380, 3}, {392, 5}, {404, 2}, {416, 6}, {460, 1}, {490, 2}};
    const auto audio = wordsAudio(40 * 16000, words);
    const auto whole = pipeline.transcribe(audio, models, Language::french, 90, 1.0f, 0);
    EXPECT_EQ(whole.tokenIds, tokensOf(words));
    EXPECT_EQ(pipeline.transcribeLong(audio, models, Language::french, 90, 1.0f, 0).tokenIds, tokensOf(words));
}

// Ten minutes in 35 s windows every 30 s: every word once, in order. Words
// keep clear of the window edges (a word cut by an edge is two different words to a model).
TEST_F(CoherePipelineOnnx, TenMinutesComeOutWholeAndInOrder) {
    const auto models = load(v2());
    const CoherePipeline pipeline(frontEnd());
    const long long totalFrames = 600LL * 16000 / kFrame;  // 7500
    // Windows start at multiples of 375 and end 437.5 later; a word within 2 frames of either is
    // dropped. One over frames 434 to 437 is too near, as 437 + 2 passes 437.5, while one over 430
    // to 434 is clear of that edge.
    const auto nearEdge = [](long long from, long long to) {
        for (long long edge = 0; edge <= 7500; edge += 375) {
            for (const double e : {static_cast<double>(edge), static_cast<double>(edge) + 437.5}) {
                if (static_cast<double>(to) + 2 > e && static_cast<double>(from) - 2 < e) return true;
            }
        }
        return false;
    };
    std::vector<Word> words;
    std::uint32_t seed = 12345;
    // The fixed seed gives the same words on every run, as unsigned arithmetic wraps in a defined
    // way. Stopping 10 frames short leaves room for the longest word: a start at 7489 ends at
    // 7499. f moves on even when a word is dropped, so the gaps never shrink.
    for (long long f = 3; f < totalFrames - 10;) {
        seed = seed * 1664525u + 1013904223u;
        // Ten kinds of word: with few kinds a chance repeat of the overlap's
        // run inside one window would be joined there (the join keeps the
        // earliest of equally long runs), as it would for a real model.
        const int length = 1 + static_cast<int>((seed >> 16) % 10);
        const int gap = 2 + static_cast<int>((seed >> 8) % 4);
        if (!nearEdge(f, f + length)) words.push_back({f, length});
        f += length + gap;
    }
    ASSERT_GT(words.size(), 700u);  // 785
    const auto audio = wordsAudio(600LL * 16000, words);
    // The 99 tokens hold for one window, not for the whole call, which returns over 700. A word
    // and its gap take about 9 frames on average, so a window holds about 49.
    const auto result = pipeline.transcribeLong(audio, models, Language::french, 99, 1.0f, 0);
    const auto expected = tokensOf(words);
    std::size_t firstDifference = 0;
    while (firstDifference < std::min(expected.size(), result.tokenIds.size()) && expected[firstDifference] == result.tokenIds[firstDifference])
        ++firstDifference;
    // Two lists of this length are hard to compare by eye, so the message names the first
    // mismatch. The size check covers a result with extra tokens at its end, where no word is left
    // to point at.
    EXPECT_EQ(result.tokenIds, expected) << "first difference at token " << firstDifference << " of " << expected.size()
                                         << (firstDifference < words.size() ? ", word at frame " + std::to_string(words[firstDifference].start) : "");
    EXPECT_EQ(result.text, textOf(words));
    EXPECT_FALSE(result.reachedStepLimit);
}

TEST_F(CoherePipelineOnnx, LoadingRefusesWhatItCannotDrive) {
    // v1 is not in the v2 folder.
    expectCohereError<CohereAsrError::ModelNotFound>(
        [&] { (void)load(v2(), CoherePipeline::DecoderVariant::v1); },
        "Model not found: Decoder not found at " + (v2() / "cohere_decoder_cache_external.mlmodelc").string() + " (variant: v1).");

    t::TempDir dir;
    // Copied because the decoder is swapped next, and the shared set must stay whole for the other
    // tests.
    for (const auto& entry : std::filesystem::directory_iterator(v2())) std::filesystem::copy(entry.path(), dir / entry.path().filename(),
                                                                                               std::filesystem::copy_options::recursive);
    // A decoder without external caches loads but is refused.
    const auto decoderPath = dir / "cohere_decoder_cache_external_v2.mlmodelc";
    std::filesystem::remove_all(decoderPath);
    t::makeOnnxFixture(dir.path(), "cohere_decoder_cache_external_v2.mlmodelc", "double");
    expectCohereError<CohereAsrError::DecodingFailed>(
        [&] { (void)load(dir.path()); },
        "Decoding failed: Decoder at " + decoderPath.string() + " is not cache-external (missing k_cache_0).");

    // Vocabulary documents.
    struct Row {
        std::string content;
        bool valid;
    };
    // The document must be an object whose values are all strings; the single 7 spoils the second
    // one. Keys that are not numbers are skipped, "+6" reads as 6, and a byte order mark in front
    // is passed over but does not make an array acceptable.
    for (const auto& row : std::vector<Row>{{"[\"a\", \"b\"]", false}, {"{\"5\": \"a\", \"6\": 7}", false}, {"\"x\"", false},
                                            {"{\"5\": \"\\u2581a\", \"abc\": \"skipped\", \"+6\": \"b\"}", true},
                                            {"\xEF\xBB\xBF {\"5\": \"\\u2581a\", \"+6\": \"b\"}", true},
                                            {"\xEF\xBB\xBF[\"a\"]", false}}) {
        t::writeFile(v2().parent_path() / "vocab" / "vocab.json", row.content);
        const auto call = [&] {
            return CoherePipeline::loadModels(v2(), v2(), v2().parent_path() / "vocab", CoherePipeline::DecoderVariant::v2,
                                              ml::MLComputeUnits::cpuOnly);
        };
        if (row.valid) {
            const auto models = call();
            EXPECT_EQ(models.vocabulary, (std::unordered_map<int, std::string>{{5, "\u2581a"}, {6, "b"}}));
        } else {
            expectCohereError<CohereAsrError::ModelNotFound>([&] { (void)call(); }, "Model not found: Invalid vocab.json format");
        }
    }
    t::writeFile(v2().parent_path() / "vocab" / "vocab.json", "{not json");
    EXPECT_THROW((void)CoherePipeline::loadModels(v2(), v2(), v2().parent_path() / "vocab", CoherePipeline::DecoderVariant::v2,
                                                  ml::MLComputeUnits::cpuOnly),
                 std::runtime_error);
    EXPECT_THROW((void)CoherePipeline::loadModels(v2(), v2(), v2().parent_path() / "none", CoherePipeline::DecoderVariant::v2,
                                                  ml::MLComputeUnits::cpuOnly),
                 std::runtime_error);
}

TEST_F(CoherePipelineOnnx, ModelsMissingOutputsFailByName) {
    // Both sets load without complaint; the gap is found when transcribe() looks for the output by
    // name. The messages name what is absent, down to the cache layer.
    const CoherePipeline pipeline(frontEnd());
    const auto audio = wordsAudio(2 * 16000, {{5, 3}});
    t::TempDir dir;
    const auto noHidden = load(makeModels(dir / "a", {"encoder_output=encoded"}));
    expectCohereError<CohereAsrError::EncodingFailed>(
        [&] { (void)pipeline.transcribe(audio, noHidden, Language::french, 50, 1.0f, 0); },
        "Encoding failed: Encoder output missing 'hidden_states'");
    const auto noCache = load(makeModels(dir / "b", {"drop_cache_out=3"}));
    expectCohereError<CohereAsrError::DecodingFailed>(
        [&] { (void)pipeline.transcribe(audio, noCache, Language::french, 50, 1.0f, 0); },
        "Decoding failed: Missing updated cache for layer 3");
}

// Needs no models, so it stands outside the fixture, under another suite name because GoogleTest
// does not let TEST and TEST_F share one.
TEST(CoherePipeline, RefusesAFrontEndTheEncoderCannotTake) {
    auto bands = CohereMelSpectrogram::Config{16000, 400, 160, 80, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f};
    EXPECT_THROW(CoherePipeline{std::make_shared<const CohereMelSpectrogram>(bands)}, std::invalid_argument);
    auto hop = bands;
    // Back to 128 bands, so that the hop of 80 is the one thing left to refuse.
    hop.nMels = 128;
    hop.hopLength = 80;
    EXPECT_THROW(CoherePipeline{std::make_shared<const CohereMelSpectrogram>(hop)}, std::invalid_argument);
    EXPECT_THROW(CoherePipeline{nullptr}, std::invalid_argument);
}

}  // namespace CoherePipelineTests
