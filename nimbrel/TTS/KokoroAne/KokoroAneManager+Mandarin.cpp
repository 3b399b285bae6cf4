// The Mandarin road of the Kokoro text front end.

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"

#include <utility>

namespace nimbrel {

KokoroAneManager::Frontend KokoroAneManager::resolveMandarin(const std::string& text) {
    store_->loadIfNeeded();
    // The front end's own number reading goes first: the shared normaliser
    // leaves %, : and / as symbols (十二点五%, 十:三十, 一/三), reads years as
    // cardinals and never says 两.
    std::string normalized =
        NemoTextNormalizer::normalize(MandarinG2P::spelledOut(text), NemoTextNormalizer::Language::mandarin);
    // Without Chinese characters the text is taken as phonemes.
    if (!MandarinG2P::looksLikeHanzi(normalized)) return {std::nullopt, std::move(normalized)};
    std::vector<std::string> unread;
    std::string phonemes = store_->mandarinG2PPipeline()->phonemize(normalized, &unread);
    refuseUnread(unread, text);
    return {std::move(normalized), std::move(phonemes)};
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

}  // namespace nimbrel
