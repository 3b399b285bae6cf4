/*
 * Copies each term's text, weight and aliases into a bias term, in list order, and moves the
 * finished list into the manager's call. The caller's terms stay unchanged.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/StreamingNemotronMultilingualCustomVocabulary.hpp"

namespace nimbrel {

NemotronBiasTerm nemotronBiasTerm(const CustomVocabularyTerm& term) { return NemotronBiasTerm{term.text, term.weight, term.aliases}; }

void setCustomVocabulary(StreamingNemotronMultilingualAsrManager& manager, const std::vector<CustomVocabularyTerm>& terms) {
    std::vector<NemotronBiasTerm> converted;
    converted.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms) converted.push_back(nemotronBiasTerm(term));
    manager.setCustomVocabulary(std::move(converted));
}

}  // namespace nimbrel
