/*
 * Splits recognised tokens into timed words, assembles a rescorer from its spotter, vocabulary and
 * tokenizer, and converts two enums to and from text. The text helpers find where a word starts
 * and trim blanks by whole UTF-8 characters. buildWordTimings uses them to turn a token list into
 * the words that the rescoring passes take as input. The parsers from text search through toRaw,
 * so each name is spelled in one place.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <algorithm>
#include <utility>

namespace nimbrel {
// Unity batches share one translation unit per folder: file-local helpers get a named home.
namespace rescorer_timings {
namespace {

constexpr std::string_view boundaryMarker = "\u2581";

bool startsWord(std::string_view token) { return token.starts_with(boundaryMarker) || token.starts_with(' '); }

// Removes a single marker or space. The marker takes three bytes in UTF-8, hence the use of its
// size.
std::string_view withoutBoundary(std::string_view token) {
    if (token.starts_with(boundaryMarker)) return token.substr(boundaryMarker.size());
    if (token.starts_with(' ')) return token.substr(1);
    return token;
}

// Space separators and the tab; line breaks stay.
bool isTrimmed(char32_t scalar) { return scalar == U'\t' || vocabularytext::isSpaceSeparator(scalar); }

// Byte length of the UTF-8 sequence that starts with `lead`, 1 for a stray byte.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Trims both ends one whole UTF-8 sequence at a time, since a two-byte blank such as U+00A0 (C2
// A0) cannot be recognised from one byte. Blank-only text comes out empty.
std::string trimmedWord(std::string_view text) {
    while (!text.empty()) {
        // Capped at what is left: remove_prefix past the end of the view would be undefined when
        // the last sequence is cut short.
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text.front())), text.size());
        if (!isTrimmed(vocabularytext::firstScalar(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the lead byte of the last sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isTrimmed(vocabularytext::firstScalar(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return std::string(text);
}

}  // namespace
}  // namespace rescorer_timings

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> ctcTokenizer, Config config)
    : spotter(std::move(spotter)),
      vocabulary(std::move(vocabulary)),
      ctcTokenizer(std::move(ctcTokenizer)),
      config(config) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    const auto directory = ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory();
    auto tokenizer = CtcTokenizer::load(directory);
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // A function-local static is initialised once even when threads race to the first call. A
    // plain Config{} keeps the header's literals instead, such as 0 for the rescue similarities.
    static const Config value = [] {
        Config made;
        made.useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        made.referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        made.shortTermCbwTaperPivot = ContextBiasingConstants::defaultShortTermCbwTaperPivot();
        made.shortTermCbwTaperExponent = ContextBiasingConstants::defaultShortTermCbwTaperExponent();
        made.spotterRescueMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMinSimilarity();
        made.spotterRescueMultiWordMinSimilarity = ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity();
        made.spotterRescueEnabled = ContextBiasingConstants::defaultSpotterRescueEnabled();
        return made;
    }();
    return value;
}

// Walks the tokens once, opening a word at a marker and extending it with unmarked tokens: "▁Ber",
// "lin", "▁is" give "Berlin" with range {0, 2} and "is" with {2, 3}. Times come from a word's
// first and last token, so the input has to be in spoken order.
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& from) {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0;
    double end = 0;
    std::int64_t firstToken = 0;
    std::int64_t lastProcessed = -1;
    bool contiguous = true;
    bool skippedSinceLast = false;

    // Reads the state of the word just ended, so it has to run before start, firstToken and
    // lastProcessed are overwritten. A word that trims to nothing gets no entry.
    const auto close = [&] {
        auto text = rescorer_timings::trimmedWord(current);
        if (text.empty()) return;
        WordTiming word{std::move(text), start, end, std::nullopt};
        if (contiguous) word.tokenRange = IndexRange{firstToken, lastProcessed + 1};
        words.push_back(std::move(word));
    };

    for (std::size_t position = 0; position < from.size(); ++position) {
        const auto& token = from[position];
        const auto index = static_cast<std::int64_t>(position);
        // Skipped tokens still count in the index. With word pieces at 0 and 2 around a blank at
        // 1, the word keeps its text and times but gets no range, as {0, 3} would take in the
        // blank. A blank between two words costs neither its range.
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            skippedSinceLast = true;
            continue;
        }
        const bool boundary = rescorer_timings::startsWord(token.token);
        if (!boundary && !current.empty()) {
            current += token.token;
            end = token.endTime;
            if (skippedSinceLast) contiguous = false;
        } else {
            close();
            // A bare marker leaves current empty, so the next unmarked token lands here as well
            // and opens the word with its own start time and index.
            current = boundary ? std::string(rescorer_timings::withoutBoundary(token.token)) : token.token;
            start = token.startTime;
            end = token.endTime;
            firstToken = index;
            contiguous = true;
        }
        lastProcessed = index;
        skippedSinceLast = false;
    }
    close();
    return words;
}

std::string_view toRaw(VocabularyRescorer::CandidateOrigin origin) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    switch (origin) {
        case Origin::wordCentric: return "wordCentric";
        case Origin::termCentricSingleWord: return "termCentricSingleWord";
        case Origin::termCentricMultiWord: return "termCentricMultiWord";
        case Origin::spotterRescue: return "spotterRescue";
    }
    return "wordCentric";
}

std::optional<VocabularyRescorer::CandidateOrigin> candidateOriginFromRaw(std::string_view raw) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    // A new enumerator has to be added to this list as well as to toRaw, or its name will not
    // parse back. Matching is exact, case included.
    for (const auto origin :
         {Origin::wordCentric, Origin::termCentricSingleWord, Origin::termCentricMultiWord, Origin::spotterRescue})
        if (toRaw(origin) == raw) return origin;
    return std::nullopt;
}

std::string_view toRaw(VocabularyRescorer::LegacyApplicationOutcome outcome) {
    using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
    switch (outcome) {
        case Outcome::applied: return "applied";
        case Outcome::rejectedByComparison: return "rejectedByComparison";
        case Outcome::unavailableEvidence: return "unavailableEvidence";
        case Outcome::supersededByOverlap: return "supersededByOverlap";
    }
    return "applied";
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> legacyApplicationOutcomeFromRaw(std::string_view raw) {
    using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
    for (const auto outcome :
         {Outcome::applied, Outcome::rejectedByComparison, Outcome::unavailableEvidence, Outcome::supersededByOverlap})
        if (toRaw(outcome) == raw) return outcome;
    return std::nullopt;
}

}  // namespace nimbrel
