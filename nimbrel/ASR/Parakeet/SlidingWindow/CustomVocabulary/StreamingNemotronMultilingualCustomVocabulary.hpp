#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include <vector>

namespace nimbrel {

// What the multilingual streaming recogniser's bias reads of a term: its
// text, weight and aliases. Token ids and similarity settings belong to the
// rescoring path and are left out.
NemotronBiasTerm nemotronBiasTerm(const CustomVocabularyTerm& term);

// Biases the multilingual streaming recogniser towards `terms`; an empty list
// switches biasing off. Blocking; see
// StreamingNemotronMultilingualAsrManager::setCustomVocabulary.
void setCustomVocabulary(StreamingNemotronMultilingualAsrManager& manager, const std::vector<CustomVocabularyTerm>& terms);

}  // namespace nimbrel
