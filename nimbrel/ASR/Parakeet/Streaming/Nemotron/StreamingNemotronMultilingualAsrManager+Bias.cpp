#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace nimbrel {

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<NemotronBiasTerm> terms) {
    Lock lock(mutex_);
    // From inside a decode (the partial callback) the bias and graphs would change under it.
    requireIdle();
    vocabulary_.terms = std::move(terms);
    vocabulary_.rebuild(models_, logger);
}

}  // namespace nimbrel
