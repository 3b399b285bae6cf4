/*
 * Finds stretches of the transcript that look like vocabulary terms and submits them for CTC
 * scoring. One pass loops over terms and compares each with every suitable word or span; the other
 * loops over words and asks a lookup for likely terms. Both normalise the text, skip what already
 * reads correctly or as another term, apply a threshold that depends on span length and stopwords,
 * and queue what remains. Neither edits the transcript while searching: overlapping proposals are
 * allowed, and finalizeReplacements picks among them at the end. The term-centric pass saves work
 * through a table of interned texts and per-call caches.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerPassSupport.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

namespace nimbrel {

namespace rescorer_detail {

// Interns a text so later comparisons work on small integers instead of strings. The same text
// gives back its earlier handle; texts that differ only in case get separate handles but equal id
// sequences. Handles are positions in texts_, so they stay valid when that list grows.
SimilarityTable::Handle SimilarityTable::add(std::string_view text) {
    const auto found = handles_.find(std::string(text));
    if (found != handles_.end()) return found->second;
    const auto lowered = vocabularytext::lowercased(text);
    std::vector<std::uint32_t> ids;
    for (const auto character : vocabularytext::graphemes(lowered)) {
        // The candidate id is the map's size before insertion, so new characters are numbered 0,
        // 1, 2 and so on. If the character is already known, emplace changes nothing and the
        // existing id is used.
        const auto [entry, added] =
            characterIds_.emplace(std::string(character), static_cast<std::uint32_t>(characterIds_.size()));
        ids.push_back(entry->second);
    }
    // Taken before the push, when the size equals the position the new entry will have.
    const auto handle = static_cast<Handle>(texts_.size());
    texts_.push_back(std::move(ids));
    handles_.emplace(std::string(text), handle);
    return handle;
}

// One minus the edit distance divided by the longer length, counted in graphemes. "cat" against
// "cart" needs one insertion over four characters, giving 0.75. Two empty texts give 1, and one
// empty text against a non-empty one gives 0.
float SimilarityTable::similarity(Handle a, Handle b) {
    const auto& left = texts_[a];
    const auto& right = texts_[b];
    const auto longer = std::max(left.size(), right.size());
    if (longer < 1) return 1.0f;
    // One row of the edit-distance table, reused between comparisons.
    row_.resize(right.size() + 1);
    // The row for an empty left side: reaching the first j characters of the right text takes j
    // insertions.
    for (std::size_t j = 0; j <= right.size(); ++j) row_[j] = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= left.size(); ++i) {
        std::uint32_t diagonal = row_[0];
        row_[0] = static_cast<std::uint32_t>(i);
        for (std::size_t j = 1; j <= right.size(); ++j) {
            // Saves the value from the previous row before it is overwritten, because the next
            // column needs it as its diagonal. For "cat" and "cart" the row goes from 0 1 2 3 4 to
            // 1 0 1 2 3, then 2 1 0 1 2, then 3 2 1 1 1, so the distance is 1.
            const std::uint32_t above = row_[j];
            const std::uint32_t substitution = diagonal + (left[i - 1] == right[j - 1] ? 0u : 1u);
            row_[j] = std::min({above + 1, row_[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return 1.0f - static_cast<float>(row_[right.size()]) / static_cast<float>(longer);
}

// An upper limit on similarity from the lengths alone, since the edit distance is at least their
// difference. Lengths 4 and 8 cannot score above 0.5, so a caller that needs more can skip the
// full comparison.
float SimilarityTable::bound(Handle a, Handle b) const {
    const auto la = texts_[a].size();
    const auto lb = texts_[b].size();
    const auto longer = std::max(la, lb);
    if (longer < 1) return 1.0f;
    const auto difference = la > lb ? la - lb : lb - la;
    return 1.0f - static_cast<float>(difference) / static_cast<float>(longer);
}

// The caller must make sure the range lies inside the list, as nothing is checked here. A count of
// zero gives an empty string.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::int64_t first, std::int64_t count) {
    std::string phrase;
    for (std::int64_t i = first; i < first + count; ++i) {
        if (i > first) phrase += ' ';
        phrase += words[static_cast<std::size_t>(i)].word;
    }
    return phrase;
}

}  // namespace rescorer_detail

namespace rescorer_passes {
namespace {

using rescorer_detail::SimilarityTable;
using Rescorer = VocabularyRescorer;
using Handle = SimilarityTable::Handle;

// Spans of several words need at least this similarity, even when the term or the call allows
// less.
constexpr float multiWordFloor = 0.55f;
// At or above this similarity a following word counts as a term form in its own right, and the
// compound rule will not absorb it.
constexpr float compoundGuard = 0.9f;

// The first form with the greatest similarity (strictly greater wins,
// starting from 0), exact whenever it reaches `floor`; below that it may
// read as 0, which no caller can tell apart since they all require `floor`.
struct Best {
    float similarity = 0;
    // Empty when no form scored above 0, and also when the winning form has no matchedAlias.
    std::optional<std::string> alias;
};

// The handle starts as 0, which is also a real handle, so it must be filled from the table before
// the form is compared.
struct Form {
    std::string normalized;
    std::int64_t wordCount = 0;
    std::optional<std::string> matchedAlias;
    Handle handle = 0;
};

// What a pass knows about the transcript, worked out once per call.
class PassText {
public:
    // Keeps references to the words and the table, so both must outlive this object. Normalised
    // texts and handles are stored at the same index as their word.
    PassText(const std::vector<Rescorer::WordTiming>& words, SimilarityTable& table) : words_(words), table_(table) {
        normalized_.reserve(words.size());
        handles_.reserve(words.size());
        for (const auto& word : words) {
            normalized_.push_back(Rescorer::normalizeForSimilarity(word.word));
            handles_.push_back(table.add(normalized_.back()));
        }
        for (auto& spans : spans_) spans.resize(words.size());
    }

    std::size_t size() const { return words_.size(); }
    const std::string& normalized(std::size_t p) const { return normalized_[p]; }
    Handle handle(std::size_t p) const { return handles_[p]; }

    struct Span {
        std::string phrase;
        std::string normalized;
        Handle handle = 0;
    };
    // Words s ..< s + length (2 to 4) as written and normalised.
    const Span& span(std::size_t start, std::size_t length) {
        // Slot 0 holds two-word spans and slot 2 four-word spans. The caller guarantees a length
        // of 2 to 4 and a start that fits. A span does not depend on the term, so it is built on
        // first use and reused for all later terms.
        auto& slot = spans_[length - 2][start];
        if (!slot) {
            Span made;
            made.phrase = rescorer_detail::joinedWords(words_, static_cast<std::int64_t>(start), static_cast<std::int64_t>(length));
            made.normalized = Rescorer::normalizeForSimilarity(made.phrase);
            made.handle = table_.add(made.normalized);
            slot = std::move(made);
        }
        return *slot;
    }

    // The normalised word p followed directly by the next one or two.
    Handle compound(std::size_t p, std::size_t parts) {
        // Joins without a space, so "note" and "book" become "notebook" and can match a
        // single-word form. Parts must be 2 or 3, and p + parts must not pass the last word.
        auto& slot = compounds_[parts - 2];
        if (slot.empty()) slot.resize(words_.size());
        if (!slot[p]) {
            std::string joined = normalized_[p];
            for (std::size_t i = 1; i < parts; ++i) joined += normalized_[p + i];
            slot[p] = table_.add(joined);
        }
        return *slot[p];
    }

private:
    const std::vector<Rescorer::WordTiming>& words_;
    SimilarityTable& table_;
    std::vector<std::string> normalized_;
    std::vector<Handle> handles_;
    std::vector<std::optional<Span>> spans_[3];
    std::vector<std::optional<Handle>> compounds_[2];
};

// The aliases of every term, grouped by lower-cased text in vocabulary
// order, so a term's forms cost its aliases rather than a vocabulary walk.
class AliasIndex {
public:
    // Entries whose texts differ only in case share one group, so each of them sees the aliases of
    // all.
    explicit AliasIndex(const CustomVocabularyContext& vocabulary) {
        for (const auto& term : vocabulary.terms) {
            auto& group = groups_[term.textLowercased];
            if (term.aliases) group.insert(group.end(), term.aliases->begin(), term.aliases->end());
        }
    }

    // The same forms buildNormalizedForms gives for a term of the vocabulary.
    std::vector<Rescorer::NormalizedForm> forms(const CustomVocabularyTerm& term) const {
        std::vector<std::string> aliases;
        if (const auto group = groups_.find(term.textLowercased); group != groups_.end()) aliases = group->second;
        // The term's own aliases follow the group, so for a vocabulary term the list handed to
        // normalizedForms can hold the same alias twice.
        if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
        return Rescorer::normalizedForms(term.text, aliases);
    }

private:
    std::unordered_map<std::string, std::vector<std::string>> groups_;
};

bool containsText(const std::vector<Form>& forms, const std::string& text) {
    return std::any_of(forms.begin(), forms.end(), [&](const Form& f) { return f.normalized == text; });
}

// Skips a form whose length-based limit cannot beat the current best or reach the floor. With a
// floor of 0.55, lengths 3 and 8 allow at most 0.375, so no edit distance is computed. The result
// may still lie below the floor, so callers test it again.
Best bestOf(SimilarityTable& table, Handle text, const std::vector<const Form*>& forms, float floor) {
    Best best;
    for (const Form* form : forms) {
        const float limit = table.bound(text, form->handle);
        if (limit <= best.similarity || limit < floor) continue;
        const float similarity = table.similarity(text, form->handle);
        if (similarity > best.similarity) {
            best.similarity = similarity;
            best.alias = form->matchedAlias;
        }
    }
    return best;
}

Rescorer::RescoreOutput unchanged(const std::string& transcript) { return Rescorer::RescoreOutput{transcript, {}, false, {}}; }

std::vector<Rescorer::ModifiedWord> modifiedFrom(const std::vector<Rescorer::WordTiming>& words) {
    std::vector<Rescorer::ModifiedWord> modified;
    modified.reserve(words.size());
    for (const auto& word : words) modified.push_back({word.word, word.startTime, word.endTime});
    return modified;
}

// Builds the consecutive indices that candidates carry: a start of 3 and a count of 2 give 3 and
// 4.
std::vector<std::int64_t> indexRun(std::size_t first, std::size_t count) {
    std::vector<std::int64_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = static_cast<std::int64_t>(first + i);
    return indices;
}

}  // namespace
}  // namespace rescorer_passes

// For each term, multi-word forms are tried against spans of words first, then single-word forms
// against single words and against neighbouring words joined together. Candidates from all terms
// gather in one queue that is settled after the loop.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
    using namespace rescorer_passes;
    // Without words there is nothing to replace, and without log probabilities nothing can be
    // scored, so the transcript goes back as it came.
    if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
    if (debugMode)
        logger.debug("Term-centric pass: " + std::to_string(wordTimings.size()) + " words, " +
                     std::to_string(vocabulary.terms.size()) + " terms, " + std::to_string(logProbs.size()) + " frames");

    auto modifiedWords = modifiedFrom(wordTimings);
    std::set<std::int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const auto vocabularyNormalizedSet = buildVocabularyNormalizedSet();

    // Spans, words and term forms all go through this one table, because handles from different
    // tables cannot be compared. It is declared before the PassText that refers to it, so it is
    // also destroyed after it.
    rescorer_detail::SimilarityTable table;
    rescorer_detail::EvaluationCache cache;
    PassText text(wordTimings, table);
    const AliasIndex aliasIndex(vocabulary);
    const std::size_t wordCount = text.size();
    const auto& stopwordList = stopwords();
    const auto& multiStopwordList = multiWordStopwords();

    const auto submit = [&](CTCMatchCandidate candidate) {
        rescorer_detail::submit(*this, std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, cache, pending,
                                candidateEvidence);
    };
    // The best single-word form of each word for the current term, kept
    // because the compound rule looks at the following words too.
    std::vector<std::optional<Best>> singleBest(wordCount);

    for (const auto& term : vocabulary.terms) {
        const auto termLength = static_cast<std::int64_t>(vocabularytext::graphemeCount(term.text));
        if (termLength < vocabulary.minTermLength) continue;
        const auto* tokens = rescorer_detail::termTokens(term);
        if (tokens == nullptr || tokens->empty()) continue;

        std::vector<Form> forms;
        for (auto& form : aliasIndex.forms(term))
            forms.push_back({std::move(form.normalized), form.wordCount, std::move(form.matchedAlias), 0});
        if (forms.empty()) continue;
        for (auto& form : forms) form.handle = table.add(form.normalized);
        const auto termNormalized = normalizeForSimilarity(term.text);
        // These lists point into forms, which must therefore not grow or move from here on.
        std::vector<const Form*> multiForms, singleForms;
        for (const auto& form : forms) (form.wordCount >= 2 ? multiForms : singleForms).push_back(&form);
        // The term's own minimum replaces the call's value outright, whether it is lower or
        // higher.
        const float threshold = term.minSimilarity.value_or(minSimilarity);
        // True when the text is a known form of the vocabulary but not of this term. An alias of
        // this term gives false, so it can still be replaced by the term's proper text.
        const auto readsAsOtherTerm = [&](const std::string& normalized) {
            return vocabularyNormalizedSet.contains(normalized) && !containsText(forms, normalized);
        };

        if (!multiForms.empty()) {
            std::int64_t minWords = std::numeric_limits<std::int64_t>::max(), maxWords = 0;
            for (const Form* form : multiForms) {
                minWords = std::min(minWords, form->wordCount);
                maxWords = std::max(maxWords, form->wordCount);
            }
            if (minWords >= 5) continue;  // no span is that long: the term is left out whole
            const auto lower = static_cast<std::size_t>(std::max<std::int64_t>(2, minWords));
            // Allows one word more than the longest form, since a word of the term may have been
            // transcribed as two. A two-word form is tried on spans of 2 and 3, and forms of 2 and
            // 3 words on 2 to 4. With a single-word transcript the upper limit is 1 and the loop
            // does not run.
            const auto upper = std::min(static_cast<std::size_t>(std::min<std::int64_t>(4, maxWords + 1)), wordCount);
            // A threshold of 0.5 is raised to 0.55 here, while 0.7 stays as it is.
            const float spanThreshold = std::max(threshold, multiWordFloor);
            for (std::size_t length = lower; length <= upper; ++length) {
                for (std::size_t start = 0; start + length <= wordCount; ++start) {
                    const auto& span = text.span(start, length);
                    // A span that normalises to nothing has no text to compare, and one that
                    // already equals the term needs no change.
                    if (span.normalized.empty() || span.normalized == termNormalized) continue;
                    if (readsAsOtherTerm(span.normalized)) continue;
                    const Best best = bestOf(table, span.handle, multiForms, spanThreshold);
                    if (best.similarity < spanThreshold) continue;
                    CTCMatchCandidate candidate;
                    candidate.origin = CandidateOrigin::termCentricMultiWord;
                    candidate.originalPhrase = span.phrase;
                    candidate.vocabTerm = term.text;
                    candidate.matchedAlias = best.alias;
                    candidate.vocabTokens = *tokens;
                    candidate.similarity = best.similarity;
                    candidate.spanLength = static_cast<std::int64_t>(length);
                    candidate.spanIndices = indexRun(start, length);
                    candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
                    candidate.spanStartTime = wordTimings[start].startTime;
                    candidate.spanEndTime = wordTimings[start + length - 1].endTime;
                    submit(std::move(candidate));
                }
            }
        }

        if (singleForms.empty()) continue;
        // Similarities below both the threshold and the compound guard change no decision.
        const float singleFloor = std::min(threshold, compoundGuard);
        // The cached results belong to the previous term's forms and would be wrong for this one.
        std::fill(singleBest.begin(), singleBest.end(), std::nullopt);
        // Computes a word's best match once per term and keeps it, because the same word is looked
        // at as a neighbour of earlier words and again in its own turn.
        const auto bestSingle = [&](std::size_t p) -> const Best& {
            if (!singleBest[p]) singleBest[p] = bestOf(table, text.handle(p), singleForms, singleFloor);
            return *singleBest[p];
        };
        const auto nearlyATermForm = [&](std::size_t p) { return bestSingle(p).similarity >= compoundGuard; };

        for (std::size_t p = 0; p < wordCount; ++p) {
            const auto& word = text.normalized(p);
            if (word.empty() || word == termNormalized) continue;
            if (readsAsOtherTerm(word)) continue;
            // A copy, since the compound attempts below may overwrite it while the cached value
            // must stay that of the word alone.
            Best best = bestSingle(p);
            std::size_t span = 1;

            // A neighbour that normalises to nothing ends the search, so words on either side of
            // it are not joined.
            const bool hasNext1 = p + 1 < wordCount && !text.normalized(p + 1).empty();
            if (hasNext1) {
                // Replaces the current best only when strictly better, so the shorter reading wins
                // a tie. For the term "notebook", the word "note" alone can reach at most 0.5,
                // while "note" and "book" joined give 1.0 and widen the span to 2.
                const auto tryCompound = [&](std::size_t parts) {
                    const Handle joined = text.compound(p, parts);
                    for (const Form* form : singleForms) {
                        const float limit = table.bound(joined, form->handle);
                        if (limit <= best.similarity || limit < threshold) continue;
                        const float similarity = table.similarity(joined, form->handle);
                        if (similarity > best.similarity) {
                            best = Best{similarity, form->matchedAlias};
                            span = parts;
                        }
                    }
                };
                // Joining two words needs a term of at least 4 graphemes, and joining three needs
                // 8, since short terms would match joined fragments too easily. The neighbours
                // must not be near-matches themselves, or a correct or nearly correct term would
                // be swallowed with the word before it.
                if (termLength >= 4 && !nearlyATermForm(p + 1)) tryCompound(2);
                const bool hasNext2 = p + 2 < wordCount && !text.normalized(p + 2).empty();
                if (hasNext2 && termLength >= 8 && !nearlyATermForm(p + 1) && !nearlyATermForm(p + 2)) tryCompound(3);
            }

            if (best.similarity < threshold) continue;  // every threshold below is at least this one
            if (span == 1) {
                if (stopwordList.contains(word)) continue;
                // The length rules can ask for more than the plain threshold, depending on the
                // word, the term and the similarity.
                if (best.similarity < checkLengthRatioRules(word, term.text, best.similarity, threshold)) continue;
            } else {
                // Each word in the span is checked, and a single multi-word stopword is enough to
                // raise the bar to stopwordSpanSimilarity if that is higher.
                float spanThreshold = std::max(threshold, multiWordFloor);
                for (std::size_t i = p; i < p + span; ++i)
                    if (multiStopwordList.contains(text.normalized(i)))
                        spanThreshold = std::max(spanThreshold, ContextBiasingConstants::stopwordSpanSimilarity);
                if (best.similarity < spanThreshold) continue;
            }

            CTCMatchCandidate candidate;
            // The origin follows the kind of form that matched, so joined words carry this value
            // as well, with spanLength telling the two apart.
            candidate.origin = CandidateOrigin::termCentricSingleWord;
            candidate.originalPhrase = span == 1 ? wordTimings[p].word
                                                 : rescorer_detail::joinedWords(wordTimings, static_cast<std::int64_t>(p),
                                                                                static_cast<std::int64_t>(span));
            candidate.vocabTerm = term.text;
            candidate.matchedAlias = best.alias;
            candidate.vocabTokens = *tokens;
            candidate.similarity = best.similarity;
            candidate.spanLength = static_cast<std::int64_t>(span);
            candidate.spanIndices = indexRun(p, span);
            candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
            candidate.spanStartTime = wordTimings[p].startTime;
            candidate.spanEndTime = wordTimings[p + span - 1].endTime;
            submit(std::move(candidate));
        }
    }

    // Runs for vocabularies of at most 10 terms, and before the final step so that its candidates
    // take part in the same arbitration. It reuses the cache filled by the loop above.
    if (config.spotterRescueEnabled && vocabulary.terms.size() <= 10)
        rescorer_detail::collectSpotterAnchored(*this, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                                vocabularyNormalizedSet, pending, candidateEvidence, cache);

    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

// Visits each word once and lets findCandidateTermsForWord propose terms, instead of comparing
// each term with the whole transcript. The proposals are then filtered by rules much like those of
// the term-centric pass.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
    using namespace rescorer_passes;
    if (wordTimings.empty() || logProbs.empty()) return unchanged(transcript);
    if (debugMode)
        logger.debug("Word-centric pass: " + std::to_string(wordTimings.size()) + " words, " +
                     std::to_string(vocabulary.terms.size()) + " terms, " + std::to_string(logProbs.size()) + " frames");

    auto modifiedWords = modifiedFrom(wordTimings);
    std::set<std::int64_t> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const auto vocabularyNormalizedSet = buildVocabularyNormalizedSet();
    rescorer_detail::EvaluationCache cache;
    const AliasIndex aliasIndex(vocabulary);
    const auto& stopwordList = stopwords();
    const auto& multiStopwordList = multiWordStopwords();

    // The lookup has to be as lenient as the most lenient term, or that term's matches would be
    // lost before its own threshold is applied. With a call minimum of 0.7 and one term at 0.6,
    // the search uses 0.6; a term at 0.8 does not raise it.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms) searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));

    std::vector<std::string> normWords;
    normWords.reserve(wordTimings.size());
    for (const auto& word : wordTimings) normWords.push_back(normalizeForSimilarity(word.word));
    const std::size_t wordCount = normWords.size();

    // A term text's length and normalised form, once per call.
    struct TermFacts {
        std::int64_t length = 0;
        std::string normalized;
    };
    std::unordered_map<std::string, TermFacts> termFactsByText;
    // Hands out a reference into the map, which stays valid while later terms are added because
    // unordered_map does not move its elements.
    const auto termFacts = [&](const CustomVocabularyTerm& term) -> const TermFacts& {
        auto found = termFactsByText.find(term.text);
        if (found == termFactsByText.end())
            found = termFactsByText
                        .emplace(term.text, TermFacts{static_cast<std::int64_t>(vocabularytext::graphemeCount(term.text)),
                                                      normalizeForSimilarity(term.text)})
                        .first;
        return found->second;
    };

    for (std::size_t i = 0; i < wordCount; ++i) {
        if (normWords[i].empty()) continue;
        std::vector<std::string> adjacent;
        // Offers up to three following words, so a span can cover four in all, and stops at the
        // first that normalises to nothing.
        for (std::size_t j = i + 1; j < wordCount && j <= i + 3 && !normWords[j].empty(); ++j) adjacent.push_back(normWords[j]);
        const auto matches = findCandidateTermsForWord(normWords[i], adjacent, minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (debugMode) {
            std::string found;
            for (const auto& match : matches) found += " '" + match.term.text + "'";
            logger.debug("Candidates for '" + normWords[i] + "':" + found);
        }

        for (const auto& match : matches) {
            const auto& term = match.term;
            const auto& facts = termFacts(term);
            if (facts.length < vocabulary.minTermLength) continue;
            const auto* tokens = rescorer_detail::termTokens(term);
            if (tokens == nullptr || tokens->empty()) continue;
            // The span length comes from the lookup, so it is checked to be at least one word and
            // to end inside the transcript before it is used as an index.
            if (match.spanLength < 1) continue;
            const auto length = static_cast<std::size_t>(match.spanLength);
            if (i + length > wordCount) continue;

            // Joined from the normalised words with spaces, the shape in which it is compared with
            // the term and with the vocabulary set.
            std::string normalizedSpan = normWords[i];
            for (std::size_t j = i + 1; j < i + length; ++j) normalizedSpan += ' ' + normWords[j];
            if (normalizedSpan == facts.normalized) continue;
            // The term's forms are built only when the span is a known vocabulary text. If it
            // belongs to another term it is left alone, and if it is an alias of this one it may
            // still be replaced.
            if (vocabularyNormalizedSet.contains(normalizedSpan)) {
                const auto forms = aliasIndex.forms(term);
                const bool ownForm = std::any_of(forms.begin(), forms.end(),
                                                 [&](const NormalizedForm& f) { return f.normalized == normalizedSpan; });
                if (!ownForm) continue;
            }

            // The search used the lowest threshold of all terms, so each match has to be held to
            // its own term's value here.
            const float threshold = term.minSimilarity.value_or(minSimilarity);
            float spanThreshold = threshold;
            if (length == 1) {
                if (stopwordList.contains(normWords[i])) continue;
                spanThreshold = checkLengthRatioRules(normWords[i], term.text, match.similarity, threshold);
            } else {
                spanThreshold = std::max(threshold, multiWordFloor);
                // As in the other pass, one multi-word stopword inside the span is enough to
                // demand the higher similarity.
                for (std::size_t j = i; j < i + length; ++j)
                    if (multiStopwordList.contains(normWords[j]))
                        spanThreshold = std::max(spanThreshold, ContextBiasingConstants::stopwordSpanSimilarity);
            }
            if (match.similarity < spanThreshold) continue;

            CTCMatchCandidate candidate;
            candidate.origin = CandidateOrigin::wordCentric;
            candidate.originalPhrase = length == 1 ? wordTimings[i].word
                                                   : rescorer_detail::joinedWords(wordTimings, static_cast<std::int64_t>(i),
                                                                                  static_cast<std::int64_t>(length));
            candidate.vocabTerm = term.text;
            candidate.vocabTokens = *tokens;
            candidate.similarity = match.similarity;
            candidate.spanLength = static_cast<std::int64_t>(length);
            candidate.spanIndices = indexRun(i, length);
            candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
            candidate.spanStartTime = wordTimings[i].startTime;
            candidate.spanEndTime = wordTimings[i + length - 1].endTime;
            // Several terms may be submitted for the same word, and the shared queue keeps them
            // all until overlaps are settled.
            rescorer_detail::submit(*this, std::move(candidate), logProbs, frameDuration, cbw, marginSeconds, cache, pending,
                                    candidateEvidence);
        }
    }

    // Called even when nothing was queued, in which case the text is simply the words joined again
    // and the result is marked as not modified.
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

}  // namespace nimbrel
