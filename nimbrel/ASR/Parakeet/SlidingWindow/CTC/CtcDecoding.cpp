/*
 * Turns per-frame CTC log-probabilities into text, either from the best token of each frame or by
 * a prefix beam search that can add word scores from a language model. Both routes end in
 * decodeCtcTokenIds, which joins the pieces and trims the result. Array input is read through
 * ArrayFrames: the greedy route reads it in place, the beam route copies it into rows first. In
 * the beam search each frame extends the surviving beams into a fresh BeamMap, which merges equal
 * prefixes and is pruned into the next frame's input. A word is scored when the next word-initial
 * piece arrives, so the last one is scored after the loop.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string_view>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordMarker = "\xE2\x96\x81";  // U+2581

bool isTrimmed(char32_t scalar) { return scalar == U'\t' || vocabularytext::isSpaceSeparator(scalar); }

// "Higher first" with NaN below every number, so sorting stays a strict order
// whatever the model wrote.
bool ranksAbove(float a, float b) {
    // A number ranks above NaN and two NaNs tie. With a plain a > b, NaN would tie with every
    // number, which breaks the ordering the standard sorts require.
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a > b;
}

// Reads element (0, t, v) of a [B, T, V] array whatever its element type and strides.
class ArrayFrames {
public:
    // Keeps a reference, so the array must outlive this reader.
    explicit ArrayFrames(const ml::MLMultiArray& array) : array_(array) {
        const auto& shape = array.shape();
        // Any other rank, or an empty batch, leaves both sizes at 0, and the decoders then see no
        // frames.
        if (shape.size() != 3 || shape[0] < 1) return;
        frames_ = shape[1];
        width_ = shape[2];
        // The flat index t * width_ + v in at() holds only for contiguous floats; everything else
        // goes through the slower indexed read.
        if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous()) dense_ = array.data<float>();
    }
    std::int64_t frames() const { return frames_; }
    std::int64_t width() const { return width_; }
    float at(std::int64_t t, std::int64_t v) const {
        if (dense_) return dense_[t * width_ + v];
        const std::int64_t index[3] = {0, t, v};
        return static_cast<float>(array_.value(index));
    }

private:
    const ml::MLMultiArray& array_;
    const float* dense_ = nullptr;
    std::int64_t frames_ = 0;
    std::int64_t width_ = 0;
};

std::string greedyDecode(std::int64_t frames, const std::function<std::int64_t(std::int64_t)>& bestOf,
                         const CtcVocabulary& vocabulary, int blankId) {
    std::vector<int> emitted;
    // No token id is negative here, so the first frame's token never counts as a repeat.
    std::int64_t previous = -1;
    for (std::int64_t t = 0; t < frames; ++t) {
        const std::int64_t best = bestOf(t);
        // previous stays as it was, so a token on both sides of an empty frame is still emitted
        // once.
        if (best < 0) continue;  // a frame without values
        if (best != blankId && best != previous) emitted.push_back(static_cast<int>(best));
        // Blanks are remembered too: a, a gives one a, while a, blank, a gives two.
        previous = best;
    }
    return decodeCtcTokenIds(emitted, vocabulary);
}

struct PrefixHash {
    std::size_t operator()(const std::vector<int>& prefix) const noexcept {
        std::uint64_t h = 1469598103934665603ull;
        // The order of the ids affects the hash. The cast to 32 bits keeps a negative id from
        // sign-extending into the upper half.
        for (const int id : prefix) h = (h ^ static_cast<std::uint32_t>(id)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// The beams of one frame keyed by prefix, in insertion order (so ties keep a
// reproducible order). The first beam to reach a prefix fixes its
// language-model state; later ones only add their probabilities.
class BeamMap {
public:
    // Adds the probabilities to the prefix's beam, or makes it with the
    // language-model state `make` gives.
    template <typename MakeBeam>
    void merge(std::vector<int>&& prefix, float pBlank, float pNonBlank, MakeBeam&& make) {
        // The key is copied from prefix, which leaves prefix intact to be moved into the beam
        // below. beams_.size() is the position the new beam gets from push_back, so the two
        // containers must grow together.
        const auto [at, inserted] = index_.try_emplace(prefix, beams_.size());
        if (!inserted) {
            auto& stored = beams_[at->second];
            // Different alignments of the same prefix are separate events, so their probabilities
            // add up.
            stored.pBlank = logAddExp(stored.pBlank, pBlank);
            stored.pNonBlank = logAddExp(stored.pNonBlank, pNonBlank);
            return;
        }
        // make runs only for a new prefix, so a merge costs no language-model lookup.
        CtcBeam beam = make();
        beam.prefix = std::move(prefix);
        beam.pBlank = pBlank;
        beam.pNonBlank = pNonBlank;
        beams_.push_back(std::move(beam));
    }

    // The `width` best by total; equal totals stay in insertion order.
    std::vector<CtcBeam> pruned(std::size_t width) && {
        // Sorting invalidates the positions held in index_, hence the rvalue qualifier: the map is
        // used up by this call.
        std::stable_sort(beams_.begin(), beams_.end(),
                         [](const CtcBeam& a, const CtcBeam& b) { return ranksAbove(a.total(), b.total()); });
        if (beams_.size() > width) beams_.resize(width);
        return std::move(beams_);
    }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<int>, std::size_t, PrefixHash> index_;
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces) word += piece;
    return word;
}

}  // namespace

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::optional<int> CtcBeam::lastToken() const {
    if (prefix.empty()) return std::nullopt;
    return prefix.back();
}

std::string decodeCtcTokenIds(std::span<const int> tokenIds, const CtcVocabulary& vocabulary) {
    std::string joinedPieces;
    for (const int id : tokenIds)
        if (const auto piece = vocabulary.find(id); piece != vocabulary.end()) joinedPieces += piece->second;
    std::string text;
    text.reserve(joinedPieces.size());
    std::string_view rest = joinedPieces;
    // For example, the pieces "▁he", "llo" and "▁you" become " hello you", and the trim below
    // drops the leading space.
    for (auto at = rest.find(wordMarker); at != std::string_view::npos; at = rest.find(wordMarker)) {
        text.append(rest.substr(0, at)).push_back(' ');
        rest.remove_prefix(at + wordMarker.size());
    }
    text.append(rest);

    std::string_view trimmed = text;
    while (!trimmed.empty() && isTrimmed(vocabularytext::firstScalar(trimmed))) {
        // The lead byte tells how many bytes the scalar takes in UTF-8, from 1 to 4.
        const auto lead = static_cast<unsigned char>(trimmed.front());
        trimmed.remove_prefix(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
    }
    while (!trimmed.empty()) {
        // Steps back over at most three continuation bytes to the start of the last scalar.
        std::size_t at = trimmed.size() - 1;
        while (at > 0 && trimmed.size() - at < 4 && (static_cast<unsigned char>(trimmed[at]) & 0xC0) == 0x80) --at;
        const auto last = trimmed.substr(at);
        // Only a whole, valid scalar can be a space; anything else ends the trim.
        const char32_t scalar = vocabularytext::firstScalar(last);
        std::string encoded;
        vocabularytext::appendScalar(encoded, scalar);
        if (encoded != last || !isTrimmed(scalar)) break;
        trimmed.remove_suffix(last.size());
    }
    return std::string(trimmed);
}

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    const auto bestOf = [&](std::int64_t t) -> std::int64_t {
        const auto& frame = logProbs[static_cast<std::size_t>(t)];
        // A negative index makes greedyDecode skip the frame.
        if (frame.empty()) return -1;
        std::size_t best = 0;
        for (std::size_t v = 1; v < frame.size(); ++v)
            if (frame[v] > frame[best]) best = v;
        return static_cast<std::int64_t>(best);
    };
    return greedyDecode(static_cast<std::int64_t>(logProbs.size()), bestOf, vocabulary, blankId);
}

std::string ctcGreedyDecode(const ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    const ArrayFrames frames(logProbs);
    const auto bestOf = [&](std::int64_t t) -> std::int64_t {
        if (frames.width() == 0) return -1;
        std::int64_t best = 0;
        // If every value is negative infinity nothing beats this start, and id 0 is returned, as
        // in the overload above.
        float bestValue = negativeInfinity;
        for (std::int64_t v = 0; v < frames.width(); ++v) {
            const float value = frames.at(t, v);
            if (value > bestValue) best = v, bestValue = value;
        }
        return best;
    };
    return greedyDecode(frames.frames(), bestOf, vocabulary, blankId);
}

float logAddExp(float a, float b) {
    // These two returns also avoid subtracting infinity from infinity, which would give NaN.
    if (a == negativeInfinity) return b;
    if (b == negativeInfinity) return a;
    // Taking out the maximum makes the larger exponent 0, so the sum is at least 1. With a = b =
    // -200, exp(-200) would underflow to 0 in single precision; this way the result is -200 + ln
    // 2, about -199.31.
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::vector<CtcBeam> ctcBeamSearchBeams(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                                        const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                                        int blankId, int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const std::size_t width = logProbs.front().size();
    // With a width of 0 the first frame's pruning removes every beam, and the search returns none.
    const auto keep = static_cast<std::size_t>(std::max(beamWidth, 0));
    const auto candidateCount = static_cast<std::size_t>(std::max(tokenCandidates, 0));
    // With a blank id outside the first frame, blank counts as log 0 in every frame, and a
    // repeated token can then not be emitted twice in a row.
    const bool blankInFrame = blankId >= 0 && static_cast<std::size_t>(blankId) < width;

    // Blank is left out because it never extends a prefix; the frame loop handles it separately.
    std::vector<int> ids;
    for (int id = 0; static_cast<std::size_t>(id) < width; ++id)
        if (id != blankId) ids.push_back(id);

    // The language-model state of b's prefix extended by c.
    const auto extended = [&](const CtcBeam& b, int c) {
        // Only the language-model state is filled in; merge sets the prefix and the acoustic
        // values.
        CtcBeam next;
        next.lmScore = b.lmScore;
        next.wordPieces = b.wordPieces;
        next.prevWord = b.prevWord;
        if (!lm) return next;
        const auto found = vocabulary.find(c);
        // An id without a piece counts as an empty piece that continues the current word.
        const std::string_view piece = found != vocabulary.end() ? std::string_view(found->second) : std::string_view{};
        if (!piece.starts_with(wordMarker)) {
            next.wordPieces.emplace_back(piece);
            return next;
        }
        // A word-initial piece completes the word spelled so far. After "▁he", "llo", the piece
        // "▁you" scores "hello", makes it prevWord and leaves "you" in wordPieces.
        const std::string word = joined(b.wordPieces);
        // Nothing has been spelled before the first word, so neither a score nor a bonus is added.
        if (!word.empty()) {
            const float weighted = lm->score(word, b.prevWord) * lmWeight;
            next.lmScore = b.lmScore + (weighted + wordBonus);
            next.prevWord = word;
        }
        next.wordPieces.clear();
        // A bare marker opens a word that has no pieces yet.
        if (piece.size() > wordMarker.size()) next.wordPieces.emplace_back(piece.substr(wordMarker.size()));
        return next;
    };
    const auto sameState = [](const CtcBeam& b) {
        // Captures b by reference, which is fine because merge calls the maker before it returns.
        return [&b] {
            CtcBeam same;
            same.lmScore = b.lmScore;
            same.wordPieces = b.wordPieces;
            same.prevWord = b.prevWord;
            return same;
        };
    };

    CtcBeam start;
    // ln 1: the empty prefix is certain before any frame, and counts as ended by a blank.
    start.pBlank = 0;
    std::vector<CtcBeam> beams{std::move(start)};
    for (const auto& frame : logProbs) {
        const auto value = [&](int id) {
            return static_cast<std::size_t>(id) < frame.size() ? frame[static_cast<std::size_t>(id)] : negativeInfinity;
        };
        const float blank = blankInFrame ? value(blankId) : negativeInfinity;
        // A fresh copy for each frame, since the sort reorders it and the resize cuts it.
        std::vector<int> candidates = ids;
        const auto cut = std::min(candidateCount, candidates.size());
        // Highest first, lower id first among equals: a stable sort's order.
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(cut), candidates.end(),
                          [&](int a, int b) {
                              const float va = value(a), vb = value(b);
                              if (ranksAbove(va, vb)) return true;
                              if (ranksAbove(vb, va)) return false;
                              return a < b;
                          });
        candidates.resize(cut);

        BeamMap next;
        for (const auto& b : beams) {
            const float acoustic = b.totalAcoustic();
            // A blank leaves the prefix unchanged. The entry may already exist: if beam a was
            // extended to ab earlier in this frame, beam ab merges into it here.
            next.merge(std::vector<int>(b.prefix), acoustic + blank, negativeInfinity, sameState(b));
            const auto last = b.lastToken();
            for (const int c : candidates) {
                const float p = value(c);
                auto longer = b.prefix;
                longer.push_back(c);
                if (last == c) {
                    // The repeat collapses into the same prefix; only a path
                    // through a blank emits the token again.
                    next.merge(std::vector<int>(b.prefix), negativeInfinity, b.pNonBlank + p, sameState(b));
                    // With pBlank = ln 0.3, pNonBlank = ln 0.2 and p = ln 0.5, the unchanged
                    // prefix gains 0.2 * 0.5 = 0.10 and the longer one 0.3 * 0.5 = 0.15.
                    next.merge(std::move(longer), negativeInfinity, b.pBlank + p, [&] { return extended(b, c); });
                } else {
                    // A different token can follow either ending, so the total of both is used.
                    next.merge(std::move(longer), negativeInfinity, acoustic + p, [&] { return extended(b, c); });
                }
            }
        }
        // Ranking includes lmScore, but a word still being spelled has not contributed to it yet.
        beams = std::move(next).pruned(keep);
    }

    if (lm) {
        // No marker follows the last word, so it is scored here. The beams are not sorted again
        // afterwards.
        for (auto& b : beams) {
            const std::string word = joined(b.wordPieces);
            if (word.empty()) continue;
            const float weighted = lm->score(word, b.prevWord) * lmWeight;
            b.lmScore += weighted + wordBonus;
        }
    }
    return beams;
}

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
    const auto beams = ctcBeamSearchBeams(logProbs, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
    // The last words' scores may have changed the ranking, so the first beam need not be the best.
    // On equal totals the earlier beam stays.
    const CtcBeam* best = nullptr;
    for (const auto& b : beams)
        if (!best || b.total() > best->total()) best = &b;
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : std::string{};
}

std::string ctcBeamSearch(const ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
    const ArrayFrames frames(logProbs);
    // An array that ArrayFrames rejects gives no rows, and so the empty text.
    CtcLogProbs rows(static_cast<std::size_t>(frames.frames()));
    for (std::int64_t t = 0; t < frames.frames(); ++t) {
        auto& row = rows[static_cast<std::size_t>(t)];
        row.resize(static_cast<std::size_t>(frames.width()));
        for (std::int64_t v = 0; v < frames.width(); ++v) row[static_cast<std::size_t>(v)] = frames.at(t, v);
    }
    return ctcBeamSearch(rows, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace nimbrel
