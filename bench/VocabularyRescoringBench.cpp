// Vocabulary rescoring of long transcripts: the work a boosting session does
// after the CTC models have run (every term spotted over the log-probabilities,
// then the rescoring pass), for 10 to 10,000 terms and transcripts of 2.5, 5
// and 10 minutes, with the linear term scan and with the BK-tree lookup of the
// word-centric pass.
//
// Inputs come from Debian's reference manual (bench/vocabulary_fixture.py):
// the transcript is its prose at 150 words a minute, the terms its rarer words
// in six languages, the tokenizer a 1,024-piece BPE learnt from it. The CTC
// log-probabilities favour the transcript's own tokens frame by frame, with
// noise elsewhere, over 80 ms frames and 1,025 classes.
#include "bench/BenchPaths.hpp"
#include "bench/BenchSupport.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace nimbrel;
namespace ml = orvanta::platform::ml;

// Both the synthetic rows and the spotter calls use this value, which keeps token times and frame
// times on one scale; 10 minutes gives 7,500 frames.
constexpr double frameSeconds = 0.08;
constexpr double secondsPerWord = 0.4;  // 150 words a minute

struct Inputs {
    fs::path folder;
    std::unique_ptr<CtcTokenizer> tokenizer;
    // Inverse of the tokenizer's vocabulary, from id to piece. Its size also fixes the blank's
    // column in transcriptOf, so the ids have to run from 0 to size - 1.
    std::map<std::int64_t, std::string> pieces;
    std::vector<std::string> terms;
    std::vector<std::string> words;
};

// Drops empty lines. A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The static runs the generator once, on first use, and the reference stays valid until the
// program ends, so the benchmarks share one set of inputs.
const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        // The process id keeps two runs at the same time out of each other's files.
        in.folder = fs::temp_directory_path() / ("orvanta-vocabulary-bench-" + std::to_string(::getpid()));
        // Has to come before the tokenizer load and the line reads below, which take the files it
        // writes.
        orvanta::bench::runProgram({"/usr/bin/python3", orvanta::bench::sourceDir() + "/bench/vocabulary_fixture.py", in.folder.string()});
        const auto model = in.folder / "parakeet-ctc-110m-coreml";
        in.tokenizer = std::make_unique<CtcTokenizer>(CtcTokenizer::load(model));
        for (const auto& [piece, id] : in.tokenizer->bpeTokenizer().vocab()) in.pieces[id] = piece;
        in.terms = lines(in.folder / "terms.txt");
        // Only the first non-empty line counts as the transcript; at(0) throws if there is none.
        std::istringstream transcript(lines(in.folder / "transcript.txt").at(0));
        for (std::string word; transcript >> word;) in.words.push_back(word);
        return in;
    }();
    return made;
}

// Models are never run here: the spotter only needs a value to hold.
CtcModels fakeModels() {
    // Static, so later calls reuse the one registration, and placed ahead of the loads that ask
    // for these names.
    static const auto melRegistration = ml::FakeModelBackend::registerModel("BenchMel.mlmodelc", {});
    static const auto encoderRegistration = ml::FakeModelBackend::registerModel("BenchEncoder.mlmodelc", {});
    return CtcModels{ml::MLModel::load("BenchMel.mlmodelc"), ml::MLModel::load("BenchEncoder.mlmodelc"), {}, {},
                     CtcModelVariant::ctc110m};
}

struct Transcript {
    std::string text;
    std::vector<TokenTiming> tokens;
    CtcLogProbs logProbs;
};

// Lays words end to end, splits each word's 0.4 s evenly among its tokens, then paints one row per
// frame from those times. A three-token word at index 10 starts at 4.0 s, and its tokens start at
// about 4.0, 4.13 and 4.27 s.
Transcript transcriptOf(double minutes) {
    const auto& in = inputs();
    const auto wordCount = static_cast<std::size_t>(minutes * 60 / secondsPerWord);
    const std::int64_t classes = static_cast<std::int64_t>(in.pieces.size()) + 1;
    // The blank is the last column, after the pieces: with 1,024 pieces it is column 1,024 of
    // 1,025.
    const std::int64_t blank = classes - 1;
    Transcript t;
    // The fixed seed repeats the same noise in each run, so timings and counters can be compared.
    std::mt19937 random(7);
    // A trained CTC head is peaked: classes that do not win sit far below the spotter's -15.
    std::uniform_real_distribution<float> noise(-24.0f, -16.0f);
    for (std::size_t w = 0; w < wordCount; ++w) {
        // The modulo starts the word list again when the requested length outruns it; the list
        // must not be empty.
        const auto& word = in.words[w % in.words.size()];
        t.text += (w ? " " : "") + word;
        const auto ids = in.tokenizer->encode(word);
        const double start = static_cast<double>(w) * secondsPerWord;
        // The floor of 1 avoids a division by zero for a word that encodes to nothing; such a word
        // adds text but no tokens.
        const double step = secondsPerWord / static_cast<double>(std::max<std::size_t>(ids.size(), 1));
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const auto piece = in.pieces.count(ids[k]) ? in.pieces.at(ids[k]) : std::string("<unk>");
            t.tokens.push_back({piece, ids[k], start + step * static_cast<double>(k), start + step * static_cast<double>(k + 1), 0.9f});
        }
    }
    const auto frames = static_cast<std::size_t>(std::ceil(minutes * 60 / frameSeconds));
    t.logProbs.assign(frames, std::vector<float>(static_cast<std::size_t>(classes)));
    // Token and frame times both rise, so this cursor only moves forward. A word lasts five
    // frames, so with more than five tokens some are stepped over and never emitted.
    std::size_t token = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        auto& row = t.logProbs[f];
        // Noise fills the whole row first, because the token and blank scores below overwrite
        // their own columns.
        for (auto& v : row) v = noise(random);
        // Time at the middle of the frame: frame 0 is at 0.04 s. For one-token words, frame 0 is
        // an onset, frames 1 to 4 are blank, and frame 5, at 0.44 s, is the next word's onset.
        const double time = (static_cast<double>(f) + 0.5) * frameSeconds;
        while (token + 1 < t.tokens.size() && t.tokens[token].endTime <= time) ++token;
        // The first frame of a token emits it, the rest are mostly blank.
        const bool onset = token < t.tokens.size() && time - t.tokens[token].startTime < frameSeconds;
        if (onset) row[static_cast<std::size_t>(t.tokens[token].tokenId)] = -0.1f;
        // On an onset the blank falls below the token's -0.1, so the token wins the frame;
        // elsewhere the blank wins. In probabilities an onset row holds about 0.90 + 0.08.
        row[static_cast<std::size_t>(blank)] = onset ? -2.5f : -0.05f;
    }
    return t;
}

// Keyed in quarter minutes so that whole-number benchmark arguments can express 2.5 minutes (10).
// Adding to a std::map leaves earlier references valid.
const Transcript& transcript(int quarterMinutes) {
    static std::map<int, Transcript> made;
    auto it = made.find(quarterMinutes);
    if (it == made.end()) it = made.emplace(quarterMinutes, transcriptOf(quarterMinutes / 4.0)).first;
    return it->second;
}

// Takes the first termCount terms, or fewer if the file is shorter. Their ids come from the
// transcript's own tokenizer, so they index the same columns.
CustomVocabularyContext vocabularyOf(std::size_t termCount) {
    const auto& in = inputs();
    CustomVocabularyContext vocabulary;
    for (std::size_t i = 0; i < termCount && i < in.terms.size(); ++i)
        vocabulary.terms.emplace_back(in.terms[i], 10.0f, std::nullopt, std::nullopt, in.tokenizer->encode(in.terms[i]));
    return vocabulary;
}

// Keeps one instance per term count and lookup, so switching the tree on never alters the linear
// one. Construction, tree included, happens here, outside the timed loops.
const VocabularyRescorer& rescorer(std::size_t termCount, bool withTree) {
    static std::map<std::pair<std::size_t, bool>, std::unique_ptr<VocabularyRescorer>> made;
    auto& slot = made[{termCount, withTree}];
    if (!slot) {
        auto vocabulary = vocabularyOf(termCount);
        // The number passed equals the blank's column in transcriptOf; the two must change
        // together.
        CtcKeywordSpotter spotter(fakeModels(), static_cast<std::int64_t>(inputs().pieces.size()));
        slot = std::make_unique<VocabularyRescorer>(spotter, vocabulary, *inputs().tokenizer, VocabularyRescorer::Config::defaultConfig());
        if (withTree) {
            slot->useBKTree = true;
            slot->bkTree.emplace(vocabulary.terms);
        }
    }
    return *slot;
}

// What a session does once the models have given their log-probabilities.
void BM_Rescoring(benchmark::State& state) {
    const auto termCount = static_cast<std::size_t>(state.range(0));
    const bool withTree = state.range(1) != 0;
    // Fetched before the loop, so generating inputs and building the rescorer are not timed.
    const auto& t = transcript(static_cast<int>(state.range(2)));
    const auto& r = rescorer(termCount, withTree);
    // The tier follows the number of terms actually loaded, not the number asked for.
    const auto tier = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(r.vocabulary.terms.size()));
    // The stricter of the two minimums applies.
    const float threshold = std::max(r.vocabulary.minSimilarity, tier.minSimilarity);
    std::size_t replaced = 0, spotted = 0;
    for (auto _ : state) {
        const auto spot = r.spotter.spotKeywordsFromLogProbs(t.logProbs, frameSeconds, r.vocabulary);
        const auto words = VocabularyRescorer::buildWordTimings(t.tokens);
        // The flag selects a different pass as well as a different lookup, so the two variants
        // compare whole passes.
        const auto output = withTree
                                ? r.rescoreWithConstrainedCTCWordCentric(t.text, words, spot.logProbs, spot.frameDuration, tier.cbw, 0.5, threshold, nullptr)
                                : r.rescoreWithConstrainedCTCTermCentric(t.text, words, spot.logProbs, spot.frameDuration, tier.cbw, 0.5, threshold, nullptr);
        benchmark::DoNotOptimize(output.text.data());
        // Overwritten on each iteration; the inputs do not change, so the last values serve for
        // the counters.
        replaced = output.replacements.size();
        spotted = spot.detections.size();
    }
    state.counters["minutes"] = static_cast<double>(state.range(2)) / 4.0;
    state.counters["replaced"] = static_cast<double>(replaced);
    state.counters["spotted"] = static_cast<double>(spotted);
}

// The two halves apart, at 10 minutes.
void BM_SpotterOnly(benchmark::State& state) {
    // 40 quarter minutes, the 10-minute transcript that BM_Rescoring also uses.
    const auto& t = transcript(40);
    const auto& r = rescorer(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) benchmark::DoNotOptimize(r.spotter.spotKeywordsFromLogProbs(t.logProbs, frameSeconds, r.vocabulary).detections.size());
}

void BM_PassOnly(benchmark::State& state) {
    const auto& t = transcript(40);
    const bool withTree = state.range(1) != 0;
    const auto& r = rescorer(static_cast<std::size_t>(state.range(0)), withTree);
    // Built once outside the loop, unlike in BM_Rescoring, so that only the pass is timed.
    const auto words = VocabularyRescorer::buildWordTimings(t.tokens);
    const auto tier = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(r.vocabulary.terms.size()));
    const float threshold = std::max(r.vocabulary.minSimilarity, tier.minSimilarity);
    for (auto _ : state) {
        // Reads the transcript's log-probabilities directly, since no spotter runs here to hand
        // them on.
        const auto output = withTree
                                ? r.rescoreWithConstrainedCTCWordCentric(t.text, words, t.logProbs, frameSeconds, tier.cbw, 0.5, threshold, nullptr)
                                : r.rescoreWithConstrainedCTCTermCentric(t.text, words, t.logProbs, frameSeconds, tier.cbw, 0.5, threshold, nullptr);
        benchmark::DoNotOptimize(output.text.data());
    }
}

}  // namespace

// Terms at 10 minutes, both lookups; then transcript length at 1,000 terms.
BENCHMARK(BM_Rescoring)
    ->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}, {40}})
    ->ArgsProduct({{1000}, {0, 1}, {10, 20}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_SpotterOnly)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOnly)->ArgsProduct({{10, 1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int result = orvanta::bench::runInterleaved(argc, argv);
    std::error_code ignored;
    // Runs after the last benchmark; the error-code overload keeps a failed removal from throwing
    // and losing the result.
    fs::remove_all(inputs().folder, ignored);
    return result;
}
