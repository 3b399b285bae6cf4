/*
 * Searches CTC log-probabilities, one row per frame and one column per token id, for the token
 * sequences of vocabulary terms. Many tests write the matrix by hand and pass it straight to the
 * spotter, whose fake models count their runs and so show whether a model was touched. Two tests
 * draw seeded random input and compare the spotter with a reference, either one plain search per
 * term or an exhaustive alignment. Two others turn a chosen token path into audio, send it through
 * generated models, and search the returned matrix again, which must give the same detections.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "nimbrel/tests/support/CtcAlignmentBruteForce.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CtcKeywordSpotterTests {

using nimbrel::CtcKeywordSpotter;
using nimbrel::CtcLogProbs;
using nimbrel::CustomVocabularyContext;
using nimbrel::CustomVocabularyTerm;
using Detection = CtcKeywordSpotter::KeywordDetection;
using Match = CtcKeywordSpotter::ConstrainedMatch;
using Tokens = std::vector<std::int64_t>;
namespace ml = orvanta::platform::ml;

// The score of a window that cannot hold the keyword. Infinity compares equal to itself, so whole
// Match values can be compared with ==.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Thrown by the fake models, so a test can tell that they ran and that their error came through as it was.
struct ModelRan : std::runtime_error {
    ModelRan() : std::runtime_error("the model ran") {}
};

// A spotter whose models are written in C++. They only count their runs and
// throw, unless a test gives the encoder something to answer.
class FakeSpotter {
public:
    // Both handlers capture this, so a FakeSpotter must stay at the address where it was built.
    // The arrays of them further down are safe to index because each element is constructed in
    // place from its initializer, without a copy or move.
    explicit FakeSpotter(std::int64_t blankId) {
        ml::FakeModel front;
        front.predict = [this](const ml::MLFeatureProvider&, ml::MLState*) {
            ++runs;
            // Throwing here also keeps the encoder from running, which would otherwise dereference
            // an empty encoderOutput.
            if (!encoderOutput) throw ModelRan();
            // The values inside do not matter, because the fake encoder ignores its input.
            ml::MLMultiArray mel({1, 80, 10}, ml::MLMultiArrayDataType::float32);
            return ml::MLDictionaryFeatureProvider({{"melspectrogram_features", ml::MLFeatureValue(mel)}});
        };
        ml::FakeModel encoder;
        encoder.predict = [this](const ml::MLFeatureProvider&, ml::MLState*) {
            ++runs;
            return ml::MLDictionaryFeatureProvider({{"ctc_head_output", ml::MLFeatureValue(*encoderOutput)}});
        };
        // Registration comes before the loads below, which ask for the same two names. The
        // registrations are kept as members so that they last as long as the object does.
        front_.emplace(ml::FakeModelBackend::registerModel("SpotterTestFront.mlmodelc", std::move(front)));
        encoder_.emplace(ml::FakeModelBackend::registerModel("SpotterTestEncoder.mlmodelc", std::move(encoder)));
        // The vocabulary is left empty: the terms in these tests bring their token ids with them.
        spotter.emplace(nimbrel::CtcModels{ml::MLModel::load("SpotterTestFront.mlmodelc"),
                                           ml::MLModel::load("SpotterTestEncoder.mlmodelc"),
                                           nimbrel::CtcModels::defaultConfiguration(), {}, nimbrel::CtcModelVariant::ctc110m},
                        blankId);
    }

    // Counts both models together, so a pass that reaches the encoder adds 2 and one that stops at
    // the front model adds 1.
    int runs = 0;
    // While this is empty the front model throws. Set it to make the pair answer with this matrix.
    std::optional<ml::MLMultiArray> encoderOutput;
    std::optional<CtcKeywordSpotter> spotter;

private:
    std::optional<ml::FakeModelBackend::Registration> front_;
    std::optional<ml::FakeModelBackend::Registration> encoder_;
};

// Missing CTC ids and an empty list of them are different inputs. With nullopt the spotter falls
// back on tokenIds; with an empty list it skips the term.
CustomVocabularyTerm term(std::string text, std::optional<Tokens> ctcTokenIds, std::optional<Tokens> tokenIds = std::nullopt) {
    CustomVocabularyTerm made;
    made.text = std::move(text);
    made.ctcTokenIds = std::move(ctcTokenIds);
    made.tokenIds = std::move(tokenIds);
    return made;
}

// With the default of 3, terms under three characters are skipped, so the texts used in the tests
// must be long enough unless shortness is the point.
CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
    CustomVocabularyContext context;
    context.terms = std::move(terms);
    context.minTermLength = minTermLength;
    return context;
}

// Frames over tokens 0..9 and the blank 10: the classes named get their
// log-probability, every other class -30.
constexpr std::int64_t blank = 10;
CtcLogProbs frames(const std::vector<std::map<std::int64_t, float>>& spoken) {
    CtcLogProbs matrix;
    for (const auto& frame : spoken) {
        // Ids index the row unchecked and must lie in 0 to 10; a wildcard, -1, must be turned into
        // some real class before it gets here. The rows are not normalized. A term with all its
        // tokens unset averages -30, below the -15 that applies when no minimum is given.
        std::vector<float> row(11, -30.0f);
        for (const auto& [id, logProb] : frame) row[static_cast<std::size_t>(id)] = logProb;
        matrix.push_back(row);
    }
    return matrix;
}
const std::map<std::int64_t, float> silence = {{blank, 0.0f}};

TEST(CtcKeywordSpotter, TermPassChoosesTermsAndTokens) {
    FakeSpotter fake(blank);
    // Token 3 on frames 2 and 9; tokens 1, 2 on frames 5, 6; tokens 4, 5 over frames 10 to 14.
    std::vector<std::map<std::int64_t, float>> spoken(18, silence);
    spoken[2] = {{3, 0.0f}};
    spoken[9] = {{3, 0.0f}};
    spoken[5] = {{1, 0.0f}};
    spoken[6] = {{2, 0.0f}};
    for (int f = 10; f < 13; ++f) spoken[static_cast<std::size_t>(f)] = {{4, 0.0f}};
    for (int f = 13; f < 15; ++f) spoken[static_cast<std::size_t>(f)] = {{5, 0.0f}};
    const CtcLogProbs matrix = frames(spoken);

    // The expected list refers to these terms by index (0, 3, 4 and 7), so inserting or reordering
    // entries means changing those indices too.
    const auto vocab = vocabulary({
        term("pqr", Tokens{3}, Tokens{1, 2}),  // the CTC ids win over the others
        term("ab", Tokens{1, 2}),              // two characters: too short
        term("e\xCC\x81\xC3\xA9", Tokens{1, 2}),  // two characters in three scalars and five bytes
        term("abc", Tokens{1, 2}),
        term("xyz", std::nullopt, Tokens{1, 2}),  // no CTC ids: the other ids are used
        term("uvw", Tokens{}, Tokens{1, 2}),      // empty CTC ids: no fallback
        term("none", std::nullopt),
        term("kessel", Tokens{4, 5}),
        term("absent", Tokens{9}),
    });
    const auto result = fake.spotter->spotKeywordsFromLogProbs(matrix, 0.08, vocab);
    EXPECT_EQ(fake.runs, 0);
    EXPECT_EQ(result.logProbs, matrix);
    EXPECT_EQ(result.frameDuration, 0.08);
    EXPECT_EQ(result.totalFrames, 18);

    // By term in vocabulary order, by start within a term; the same frames may serve two terms.
    const std::vector<Detection> expected = {
        {vocab.terms[0], 0.0f, 18, 2, 3, 2 * 0.08, 3 * 0.08},
        {vocab.terms[0], 0.0f, 18, 9, 10, 9 * 0.08, 10 * 0.08},
        {vocab.terms[3], 0.0f, 18, 5, 7, 5 * 0.08, 7 * 0.08},
        {vocab.terms[4], 0.0f, 18, 5, 7, 5 * 0.08, 7 * 0.08},
        {vocab.terms[7], 0.0f, 18, 10, 15, 10 * 0.08, 15 * 0.08},
    };
    // End frames are exclusive. Token 4 holds frames 10 to 12 and token 5 frames 13 and 14, so
    // "kessel" runs from 10 to 15. The times are the same products of frame and duration that the
    // spotter forms, which is why they can be compared exactly.
    EXPECT_EQ(result.detections, expected);
    EXPECT_DOUBLE_EQ(result.detections.back().startTime, 0.8);
    EXPECT_DOUBLE_EQ(result.detections.back().endTime, 1.2);

    // With the minimum length lowered, the short terms are spotted too.
    const auto everyLength = fake.spotter->spotKeywordsFromLogProbs(matrix, 0.08, vocabulary(vocab.terms, 2));
    // The two extra hits are "ab" and the accented term, both two characters long and both found
    // on frames 5 and 6. The terms with empty or no ids stay out at any length.
    EXPECT_EQ(everyLength.detections.size(), expected.size() + 2);
}

// However the spotter shares work between terms, its result must equal independent searches joined
// in vocabulary order. The fixed seed makes a failing round repeatable.
TEST(CtcKeywordSpotter, TermPassEqualsOneSearchPerTerm) {
    // Ragged rows, blanks inside and beyond them, wildcards, repeats, ids no
    // row has, terms with only the other ids, with empty or no ids, too short.
    std::mt19937 random(3600);
    // Both bounds are inclusive.
    const auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
    std::uniform_real_distribution<float> noise(-16.0f, 0.0f);
    // Rows are 4 to 8 wide, so the blank ids cover distinct situations: -1 is also the wildcard, 0
    // and 3 are columns of a full row, 6 is one only at widths 7 and 8, and 9 lies past any row.
    FakeSpotter fakes[] = {FakeSpotter(-1), FakeSpotter(0), FakeSpotter(3), FakeSpotter(6), FakeSpotter(9)};
    std::size_t detections = 0;
    for (int round = 0; round < 120; ++round) {
        const auto width = pick(4, 8);
        CtcLogProbs matrix(static_cast<std::size_t>(pick(1, 300)));
        const bool ragged = pick(0, 1) == 0;
        for (auto& row : matrix) {
            // A ragged row can be any length from 0 up, so a token's column may exist in one frame
            // and be absent in the next.
            row.resize(static_cast<std::size_t>(ragged ? pick(0, width) : width));
            // About a quarter of the values are -0.5, which makes hits frequent and equal scores
            // likely.
            for (float& value : row) value = pick(0, 3) == 0 ? -0.5f : noise(random);
        }
        const auto randomTokens = [&] {
            Tokens tokens;
            const auto length = pick(0, 7);
            for (std::int64_t i = 0; i < length; ++i) {
                // After the first position, kinds 0 and 1 repeat the previous token, 2 and 3 give
                // a wildcard, 4 gives an id beyond the row and the rest a real column. The first
                // position has nothing to repeat, so there kinds 0 to 3 all give a wildcard.
                const auto kind = pick(0, 9);
                tokens.push_back(i > 0 && kind < 2 ? tokens.back() : kind < 4 ? -1 : kind == 4 ? width + 1 : pick(0, width - 1));
            }
            return tokens;
        };
        std::vector<CustomVocabularyTerm> terms;
        for (std::int64_t n = pick(1, 15); n > 0; --n) {
            const std::string text(static_cast<std::size_t>(pick(1, 6)), 'a');
            const auto form = pick(0, 3);
            terms.push_back(form == 0   ? term(text, randomTokens())
                            : form == 1 ? term(text, std::nullopt, randomTokens())
                            : form == 2 ? term(text, Tokens{}, randomTokens())
                                        : term(text, randomTokens(), randomTokens()));
        }
        const auto vocab = vocabulary(terms, 3);
        const std::optional<float> minScore = pick(0, 1) ? std::optional<float>(static_cast<float>(pick(-12, -2))) : std::nullopt;
        const FakeSpotter& fake = fakes[pick(0, 4)];
        const std::int64_t blankId = fake.spotter->blankId();
        SCOPED_TRACE(::testing::Message() << "round " << round << ", blank " << blankId);

        // The expected list is built term by term from the plain search, with the skipping and
        // threshold rules written out again here instead of taken from the spotter.
        std::vector<Detection> expected;
        for (const CustomVocabularyTerm& t : vocab.terms) {
            // The choice depends on whether CTC ids are present, not on whether there are any in
            // the list, so an empty list ends in the skip below.
            const auto& tokens = t.ctcTokenIds ? t.ctcTokenIds : t.tokenIds;
            // Byte length serves as character count here only because the texts are made of the
            // letter a.
            if (t.text.size() < 3 || !tokens || tokens->empty()) continue;
            // A given minimum drops by 1 for each token past the third: -12 with five tokens
            // becomes -12 - (5 - 3) = -14. Taking the maximum before subtracting keeps the
            // unsigned difference from wrapping for one or two tokens. Without a given minimum the
            // threshold is -15 at any length.
            const float threshold =
                minScore ? *minScore - static_cast<float>(std::max<std::size_t>(tokens->size(), 3) - 3) : -15.0f;
            for (const auto& hit : nimbrel::CtcDPAlgorithm::ctcWordSpotMultiple(matrix, *tokens, threshold, true, blankId))
                expected.push_back({t, hit.score, static_cast<std::int64_t>(matrix.size()), hit.startFrame, hit.endFrame,
                                    static_cast<double>(hit.startFrame) * 0.08, static_cast<double>(hit.endFrame) * 0.08});
        }
        const auto result = fake.spotter->spotKeywordsFromLogProbs(matrix, 0.08, vocab, minScore);
        ASSERT_EQ(result.detections, expected);
        detections += expected.size();
    }
    // Guards against a hollow pass: if the random input hardly ever matched, equal lists would
    // prove little.
    EXPECT_GT(detections, 500u);
}

TEST(CtcKeywordSpotter, ThresholdsFollowTheTokenCount) {
    FakeSpotter fake(blank);
    // The cases come in pairs, one exactly on the threshold and one 0.5 below it. With a minimum
    // of -12 and six tokens the threshold is -12 - 3 = -15, so -15 is spotted and -15.5 is not.
    const struct {
        std::optional<float> minScore;
        Tokens tokens;
        float logProb;  // of each token frame: the mean the hit scores
        bool spotted;
    } cases[] = {
        {std::nullopt, {0, 1}, -15.0f, true},
        {std::nullopt, {0, 1}, -15.5f, false},
        {std::nullopt, {0, 1, 2, 3, 4, 5}, -15.0f, true},
        {std::nullopt, {0, 1, 2, 3, 4, 5}, -15.5f, false},  // no relaxation without a given minimum
        {-12.0f, {0, 1}, -12.0f, true},
        {-12.0f, {0, 1}, -12.5f, false},
        {-12.0f, {0, 1, 2}, -12.0f, true},
        {-12.0f, {0, 1, 2}, -12.5f, false},
        {-12.0f, {0, 1, 2, 3}, -13.0f, true},
        {-12.0f, {0, 1, 2, 3}, -13.5f, false},
        {-12.0f, {0, 1, 2, 3, 4, 5}, -15.0f, true},
        {-12.0f, {0, 1, 2, 3, 4, 5}, -15.5f, false},
        {-12.0f, {0, -1, 1, 2}, -13.0f, true},  // a wildcard counts towards the relaxation
        {-12.0f, {0, -1, 1, 2}, -13.5f, false},
        {-3.0f, {0}, -3.0f, true},
        {-3.0f, {0}, -3.5f, false},
    };
    for (const auto& c : cases) {
        // Silence, the term's tokens one frame each (a wildcard over a silent frame), silence.
        std::vector<std::map<std::int64_t, float>> spoken = {silence};
        // The wildcard takes the silent frame at no cost and is left out of the mean, yet it
        // counts in the threshold. For {0, -1, 1, 2} at -13 the score is -39 / 3 = -13, and the
        // threshold is -12 - (4 - 3) = -13, so the term just passes.
        for (std::int64_t token : c.tokens)
            spoken.push_back(token == -1 ? silence : std::map<std::int64_t, float>{{token, c.logProb}});
        spoken.push_back(silence);
        const auto result =
            fake.spotter->spotKeywordsFromLogProbs(frames(spoken), 0.08, vocabulary({term("term", c.tokens)}), c.minScore);
        SCOPED_TRACE(::testing::Message() << c.tokens.size() << " tokens at " << c.logProb << ", minimum "
                                          << (c.minScore ? std::to_string(*c.minScore) : "none"));
        ASSERT_EQ(result.detections.size(), c.spotted ? 1u : 0u);
        if (c.spotted) {
            // Exact comparison works because these values, their sums and their means are all
            // representable in a float.
            EXPECT_EQ(result.detections[0].score, c.logProb);
            EXPECT_EQ(result.detections[0].startFrame, 1);
            // The leading silence is frame 0, so n tokens take frames 1 to n and the exclusive end
            // is n + 1.
            EXPECT_EQ(result.detections[0].endFrame, static_cast<std::int64_t>(c.tokens.size()) + 1);
        }
    }
}

TEST(CtcKeywordSpotter, OverlappingHitsOfATermAreOne) {
    // Unmerged, tokens (0, 1) hit twice here, (-0.25, 0, 2) and (-0.75, 2, 4), touching at frame 2.
    FakeSpotter fake(2);
    // Columns are token 0, token 1 and the blank. Frames 0 and 1 give -0.5 and 0, a mean of -0.25;
    // frames 2 and 3 give -0.5 and -1, a mean of -0.75. The first hit's exclusive end equals the
    // second one's start, and that already counts as overlapping.
    const CtcLogProbs matrix = {{-0.5f, 0, 0}, {-3, 0, -0.5f}, {-0.5f, -2, -1}, {-3, -1, -1}, {0, -1, -4}};
    const auto result = fake.spotter->spotKeywordsFromLogProbs(matrix, 0.5, vocabulary({term("pair", Tokens{0, 1})}), -10.0f);
    ASSERT_EQ(result.detections.size(), 1u);
    // The joined detection keeps the better score and covers both ranges, 0 to 4, which at 0.5 s a
    // frame ends at 2 s.
    EXPECT_EQ(result.detections[0].score, -0.25f);
    EXPECT_EQ(result.detections[0].startFrame, 0);
    EXPECT_EQ(result.detections[0].endFrame, 4);
    EXPECT_EQ(result.detections[0].endTime, 2.0);
}

TEST(CtcKeywordSpotter, EmptyInputsAndTheModels) {
    FakeSpotter fake(blank);
    const auto vocab = vocabulary({term("abc", Tokens{1, 2})});

    // No audio: nothing runs, nothing comes back.
    const auto noAudio = fake.spotter->spotKeywordsWithLogProbs({}, vocab);
    EXPECT_EQ(fake.runs, 0);
    EXPECT_TRUE(noAudio.detections.empty());
    EXPECT_TRUE(noAudio.logProbs.empty());
    EXPECT_EQ(noAudio.frameDuration, 0.0);
    EXPECT_EQ(noAudio.totalFrames, 0);

    // An empty matrix keeps no frame duration, whatever was given.
    const auto noFrames = fake.spotter->spotKeywordsFromLogProbs({}, 0.08, vocab);
    EXPECT_TRUE(noFrames.detections.empty());
    EXPECT_EQ(noFrames.frameDuration, 0.0);
    EXPECT_EQ(noFrames.totalFrames, 0);

    // A model's error comes through as it was, with no result.
    const std::vector<float> audio(16000, 0.0f);
    EXPECT_THROW(fake.spotter->spotKeywordsWithLogProbs(audio, vocab), ModelRan);
    // One run, not two: the front model threw and the encoder was not reached.
    EXPECT_EQ(fake.runs, 1);

    // Models that give no frame: the empty result, frame duration 0.
    fake.encoderOutput = ml::MLMultiArray({1, 0, 11}, ml::MLMultiArrayDataType::float32);
    const auto empty = fake.spotter->spotKeywordsWithLogProbs(audio, vocab);
    // The earlier failed pass counted 1 and this complete one adds 2.
    EXPECT_EQ(fake.runs, 3);
    EXPECT_TRUE(empty.logProbs.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
}

// A spotter over the generated model directory, whose audio spells a chosen path.
CtcKeywordSpotter fixtureSpotter() {
    using namespace nimbrel::testsupport;
    // Loads the folder in place, so no hub is involved, and the models really compute
    // log-probabilities from the samples.
    return CtcKeywordSpotter(nimbrel::CtcModels::loadDirect(ctcModelBundle(), nimbrel::CtcModelVariant::ctc110m), kCtcBlankId);
}

TEST(CtcKeywordSpotter, SpotsTermsInAudio) {
    using namespace nimbrel::testsupport;
    const CtcKeywordSpotter spotter = fixtureSpotter();
    const Tokens orvanta = {37, 38, 39};
    const Tokens kessel = {45, 46};
    // The path below is built from the same id lists as the first two terms. Nothing in it spells
    // the third, which is there to show that an unspoken term gives no detection.
    const auto vocab = vocabulary({term("Orvanta", orvanta), term("Kessel", kessel), term("Nimbrel", Tokens{40, 41})});

    // "orvanta" after ten blank frames, then "kessel" after 12 s of blanks. At
    // this confidence the other classes sit near -18, below the default minimum.
    constexpr float sure = 0.999999f;
    // Ten blanks, then 37, blank, 38, blank, 39 and one closing frame make 16 frames. That is the
    // 16 in the frame numbers expected for the second term.
    auto path = ctcPath(orvanta, 10, 1, 1, sure);
    const auto later = ctcPath(kessel, 150, 1, 1, sure);
    path.insert(path.end(), later.begin(), later.end());
    const auto result = spotter.spotKeywordsWithLogProbs(ctcAudio(path), vocab);
    ASSERT_EQ(result.totalFrames, static_cast<std::int64_t>(result.logProbs.size()));
    EXPECT_EQ(result.totalFrames, static_cast<std::int64_t>(path.size()) + 1);  // and one frame over the padding
    EXPECT_GT(result.frameDuration, 0.0);

    ASSERT_EQ(result.detections.size(), 2u);
    const Detection& first = result.detections[0];
    EXPECT_EQ(first.term.text, "Orvanta");
    EXPECT_EQ(first.startFrame, 10);
    EXPECT_EQ(first.endFrame, 15);  // 37, blank, 38, blank, 39
    // The log of 0.999999 is about -0.000001, so a bound of -0.1 leaves ample room for rounding in
    // the models.
    EXPECT_GT(first.score, -0.1f);
    EXPECT_EQ(first.totalFrames, result.totalFrames);
    EXPECT_DOUBLE_EQ(first.startTime, 10 * result.frameDuration);
    EXPECT_DOUBLE_EQ(first.endTime, 15 * result.frameDuration);
    const Detection& second = result.detections[1];
    EXPECT_EQ(second.term.text, "Kessel");
    EXPECT_EQ(second.startFrame, 16 + 150);
    // Frames 166 to 168 hold 45, blank and 46, so the exclusive end is 169.
    EXPECT_EQ(second.endFrame, 16 + 150 + 3);

    // The matrix that came back gives the same detections without the models, and no terms still give the matrix.
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(result.logProbs, result.frameDuration, vocab).detections, result.detections);
    const auto noTerms = spotter.spotKeywordsWithLogProbs(ctcAudio(path), vocabulary({}));
    EXPECT_TRUE(noTerms.detections.empty());
    EXPECT_EQ(noTerms.logProbs, result.logProbs);
    EXPECT_EQ(noTerms.frameDuration, result.frameDuration);
    EXPECT_EQ(noTerms.totalFrames, result.totalFrames);
}

TEST(CtcKeywordSpotter, LongAudioIsSpottedInChunks) {
    using namespace nimbrel::testsupport;
    const CtcKeywordSpotter spotter = fixtureSpotter();
    const Tokens kessel = {45, 46};
    const auto vocab = vocabulary({term("Kessel", kessel)});

    // "kessel" near 20 s, past the first 15 s window.
    const auto path = ctcPath(kessel, 250, 1, 1, 0.999999f);
    // At 1280 samples to a frame of 0.08 s, 400000 samples last 25 s, and the keyword starts at
    // 250 * 0.08 = 20 s.
    const std::vector<float> audio = ctcAudio(path, 400000);
    const auto result = spotter.spotKeywordsWithLogProbs(audio, vocab);
    // A single 15 s window holds 15 / 0.08 = 187.5 frames, rounded up to 188. A larger total shows
    // that more than one chunk went into the matrix.
    EXPECT_GT(result.totalFrames, 188);
    ASSERT_EQ(result.detections.size(), 1u);
    // Chunk frames fall a frame off the path's own; the matrix says where.
    const Detection& hit = result.detections[0];
    EXPECT_NEAR(static_cast<double>(hit.startFrame), 250.0, 1.0);
    // The start may shift by a frame, but the length may not: 45, blank and 46 still take three
    // frames after the chunks are joined.
    EXPECT_EQ(hit.endFrame - hit.startFrame, 3);
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(result.logProbs, result.frameDuration, vocab).detections, result.detections);
}

TEST(CtcKeywordSpotter, WindowSearchEdges) {
    FakeSpotter fake(blank);
    std::vector<std::map<std::int64_t, float>> spoken(100, silence);
    // Tokens 1, 2, 3 on frames 45 to 47, and better ones on frames 70 to 72, outside the window.
    for (int f = 0; f < 3; ++f) {
        spoken[static_cast<std::size_t>(45 + f)] = {{1 + f, -1.0f}};
        spoken[static_cast<std::size_t>(70 + f)] = {{1 + f, 0.0f}};
    }
    const CtcLogProbs matrix = frames(spoken);
    const CtcKeywordSpotter& spotter = *fake.spotter;

    // The negative start is clamped to 0, which leaves three frames for five tokens. A window that
    // is too short reports an empty range at its clamped start.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3, 4, 5}, -5, 3), (Match{minusInfinity, 0, 0}));
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3}, 40, 40), (Match{minusInfinity, 40, 40}));
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3}, 60, 40), (Match{minusInfinity, 60, 60}));
    // A start past the last frame is not pulled back to 100; the empty range sits at the start
    // that was asked for.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3}, 120, 130), (Match{minusInfinity, 120, 120}));
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{}, 40, 60), (Match{minusInfinity, 40, 40}));
    // Three tokens at -1 average -3 / 3 = -1. The better run at 70 lies outside the window and
    // must not leak in.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3}, 40, 60), (Match{-1.0f, 45, 48}));
    // Frame 45, with token 1, is cut off. Token 2 on frame 46 would need token 1 before the
    // window, and token 3 on frame 47 would need two frames before it. Every token therefore costs
    // -30, and the earliest of the equal placements wins.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3}, 46, 60), (Match{-30.0f, 46, 49}));  // cut: the best is poor
    // The end is clamped to the 100 frames there are, and now the better run is in reach.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, 2, 3}, 0, 1000), (Match{0.0f, 70, 73}));
    // The sum is -1 + 0 - 1 = -2, divided by the two tokens that are not wildcards.
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{1, -1, 3}, 40, 60).score, -1.0f);  // over two real tokens
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, Tokens{-1}, 40, 60), (Match{0.0f, 40, 41}));  // wildcards alone: not divided
}

TEST(CtcKeywordSpotter, WindowSearchAgreesWithExhaustiveSearch) {
    // Multiples of 0.25 add up exactly in a float, so scores can be compared with ==. So few
    // values, with -1 listed twice, make ties common and put the tie rule to the test.
    const float values[] = {0.0f, -0.25f, -0.5f, -1.0f, -1.0f, -2.0f, -3.0f};
    std::mt19937 random(7001);
    // The index of each spotter is its blank id. Rows are three wide, so blank 3 is a column that
    // no row has.
    FakeSpotter fakes[] = {FakeSpotter(0), FakeSpotter(1), FakeSpotter(2), FakeSpotter(3)};
    for (int round = 0; round < 1500; ++round) {
        const auto frameCount = std::uniform_int_distribution<std::int64_t>(1, 8)(random);
        const std::int64_t width = 3;
        const auto blankId = std::uniform_int_distribution<std::int64_t>(0, width)(random);
        Tokens keyword;
        const int symbols = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < symbols; ++i) {
            const auto pick = std::uniform_int_distribution<std::int64_t>(-1, width - 1)(random);
            keyword.push_back(i > 0 && random() % 3 == 0 ? keyword.back() : pick);
        }
        CtcLogProbs matrix(static_cast<std::size_t>(frameCount), std::vector<float>(static_cast<std::size_t>(width)));
        for (auto& row : matrix)
            for (float& value : row) value = values[random() % std::size(values)];
        // Windows may begin before frame 0, end past the last frame, or be empty.
        const auto start = std::uniform_int_distribution<std::int64_t>(-2, frameCount)(random);
        const auto end = std::uniform_int_distribution<std::int64_t>(start, frameCount + 2)(random);
        SCOPED_TRACE(::testing::Message() << nimbrel::testing::describeCase(matrix, keyword, blankId) << ", window " << start
                                          << " to " << end);

        const Match actual = fakes[blankId].spotter->ctcWordSpotConstrained(matrix, keyword, start, end);
        const std::int64_t lo = std::max<std::int64_t>(start, 0);
        const std::int64_t hi = std::min(frameCount, end);
        const auto k = static_cast<std::int64_t>(keyword.size());
        // Each symbol needs a frame of its own, wildcards included. A window from -2 to 2 clamps
        // to 0 to 2, and its two frames cannot hold three symbols.
        if (hi - lo < k) {
            ASSERT_EQ(actual, (Match{minusInfinity, lo, lo}));
            continue;
        }
        // Only the window's frames are given to the reference.
        const std::span<const std::vector<float>> window(matrix.data() + lo, static_cast<std::size_t>(hi - lo));
        const nimbrel::testing::CtcAlignmentBruteForce reference(window, keyword, blankId);
        nimbrel::testing::BruteForcePlacement best{nimbrel::CtcDPAlgorithm::floorScore, 0, 0, false};
        // Fewer frames than symbols cannot hold the keyword, so the row counts start at k.
        for (auto row = static_cast<std::size_t>(k); row <= window.size(); ++row) {
            const auto placement = reference.at(row, keyword.size());
            if (placement.found && placement.score > best.score) best = placement;  // the earliest of equals
        }
        // Wildcards do not count in the mean: {0, -1, 2} is divided by 2. A keyword of wildcards
        // alone keeps its raw score, which avoids dividing by zero.
        const auto counted = std::count_if(keyword.begin(), keyword.end(), [](std::int64_t id) { return id != -1; });
        const float score = counted > 0 ? best.score / static_cast<float>(counted) : best.score;
        // The reference numbers its frames from the window's start, so lo is added back.
        ASSERT_EQ(actual, (Match{score, lo + best.start, lo + best.end}));
    }
}

}  // namespace CtcKeywordSpotterTests
