#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// The fields of a custom vocabulary term that the bias reads. The terms
// themselves (CustomVocabularyTerm) live in the vocabulary library, which is
// built on this one, so callers hand their fields over as plain data.
struct NemotronBiasTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    bool operator==(const NemotronBiasTerm&) const = default;
};

// Raises the logits of tokens that would start a custom vocabulary term, or
// continue one whose beginning was just emitted, during greedy decoding of
// the multilingual streaming recogniser. Not thread-safe: its owner
// serialises every call.
class NemotronVocabularyBias {
public:
    static constexpr float defaultBoost = 4.5f;
    // Larger weights are CTC rescoring values, not per-token logit bonuses.
    static constexpr float largestWeightBoost = 6.0f;
    static constexpr char32_t wordStartMark = U'\u2581';

    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
        bool operator==(const Entry&) const = default;
    };

    struct TrieNode {
        std::unordered_map<char32_t, std::unique_ptr<TrieNode>> children;
        std::vector<int> entryIndices;
    };

    struct Candidate {
        int tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };

    // Normalised piece (scalars) -> every token id with that piece, ascending.
    using IdsByPiece = std::unordered_map<std::u32string, std::vector<int>>;
    // Token id -> boost; ordered by id, so the candidate list is too.
    using BoostMap = std::map<int, float>;

    // Absent when no term yields a usable surface. `pieces` maps token ids to
    // the tokenizer's raw pieces; special tokens ("<...>") are never boosted.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<NemotronBiasTerm>& terms,
                                                        const std::unordered_map<int, std::string>& pieces,
                                                        float defaultBoost = NemotronVocabularyBias::defaultBoost);

    NemotronVocabularyBias(const NemotronVocabularyBias&) = delete;
    NemotronVocabularyBias& operator=(const NemotronVocabularyBias&) = delete;

    // Records an emitted token; ids without a piece (blank, special tokens,
    // unknown ids) change nothing.
    void observe(int tokenId);
    // Forgets the emitted text (a new utterance).
    void resetMatchState();
    // The tokens to boost after the current tail, in ascending id order.
    // Valid until the next observe() of a piece token or resetMatchState().
    const std::vector<Candidate>& candidates();

    // The term's weight when present and at most largestWeightBoost, else the default.
    static float effectiveBoost(const NemotronBiasTerm& term, float defaultBoost);
    // The term's text then its aliases, keeping those long enough to be worth boosting.
    static std::vector<std::string> usableSurfaces(const NemotronBiasTerm& term, float defaultBoost);
    // Lower-cased, NFC, whitespace removed, each word start marked with U+2581
    // (no marks when the text begins with a CJK scalar).
    static std::u32string pieceForm(std::string_view text);
    // Offers every vocabulary piece that is a beginning of the entry's piece
    // form from `offset` on; `into` keeps the largest boost per id.
    static void accumulate(const Entry& entry, std::size_t offset, const IdsByPiece& idsByPiece, BoostMap& into);
    // Kana, CJK ideographs and Hangul syllables.
    static bool isCjk(char32_t scalar) noexcept;

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    const TrieNode& trieRoot() const noexcept { return trieRoot_; }
    const BoostMap& freshStartCandidates() const noexcept { return freshStartCandidates_; }
    const IdsByPiece& idsByPiece() const noexcept { return idsByPiece_; }
    const std::unordered_map<int, std::u32string>& pieceById() const noexcept { return pieceById_; }
    const std::u32string& tail() const noexcept { return tail_; }
    std::size_t tailCap() const noexcept { return tailCap_; }
    bool hasCachedCandidates() const noexcept { return cached_.has_value(); }

private:
    NemotronVocabularyBias() = default;

    std::vector<Entry> entries_;
    TrieNode trieRoot_;
    BoostMap freshStartCandidates_;
    IdsByPiece idsByPiece_;
    std::unordered_map<int, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

// What the bias trace needs of the recogniser: the blank id and the
// tokenizer's raw pieces (an empty lookup when there is no tokenizer).
struct NemotronBiasTraceContext {
    int blankIdx = 0;
    std::function<std::optional<std::string>(int)> rawPiece;
};

// Whether a value of NIMBREL_BIAS_LOG turns the trace on: set, non-empty,
// and neither "0" nor "false" in any letter case.
bool nemotronBiasLogSwitch(const char* value) noexcept;
// NIMBREL_BIAS_LOG, read once per process.
bool nemotronBiasLogEnabled();

// "bias-flip: '<plain>'(<logit>) -> '<picked>'(<logit>)", without the line feed.
std::string nemotronBiasFlipLine(int plain, int picked, float plainLogit, float pickedLogit,
                                 const NemotronBiasTraceContext& context);
// Writes the flip line to standard error when the trace is on.
void traceBiasFlip(int plain, int picked, float plainLogit, float pickedLogit, const NemotronBiasTraceContext& context);

// The biased arg-max over one row of logits: the plain arg-max (first index
// of the largest value) unless a candidate's logit plus boost is strictly
// greater; among equal boosted scores the lowest candidate id wins. Throws
// ASRError.processingFailed on an empty row.
int selectToken(std::span<const float> logits, NemotronVocabularyBias* bias, const NemotronBiasTraceContext& context);

}  // namespace nimbrel
