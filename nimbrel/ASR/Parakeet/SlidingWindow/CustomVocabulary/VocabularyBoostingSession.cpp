/*
 * Prepares a vocabulary for CTC scoring once, then rescores transcripts against it. Construction
 * loads the tokenizer, gives each term its CTC tokens or drops it, and builds the spotter and
 * rescorer from the result. Each rescore call runs the spotter over the audio, groups token
 * timings into words and hands both to one of the rescorer's passes. An empty optional tells the
 * caller that there is nothing to report and its own text stands.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace nimbrel {

namespace {

constexpr double rescoreMarginSeconds = 0.5;

const char* const noUsableTerms = "Vocabulary boosting configured with no usable terms; rescoring will be a no-op";

// An empty id list counts as missing, so such a term is sent through the tokenizer again.
bool hasCtcTokens(const CustomVocabularyTerm& term) { return term.ctcTokenIds && !term.ctcTokenIds->empty(); }

}  // namespace

// Lets prepare return both results at once, so that the delegated constructor can initialise
// members from them.
struct VocabularyBoostingSession::Prepared {
    CustomVocabularyContext vocabulary;
    CtcTokenizer tokenizer;
};

VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : VocabularyBoostingSession(prepare(std::move(vocabulary), ctcModels.variant, AppLogger("VocabBoosting")),
                                std::move(ctcModels), std::move(config)) {}

// rescorer_ is built from spotter_ and vocabulary_, and vocabSizeConfig_ from vocabulary_, so
// those two members have to be declared first. The size passed on counts only the terms that were
// kept: ten given and two dropped makes eight. Without a config this uses Config::defaultConfig(),
// not itnDefaultConfig().
VocabularyBoostingSession::VocabularyBoostingSession(Prepared prepared, CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : vocabulary_(std::move(prepared.vocabulary)),
      spotter_(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size())),
      rescorer_(spotter_, vocabulary_, std::move(prepared.tokenizer),
                config.value_or(VocabularyRescorer::Config::defaultConfig())),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()))) {
    // Set here because the rescorer's constructor has no parameter for it; rescore reads it to
    // pick the pass.
    rescorer_.useBKTree = ContextBiasingConstants::useBkTree;
    rescorer_.bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
}

VocabularyBoostingSession::Prepared VocabularyBoostingSession::prepare(CustomVocabularyContext vocabulary, CtcModelVariant variant,
                                                                        const AppLogger& logger) {
    // The rescorer always needs the tokenizer, even when every term is already tokenised.
    auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
    // all_of is true for an empty list, so an empty vocabulary also leaves here, which is why the
    // warning is repeated inside.
    if (std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(), hasCtcTokens)) {
        if (vocabulary.terms.empty()) logger.warning(noUsableTerms);
        return {std::move(vocabulary), std::move(tokenizer)};
    }
    std::vector<CustomVocabularyTerm> prepared;
    std::vector<std::string> dropped;
    std::size_t encoded = 0;
    // Terms that already have tokens are moved across untouched, and the survivors keep their
    // relative order.
    for (auto& term : vocabulary.terms) {
        if (hasCtcTokens(term)) {
            prepared.push_back(std::move(term));
            continue;
        }
        ++encoded;
        auto ids = tokenizer.encode(term.text);
        // Without tokens a term has nothing to be scored by, so it is left out rather than failing
        // the whole session.
        if (ids.empty()) {
            dropped.push_back(term.text);
            continue;
        }
        prepared.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
    }
    logger.info("Tokenized " + std::to_string(encoded) + " vocabulary term(s) with the CTC tokenizer");
    // Terms are people's and clients' names: kept out of ordinary logs.
    for (const auto& text : dropped) logger.debug("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    if (!dropped.empty()) logger.warning(std::to_string(dropped.size()) + " vocabulary term(s) produced no CTC tokens; dropped");
    if (prepared.empty()) logger.warning(noUsableTerms);
    // Only the terms are replaced; other settings of the vocabulary, such as minSimilarity, carry
    // over.
    vocabulary.terms = std::move(prepared);
    return {std::move(vocabulary), std::move(tokenizer)};
}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config = [] {
        VocabularyRescorer::Config c;
        c.useAdaptiveThresholds = true;
        c.referenceTokenCount = 3;
        c.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        c.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        c.spotterRescueMinSimilarity = 0.3f;
        c.spotterRescueMultiWordMinSimilarity = 0.5f;
        c.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        return c;
    }();
    return config;
}

// The text, timings and samples have to describe the same stretch of audio, because words and CTC
// frames are matched by time.
std::optional<VocabularyRescoreOutput> VocabularyBoostingSession::rescore(const std::string& text,
                                                                        const std::vector<TokenTiming>& tokenTimings,
                                                                        const std::vector<float>& audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    // A spotter failure is logged and costs only the boosting. Exceptions from the later steps are
    // outside this block and reach the caller.
    try {
        spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
    // The stricter floor wins: 0.5 from the vocabulary and 0.6 from the size settings give 0.6.
    const float threshold = std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
    const float cbw = vocabSizeConfig_.cbw;
    auto output = rescorer_.useBKTree
                      ? rescorer_.rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs, spotted.frameDuration, cbw,
                                                                       rescoreMarginSeconds, threshold, nullptr)
                      : rescorer_.rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs, spotted.frameDuration, cbw,
                                                                       rescoreMarginSeconds, threshold, nullptr);
    auto detected = detectedTermTexts(spotted.detections);
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const auto& replacement : output.replacements)
            if (replacement.shouldReplace)
                logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
        // text and replacements are moved out only now, after the logging above has read them.
        return VocabularyRescoreOutput{std::move(output.text), std::move(output.replacements), true, std::move(detected)};
    }
    // Terms heard but not substituted are still reported, with the caller's text unchanged and the
    // modified flag false.
    if (!detected.empty()) return VocabularyRescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
    return std::nullopt;
}

// Returns each detected term once, in order of first appearance. Case is ignored and the earliest
// spelling kept: "Berlin" at 1.0 s and "BERLIN" at 2.0 s give just "Berlin".
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
    std::vector<const CtcKeywordSpotter::KeywordDetection*> ordered;
    ordered.reserve(detections.size());
    for (const auto& detection : detections) ordered.push_back(&detection);
    // Sorting pointers leaves the const input alone and copies no detections; the stable sort
    // keeps the given order for equal start times.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto* detection : ordered)
        if (seen.insert(vocabularytext::lowercased(detection->term.text)).second) texts.push_back(detection->term.text);
    return texts;
}

}  // namespace nimbrel
