#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

class MultilingualG2PModel;

// The French front end of the Kokoro synthesiser: words from the citation
// table, the lexicon, or the caller's fallback (asked once per word, its
// answers kept), assembled into phrases by FrenchPhonology. One call at a
// time touches the answer cache; the fallback is called without the lock, so
// other calls may run meanwhile.
class FrenchG2P {
public:
    // Plain IPA for one word, or none. May throw: the error ends phonemize.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    // Words whose fallback answers are kept; the oldest go first beyond this.
    static constexpr std::size_t defaultFallbackCacheCapacity = 50'000;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback,
              std::size_t fallbackCacheCapacity = defaultFallbackCacheCapacity);
    FrenchG2P(const FrenchG2P&) = delete;
    FrenchG2P& operator=(const FrenchG2P&) = delete;

    // The phoneme string of the text. Throws only what the fallback throws.
    // A word nothing could read adds no phonemes; when `unreadWords` is given
    // it receives each such word once, in order of appearance, so callers can
    // refuse to speak a sentence with holes in it.
    std::string phonemize(std::string_view text, std::vector<std::string>* unreadWords = nullptr);

    const KokoroAneLexicon& lexicon() const noexcept { return lexicon_; }
    std::size_t fallbackCacheSize() const;

    // The 18 citation forms, read before the lexicon.
    static const std::unordered_map<std::string, std::string>& citationOverrides();

    // Longer text is read in pieces of about this many bytes (see
    // kokoroText::boundedPieces), so that memory stays bounded.
    static constexpr std::size_t maxPieceBytes = 4096;

private:
    std::string phonemizePiece(std::string_view text, std::vector<std::string>* unreadWords);
    std::optional<std::string> cachedAnswer(const std::string& word) const;
    void storeAnswer(const std::string& word, std::string answer);

    const KokoroAneLexicon lexicon_;
    const Fallback fallback_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> fallbackCache_;
    std::deque<std::string> insertionOrder_;
};

// The Kokoro store's fallback: the multilingual model's French answer for the
// word, its phoneme characters joined; none when it has none.
FrenchG2P::Fallback multilingualFrenchFallback(MultilingualG2PModel& model);

}  // namespace nimbrel
