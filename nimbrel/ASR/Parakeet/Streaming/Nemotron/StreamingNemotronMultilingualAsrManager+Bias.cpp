#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"

#include <exception>
#include <system_error>

namespace nimbrel {

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<NemotronBiasTerm> terms) {
    Lock lock(mutex_);
    // From inside a decode (the partial callback) the bias and graphs would change under it.
    requireIdle();
    vocabulary_.terms = std::move(terms);
    vocabulary_.rebuild(models_, logger);
}

}  // namespace nimbrel
