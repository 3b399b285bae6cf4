#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Rescorers over the generated keyword-spotting fixture (CtcTestSupport.hpp):
// its models, its letter-level tokenizer and its blank, and log-probabilities
// that spell chosen token paths at 80 ms a frame.
namespace nimbrel::testsupport {

inline constexpr double kRescorerFrameDuration = 0.08;
// As peaked as a trained CTC head: a class that does not win costs about -20.
inline constexpr float kSureProbability = 0.9999999f;

// The fixture's model directory (generated once, shared, not to be modified).
inline const std::filesystem::path& rescorerModelDirectory() {
    static const std::filesystem::path directory = ctcModelBundle();
    return directory;
}

inline const CtcTokenizer& rescorerTokenizer() {
    static const CtcTokenizer tokenizer = CtcTokenizer::load(rescorerModelDirectory());
    return tokenizer;
}

inline const CtcKeywordSpotter& rescorerSpotter() {
    static const CtcKeywordSpotter spotter(CtcModels::loadDirect(rescorerModelDirectory(), CtcModelVariant::ctc110m),
                                           kCtcBlankId);
    return spotter;
}

// A term whose CTC ids are its text encoded with the word boundary, as the
// boosting session prepares them.
inline CustomVocabularyTerm fixtureTerm(const std::string& text, std::vector<std::string> aliases = {},
                                        std::optional<float> minSimilarity = std::nullopt) {
    std::optional<std::vector<std::string>> maybeAliases;
    if (!aliases.empty()) maybeAliases = std::move(aliases);
    return CustomVocabularyTerm(text, std::nullopt, maybeAliases, std::nullopt, rescorerTokenizer().encode(text), minSimilarity);
}

inline CustomVocabularyContext fixtureVocabulary(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    vocabulary.minTermLength = minTermLength;
    return vocabulary;
}

inline VocabularyRescorer fixtureRescorer(CustomVocabularyContext vocabulary, VocabularyRescorer::Config config = {},
                                          bool withTokenizer = true) {
    return VocabularyRescorer(rescorerSpotter(), std::move(vocabulary),
                              withTokenizer ? std::optional<CtcTokenizer>(rescorerTokenizer()) : std::nullopt, config);
}

// Tokens (with the boundary) of a text under the fixture's tokenizer.
inline std::vector<std::int64_t> encoded(const std::string& text) { return rescorerTokenizer().encode(text); }
inline std::vector<std::int64_t> encodedWithoutBoundary(const std::string& text) {
    return rescorerTokenizer().encodeWithoutBoundary(text);
}

// A spoken stretch: the tokens of `text` starting at `startFrame`, one frame
// per token with a blank after each.
struct Spoken {
    std::string text;
    std::int64_t startFrame = 0;
    bool withBoundary = true;
};

// `frames` frames of sure blanks with the spoken stretches written over them.
inline CtcLogProbs spokenLogProbs(std::int64_t frames, const std::vector<Spoken>& spoken,
                                  float probability = kSureProbability) {
    std::vector<CtcFrame> path(static_cast<std::size_t>(frames), CtcFrame{kCtcBlankId, probability});
    for (const auto& stretch : spoken) {
        const auto tokens = stretch.withBoundary ? encoded(stretch.text) : encodedWithoutBoundary(stretch.text);
        auto frame = stretch.startFrame;
        for (const auto token : tokens) {
            if (frame >= frames) break;
            path[static_cast<std::size_t>(frame)] = CtcFrame{token, probability};
            frame += 2;
        }
    }
    return ctcExpectedLogProbs(path);
}

// `frames` frames of sure blanks with single tokens at chosen frames ({frame, token}).
inline CtcLogProbs placedLogProbs(std::int64_t frames, const std::vector<std::pair<std::int64_t, std::int64_t>>& tokensAt,
                                  float probability = kSureProbability) {
    std::vector<CtcFrame> path(static_cast<std::size_t>(frames), CtcFrame{kCtcBlankId, probability});
    for (const auto& [frame, token] : tokensAt) path[static_cast<std::size_t>(frame)] = CtcFrame{token, probability};
    return ctcExpectedLogProbs(path);
}

// Frames a text's tokens take in spokenLogProbs (token, blank, token, ...).
inline std::int64_t spokenFrames(const std::string& text) { return static_cast<std::int64_t>(encoded(text).size()) * 2; }

// One recogniser token per word ("▁word"), with the given times.
struct TimedWord {
    std::string word;
    double start = 0;
    double end = 0;
};
inline std::vector<TokenTiming> wordTokens(const std::vector<TimedWord>& words) {
    std::vector<TokenTiming> tokens;
    for (const auto& w : words) tokens.push_back(TokenTiming{"\u2581" + w.word, 0, w.start, w.end, 1.0f});
    return tokens;
}
inline std::vector<VocabularyRescorer::WordTiming> wordTimings(const std::vector<TimedWord>& words) {
    return VocabularyRescorer::buildWordTimings(wordTokens(words));
}

// Speech the CTC model hears and what a recogniser wrote for it: each spoken
// piece takes one frame per token with a blank after it, two blank frames
// between pieces; its written words share its time evenly.
struct Heard {
    std::string spoken;
    std::string written;
};
struct HeardStretch {
    std::vector<CtcFrame> path;
    std::vector<TokenTiming> tokens;
    std::string transcript;
};
inline HeardStretch heardStretch(const std::vector<Heard>& pieces) {
    constexpr double frameSeconds = 0.08;
    HeardStretch s;
    s.path.assign(2, CtcFrame{kCtcBlankId, kSureProbability});
    for (const auto& piece : pieces) {
        const auto startFrame = static_cast<double>(s.path.size());
        for (const auto token : encoded(piece.spoken)) {
            s.path.push_back({token, kSureProbability});
            s.path.push_back({kCtcBlankId, kSureProbability});
        }
        const auto endFrame = static_cast<double>(s.path.size());
        s.path.insert(s.path.end(), 2, CtcFrame{kCtcBlankId, kSureProbability});
        std::vector<std::string> written;
        std::istringstream in(piece.written);
        for (std::string w; in >> w;) written.push_back(w);
        const double share = (endFrame - startFrame) * frameSeconds / static_cast<double>(written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            const double start = startFrame * frameSeconds + share * static_cast<double>(i);
            s.tokens.push_back(TokenTiming{"\u2581" + written[i], 0, start, start + share, 0.9f});
        }
        s.transcript += (s.transcript.empty() ? "" : " ") + piece.written;
    }
    return s;
}

}  // namespace nimbrel::testsupport
