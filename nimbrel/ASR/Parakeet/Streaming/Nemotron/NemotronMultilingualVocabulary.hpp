#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <memory>
#include <vector>

namespace nimbrel {

struct NemotronMultilingualModelSet;

// The custom vocabulary of a recogniser and the bias built from it for the
// loaded tokenizer. The terms are kept across loads; the bias is rebuilt.
struct NemotronMultilingualVocabulary {
    std::vector<NemotronBiasTerm> terms;
    std::unique_ptr<NemotronVocabularyBias> bias;

    // The bias of the terms for the set's tokenizer (none without terms or a
    // tokenizer). With only the argmax-fused graph in the set, the folder's
    // decoder_joint is loaded into it so there are logits to bias; without
    // one biasing stays off. Failures are logged, never thrown.
    void rebuild(NemotronMultilingualModelSet& models, const AppLogger& logger);

private:
    static void loadLogitsStepDecoder(NemotronMultilingualModelSet& models, const AppLogger& logger);
};

}  // namespace nimbrel
