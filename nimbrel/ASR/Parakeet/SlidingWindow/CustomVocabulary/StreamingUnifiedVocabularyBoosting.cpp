/*
 * Builds one const session, from the caller's settings or the ITN defaults, and gives the same
 * shared pointer to manager and caller. Construction comes first, so an exception there means the
 * manager is never called.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/StreamingUnifiedVocabularyBoosting.hpp"

#include <utility>

namespace nimbrel {

std::shared_ptr<const VocabularyBoostingSession> configureVocabularyBoosting(StreamingUnifiedAsrManager& manager,
                                                                             CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                                             std::optional<VocabularyRescorer::Config> config) {
    auto session = std::make_shared<const VocabularyBoostingSession>(
        std::move(vocabulary), std::move(ctcModels), config ? std::move(*config) : VocabularyBoostingSession::itnDefaultConfig());
    manager.configureVocabularyBoosting(session);
    return session;
}

}  // namespace nimbrel
