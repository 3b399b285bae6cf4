#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace CtcDecodingTests {

using nimbrel::ARPALanguageModel;
using nimbrel::CtcBeam;
using nimbrel::CtcLogProbs;
using nimbrel::CtcVocabulary;
namespace ml = orvanta::platform::ml;

constexpr float negInf = -std::numeric_limits<float>::infinity();
const std::string mark = "\xE2\x96\x81";  // U+2581

// Frames in which one id holds most of the mass.
CtcLogProbs dominated(const std::vector<int>& bestIds, int width) {
    CtcLogProbs frames;
    for (const int best : bestIds) {
        std::vector<float> frame(static_cast<std::size_t>(width), std::log(0.02f));
        frame[static_cast<std::size_t>(best)] = std::log(0.9f);
        frames.push_back(frame);
    }
    return frames;
}

ml::MLMultiArray arrayOf(const CtcLogProbs& rows, ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
    const auto frames = static_cast<std::int64_t>(rows.size());
    const auto width = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
    ml::MLMultiArray array({1, frames, width}, type);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t v = 0; v < width; ++v)
            array.setValue(t * width + v, rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]);
    return array;
}

std::string beamSearch(const CtcLogProbs& frames, const CtcVocabulary& vocabulary, int beamWidth, int blankId = 0,
                       int tokenCandidates = 16) {
    return nimbrel::ctcBeamSearch(frames, vocabulary, nullptr, beamWidth, 1.0f, 0.0f, blankId, tokenCandidates);
}

TEST(CtcDecoding, TokenIdsBecomeTextWithMarkersAsSpaces) {
    const CtcVocabulary vocabulary{{1, mark + "he"}, {2, "llo"}, {3, mark + "wor"}, {4, "ld"}, {5, mark},
                                   {6, "\t"},        {7, "\xC2\xA0"}, {8, "\n"},     {9, "\xE3\x80\x80"}, {10, "\xE2\x96"},
                                   {11, "\x81x"}};
    const struct {
        std::vector<int> ids;
        std::string text;
    } cases[] = {
        {{1, 2, 3, 4}, "hello world"},
        {{1, 42, 2, -1, 3, 4}, "hello world"},  // ids without a piece are skipped
        {{5, 1, 2, 5}, "hello"},                 // no outer spaces from leading or trailing markers
        {{1, 5, 5, 3}, "he   wor"},              // inner runs stay
        {{6, 7, 1, 9, 6}, "he"},                 // tabs and space separators are trimmed
        {{8, 1, 8}, "\n he\n"},                  // line breaks are not
        {{1, 10, 11}, "he x"},                   // a marker split across pieces still reads as a space
        {{1, 10}, "he\xE2\x96"},                 // a cut character ends the trim, whole
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nimbrel::decodeCtcTokenIds(c.ids, vocabulary), c.text);
}

TEST(CtcDecoding, LogAddExp) {
    EXPECT_EQ(nimbrel::logAddExp(negInf, -3.5f), -3.5f);
    EXPECT_EQ(nimbrel::logAddExp(-3.5f, negInf), -3.5f);
    EXPECT_EQ(nimbrel::logAddExp(negInf, negInf), negInf);
    EXPECT_FLOAT_EQ(nimbrel::logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
    EXPECT_FLOAT_EQ(nimbrel::logAddExp(1000.0f, 1000.0f), 1000.0f + std::log(2.0f));  // no overflow
    EXPECT_FLOAT_EQ(nimbrel::logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f));
    EXPECT_FLOAT_EQ(nimbrel::logAddExp(0.0f, -200.0f), 0.0f);
}

TEST(CtcDecoding, GreedyMergesRepeatsAndDropsBlanks) {
    const CtcVocabulary vocabulary{{5, mark + "a"}, {7, mark + "b"}};
    const auto frames = dominated({5, 5, 0, 5, 7, 7}, 8);
    EXPECT_EQ(nimbrel::ctcGreedyDecode(frames, vocabulary, 0), "a a b");
    EXPECT_EQ(nimbrel::ctcGreedyDecode(arrayOf(frames), vocabulary, 0), "a a b");
    // The previous id is the blank too, so with another blank id the 0s split nothing.
    EXPECT_EQ(nimbrel::ctcGreedyDecode(frames, vocabulary, 7), "a a");

    // Ties go to the first id; a frame without values changes nothing.
    const CtcLogProbs ties{{-1, -0.5f, -0.5f}, {}, {-0.5f, -0.7f, -0.5f}, {-2, -0.1f, -0.1f}};
    const CtcVocabulary letters{{1, "x"}, {2, "y"}};
    EXPECT_EQ(nimbrel::ctcGreedyDecode(ties, letters, 0), "xx");
    const CtcLogProbs skipped{{-1, -0.1f, -2}, {}, {-1, -0.1f, -2}};
    EXPECT_EQ(nimbrel::ctcGreedyDecode(skipped, letters, 0), "x");

    // The array form reads any element type, and nothing but [1, T, V].
    EXPECT_EQ(nimbrel::ctcGreedyDecode(arrayOf(frames, ml::MLMultiArrayDataType::float16), vocabulary, 0), "a a b");
    EXPECT_EQ(nimbrel::ctcGreedyDecode(ml::MLMultiArray({6, 8}, ml::MLMultiArrayDataType::float32), vocabulary, 0), "");
    EXPECT_EQ(nimbrel::ctcGreedyDecode(ml::MLMultiArray({1, 4, 0}, ml::MLMultiArrayDataType::float32), vocabulary, 0), "");
    EXPECT_EQ(nimbrel::ctcGreedyDecode(CtcLogProbs{}, vocabulary, 0), "");
}

// Every frame-level path of a small matrix, collapsed to its labels: the
// natural-log probability of each label sequence, summed in double.
std::map<std::vector<int>, double> labelSequences(const CtcLogProbs& frames, int blankId) {
    std::map<std::vector<int>, double> sums;
    const int width = static_cast<int>(frames[0].size());
    std::vector<int> path(frames.size(), 0);
    for (;;) {
        double logP = 0;
        std::vector<int> labels;
        for (std::size_t t = 0; t < frames.size(); ++t) {
            logP += frames[t][static_cast<std::size_t>(path[t])];
            if (path[t] != blankId && (t == 0 || path[t] != path[t - 1])) labels.push_back(path[t]);
        }
        if (std::isfinite(logP)) {
            auto [at, inserted] = sums.try_emplace(labels, logP);
            if (!inserted) {
                const double m = std::max(at->second, logP);
                at->second = m + std::log(std::exp(at->second - m) + std::exp(logP - m));
            }
        }
        std::size_t t = 0;
        while (t < path.size() && ++path[t] == width) path[t++] = 0;
        if (t == path.size()) return sums;
    }
}

// The single best frame-level path, collapsed.
std::vector<int> bestPath(const CtcLogProbs& frames, int blankId) {
    std::vector<int> labels;
    int previous = -1;
    for (const auto& frame : frames) {
        const int best = static_cast<int>(std::max_element(frame.begin(), frame.end()) - frame.begin());
        if (best != blankId && best != previous) labels.push_back(best);
        previous = best;
    }
    return labels;
}

// The language-model part of a label sequence's total, as the search defines
// it: each word is scored with the one before once the next word starts
// (a piece opening with the marker) or the frames end.
double languageModelScore(const std::vector<int>& labels, const CtcVocabulary& vocabulary, const ARPALanguageModel& lm,
                          float weight, float bonus) {
    double total = 0;
    std::string word;
    std::optional<std::string> previous;
    const auto close = [&] {
        if (word.empty()) return;
        total += static_cast<double>(lm.score(word, previous)) * weight + bonus;
        previous = word;
    };
    for (const int id : labels) {
        const auto found = vocabulary.find(id);
        const std::string piece = found == vocabulary.end() ? "" : found->second;
        if (piece.rfind(mark, 0) == 0) {
            close();
            word = piece.substr(mark.size());
        } else {
            word += piece;
        }
    }
    close();
    return total;
}

CtcLogProbs randomFrames(std::mt19937& random, int frames, int width) {
    std::uniform_real_distribution<float> probability(0.01f, 1.0f);
    std::uniform_int_distribution<int> chance(0, 9);
    CtcLogProbs rows(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(width)));
    for (auto& row : rows)
        for (auto& value : row) value = chance(random) == 0 ? negInf : std::log(probability(random));
    return rows;
}

// With beams wide enough to keep every prefix, the search is exact: each
// surviving prefix carries the summed probability of all its paths (plus its
// language-model score), and the answer is the best label sequence.
void expectExactSearch(const CtcLogProbs& frames, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                       float weight, float bonus, int blankId) {
    const auto reference = labelSequences(frames, blankId);
    const auto width = static_cast<int>(frames[0].size());
    const auto beams = nimbrel::ctcBeamSearchBeams(frames, vocabulary, lm, 100000, weight, bonus, blankId, width);
    std::map<std::vector<int>, double> expected;
    for (const auto& [labels, acoustic] : reference)
        expected[labels] = acoustic + (lm ? languageModelScore(labels, vocabulary, *lm, weight, bonus) : 0.0);

    std::size_t finite = 0;
    for (const auto& beam : beams) {
        if (!std::isfinite(beam.totalAcoustic())) continue;
        ++finite;
        const auto found = expected.find(beam.prefix);
        ASSERT_NE(found, expected.end()) << "a prefix no path spells";
        EXPECT_NEAR(beam.total(), found->second, 1e-4 * std::max(1.0, std::abs(found->second)));
        EXPECT_NEAR(beam.totalAcoustic(), reference.at(beam.prefix), 1e-4 * std::max(1.0, std::abs(found->second)));
    }
    EXPECT_EQ(finite, expected.size());

    std::vector<std::pair<double, std::vector<int>>> ranked;
    for (const auto& [labels, total] : expected) ranked.emplace_back(total, labels);
    std::sort(ranked.rbegin(), ranked.rend());
    if (ranked.size() > 1 && ranked[0].first - ranked[1].first < 1e-3) return;  // too close to call in floats
    const auto text = nimbrel::decodeCtcTokenIds(ranked[0].second, vocabulary);
    EXPECT_EQ(nimbrel::ctcBeamSearch(frames, vocabulary, lm, 100000, weight, bonus, blankId, width), text);
    EXPECT_EQ(nimbrel::ctcBeamSearch(arrayOf(frames), vocabulary, lm, 100000, weight, bonus, blankId, width), text);
}

TEST(CtcDecoding, SearchesMatchEveryPathOfSmallMatrices) {
    std::mt19937 random(20240611);
    const CtcVocabulary letters{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
    int cases = 0;
    for (int width = 2; width <= 4; ++width)
        for (int frames = 1; frames <= 5; ++frames)
            for (const int blankId : {0, width - 1, width})  // the last: no blank at all
                for (int round = 0; round < 6; ++round) {
                    SCOPED_TRACE(testing::Message() << width << " ids, " << frames << " frames, blank " << blankId << ", round " << round);
                    const auto rows = randomFrames(random, frames, width);
                    if (labelSequences(rows, blankId).empty()) continue;
                    expectExactSearch(rows, letters, nullptr, 1.0f, 0.0f, blankId);
                    // Greedy is the best single path.
                    bool finiteRows = true;
                    for (const auto& row : rows) finiteRows = finiteRows && std::isfinite(*std::max_element(row.begin(), row.end()));
                    if (!finiteRows) continue;
                    const auto text = nimbrel::decodeCtcTokenIds(bestPath(rows, blankId), letters);
                    EXPECT_EQ(nimbrel::ctcGreedyDecode(rows, letters, blankId), text);
                    EXPECT_EQ(nimbrel::ctcGreedyDecode(arrayOf(rows), letters, blankId), text);
                    ++cases;
                }
    EXPECT_GT(cases, 200);
}

ARPALanguageModel smallLanguageModel() {
    ARPALanguageModel lm;
    const float ln10 = ARPALanguageModel::log10ToNat;
    lm.unigrams = {{"a", {-1.0f * ln10, -0.5f * ln10}}, {"ab", {-2.0f * ln10, 0.2f * ln10}},
                   {"c", {-1.5f * ln10, -0.2f * ln10}}, {"bc", {-0.7f * ln10, 0}}};
    lm.bigrams = {{"a", {{"c", {-0.3f * ln10, 0}}, {"ab", {-0.1f * ln10, 0}}}}, {"ab", {{"a", {-0.7f * ln10, 0}}}}};
    return lm;
}

TEST(CtcDecoding, SearchWithALanguageModelMatchesEveryPath) {
    // Word-initial pieces, continuations, a lone marker and an id without a piece.
    const CtcVocabulary pieces{{1, mark + "a"}, {2, "b"}, {3, mark + "c"}, {4, mark}};
    const auto lm = smallLanguageModel();
    std::mt19937 random(77);
    for (const auto& [weight, bonus] : {std::pair{0.8f, 0.5f}, std::pair{1.5f, -1.0f}, std::pair{0.0f, 2.0f}})
        for (int frames = 1; frames <= 5; ++frames)
            for (const int width : {4, 5, 6})
                for (int round = 0; round < 3; ++round) {
                    SCOPED_TRACE(testing::Message() << "weight " << weight << ", bonus " << bonus << ", " << frames
                                                    << " frames, " << width << " ids, round " << round);
                    const auto rows = randomFrames(random, frames, width);
                    if (labelSequences(rows, 0).empty()) continue;
                    expectExactSearch(rows, pieces, &lm, weight, bonus, 0);
                }
}

TEST(CtcDecoding, WordsAreScoredWhenTheNextStartsOrTheFramesEnd) {
    const CtcVocabulary pieces{{1, mark + "a"}, {2, "b"}, {3, mark + "c"}, {4, mark + "zz"}};
    const auto lm = smallLanguageModel();
    const float weight = 0.5f, bonus = 0.25f;
    const auto best = [&](const std::vector<int>& ids) {
        const auto beams = nimbrel::ctcBeamSearchBeams(dominated(ids, 5), pieces, &lm, 1, weight, bonus, 0, 4);
        EXPECT_EQ(beams.size(), 1u);
        return beams.front();
    };
    // A first word the model lacks.
    EXPECT_FLOAT_EQ(best({4}).lmScore, -23.026f * weight + bonus);
    // "a" is scored when "c" starts, "c" after "a" at the end.
    const auto ac = best({1, 3});
    EXPECT_EQ(ac.prefix, (std::vector<int>{1, 3}));
    EXPECT_FLOAT_EQ(ac.lmScore, (lm.score("a") * weight + bonus) + (lm.score("c", "a") * weight + bonus));
    // "b" continues "a": one word, "ab", then "c" after it through the back-off.
    const auto abc = best({1, 2, 0, 3});
    EXPECT_FLOAT_EQ(abc.lmScore, (lm.score("ab") * weight + bonus) + (lm.score("c", "ab") * weight + bonus));
    EXPECT_EQ(abc.prevWord, "ab");  // the end scores the last word and keeps the history
    // Only marker-less pieces: no word starts, the pieces make one word at the end.
    const auto bb = best({2, 0, 2});
    EXPECT_EQ(bb.wordPieces, (std::vector<std::string>{"b", "b"}));
    EXPECT_FLOAT_EQ(bb.lmScore, lm.score("bb") * weight + bonus);
    EXPECT_EQ(nimbrel::ctcBeamSearch(dominated({1, 2, 0, 3}, 5), pieces, &lm, 4, weight, bonus, 0, 4), "ab c");
}

TEST(CtcDecoding, OneBeamFollowsTheDominantIds) {
    const CtcVocabulary letters{{1, "x"}, {2, "y"}};
    const struct {
        std::vector<int> best;
        std::string text;
    } cases[] = {
        {{0, 0}, ""},
        {{1, 0, 0}, "x"},      // blank frames leave the prefix as it is
        {{1, 1}, "x"},         // a token over two frames is one
        {{1, 0, 1}, "xx"},     // a blank between makes two
        {{1, 2, 2, 0, 2, 1}, "xyyx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beamSearch(dominated(c.best, 3), letters, 1), c.text);
        EXPECT_EQ(nimbrel::ctcBeamSearch(arrayOf(dominated(c.best, 3)), letters, nullptr, 1, 1, 0, 0, 16), c.text);
    }
    // With the blank out of range every frame extends or repeats.
    EXPECT_EQ(beamSearch(dominated({1, 1, 2, 1}, 3), letters, 1, 7), "xyx");
    EXPECT_EQ(beamSearch(dominated({1, 0, 1}, 3), letters, 4, -1), "xx");
    EXPECT_EQ(beamSearch({}, letters, 4), "");
    EXPECT_EQ(beamSearch({{}, {-1, -1, -1}}, letters, 4), "");
}

TEST(CtcDecoding, PruningKeepsOnlyTheBestBeamsAndCandidates) {
    const CtcVocabulary letters{{1, "a"}, {2, "b"}};
    // "a" has most of the mass (0.64) though the single best path is blank-blank.
    const CtcLogProbs split{{std::log(0.6f), std::log(0.4f)}, {std::log(0.6f), std::log(0.4f)}};
    EXPECT_EQ(beamSearch(split, letters, 1), "");
    EXPECT_EQ(beamSearch(split, letters, 2), "a");
    EXPECT_EQ(nimbrel::ctcGreedyDecode(split, letters, 0), "");

    // "b" wins overall, but the first frame ranks it second among the tokens.
    const CtcLogProbs ranks{{std::log(0.25f), std::log(0.40f), std::log(0.35f)},
                            {std::log(0.35f), std::log(0.05f), std::log(0.60f)}};
    EXPECT_EQ(beamSearch(ranks, letters, 10, 0, 2), "b");
    EXPECT_EQ(beamSearch(ranks, letters, 10, 0, 1), "ab");
    EXPECT_EQ(beamSearch(ranks, letters, 10, 0, 0), "");
    // Equal values keep the lower id first.
    const CtcLogProbs tie{{std::log(0.2f), std::log(0.4f), std::log(0.4f)}};
    EXPECT_EQ(beamSearch(tie, letters, 10, 0, 1), "a");
    EXPECT_EQ(beamSearch(tie, letters, 10), "a");  // and the first of equal totals is the answer
    EXPECT_EQ(beamSearch(tie, letters, 0), "");   // no beam survives
    EXPECT_EQ(beamSearch(tie, letters, -3), "");  // a caller error, read as none
    EXPECT_EQ(beamSearch(tie, letters, 3, 0, -1), "");

    // Beams are ranked by their total, language model included: "a" opening
    // before "c" costs the rare word "a", so one beam keeps "ab" instead.
    const CtcVocabulary pieces{{1, mark + "a"}, {2, "b"}, {3, mark + "c"}};
    ARPALanguageModel lm;
    lm.unigrams = {{"a", {-4.0f * ARPALanguageModel::log10ToNat, 0}}, {"ab", {-0.1f * ARPALanguageModel::log10ToNat, 0}},
                   {"c", {-0.5f * ARPALanguageModel::log10ToNat, 0}}};
    const CtcLogProbs words{{std::log(0.01f), std::log(0.97f), std::log(0.01f), std::log(0.01f)},
                            {std::log(0.05f), std::log(0.0001f), std::log(0.35f), std::log(0.6f)}};
    EXPECT_EQ(nimbrel::ctcBeamSearch(words, pieces, &lm, 1, 1.0f, 0.0f, 0, 3), "ab");
    EXPECT_EQ(nimbrel::ctcBeamSearch(words, pieces, nullptr, 1, 1.0f, 0.0f, 0, 3), "a c");
}

TEST(CtcDecoding, ShortFramesAndNaNsAreReadSafely) {
    const CtcVocabulary letters{{1, "a"}, {2, "b"}};
    // A frame shorter than the first lacks values: they count as log 0.
    const CtcLogProbs ragged{{std::log(0.1f), std::log(0.2f), std::log(0.7f)}, {std::log(0.9f)}, {std::log(0.1f), std::log(0.8f)}};
    EXPECT_EQ(beamSearch(ragged, letters, 8), "ba");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CtcLogProbs withNaN{{nan, std::log(0.3f), nan}, {std::log(0.5f), nan, std::log(0.4f)}};
    EXPECT_EQ(beamSearch(withNaN, letters, 8), "ab");
}

}  // namespace CtcDecodingTests
