/*
 * Joins the token lists of neighbouring, overlapping chunks into one list and removes words that
 * were written twice at a seam. The merge looks for tokens that both sides recognised at about the
 * same time, first as one unbroken run and then as a subsequence with gaps, and cuts at the middle
 * of the overlap when neither is found. Two tables derived from the vocabulary guide it: the ids
 * before which a cut splits no word, and the ids that differ only in letter case. A spliced list
 * can step back in time, so timestamps are levelled before the duplicate pass, which compares word
 * start times.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "nimbrel/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace nimbrel {

namespace {

// Timestamps count frames of this length, so timestamp 25 stands for 2.0 seconds.
constexpr double kTokenSeconds = 0.08;

bool startsWord(std::string_view piece) { return piece.starts_with("\u2581") || piece.starts_with(' '); }

// The marker U+2581 takes three bytes in UTF-8, hence the cut of 3. Just one leading marker or
// space is removed.
std::string withoutWordStart(std::string_view piece) {
    if (piece.starts_with("\u2581")) return std::string(piece.substr(3));
    if (piece.starts_with(' ')) return std::string(piece.substr(1));
    return std::string(piece);
}

// index is the token's position in the full left or right list, which lets a match found inside a
// region be mapped back to the list it came from. The times are in seconds.
struct IndexedToken {
    std::size_t index;
    ChunkToken token;
    double start;
    double end;
};

}  // namespace

// Collects the ids that may open a splice: pieces that begin a word, and pieces made up of
// punctuation or symbols. An empty vocabulary gives nullopt rather than an empty set, because
// mergeChunks reads nullopt as "every id is safe" and an empty set as "none is".
std::optional<std::set<std::int64_t>> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::set<std::int64_t> safe;
    for (const auto& [id, piece] : vocabulary) {
        // An empty piece has no scalars, so the all_of test below would accept it.
        if (piece.empty()) continue;
        if (startsWord(piece)) {
            safe.insert(id);
            continue;
        }
        const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(piece);
        if (std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return isPunctuationScalar(c) || isSymbolScalar(c); })) safe.insert(id);
    }
    return safe;
}

// Gives ids whose pieces are equal after lowercasing one shared id. If id 3 is "the" and id 7 is
// "The", both map to 3. Ids without such a partner are left out, so a failed lookup means that
// only the id itself can match.
std::optional<ChunkProcessor::IdMap> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : vocabulary) groups[orvanta::platform::text::lowercased(piece)].push_back(id);
    IdMap canonical;
    for (auto& [lower, ids] : groups) {
        if (ids.size() < 2) continue;
        // Sorting makes the smallest id the default when no piece in the group is itself
        // lowercase, and keeps the choice independent of the vocabulary's iteration order.
        std::sort(ids.begin(), ids.end());
        int chosen = ids.front();
        for (int id : ids) {
            if (vocabulary.at(id) == lower) {
                chosen = id;
                break;
            }
        }
        for (int id : ids) canonical[id] = chosen;
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

// Raises each timestamp to the largest one before it: 10, 12, 11, 13 becomes 10, 12, 12, 13. No
// token is dropped or moved.
std::vector<ChunkToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<ChunkToken> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i) tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

// Both lists must be in time order, since the last left token and the first right token are taken
// as the bounds of the overlap. If one list is empty, the other is returned unchanged.
std::vector<ChunkToken> ChunkProcessor::mergeChunks(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                                    const std::optional<std::set<std::int64_t>>& safeIds,
                                                    const std::optional<IdMap>& caseVariantIds) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const double leftEnd = static_cast<double>(left.back().timestamp) * kTokenSeconds + kTokenSeconds;
    const double rightStart = static_cast<double>(right.front().timestamp) * kTokenSeconds;
    // The last left token ends no later than the first right one starts, so there is nothing to
    // reconcile. With a last left timestamp of 20 and a first right one of 30, the lists are
    // simply appended.
    if (leftEnd <= rightStart) {
        std::vector<ChunkToken> joined = left;
        joined.insert(joined.end(), right.begin(), right.end());
        return joined;
    }
    const auto isSafe = [&](std::int64_t id) { return !safeIds || safeIds->contains(id); };
    // Fallback without matches: left keeps what starts before the middle of the overlap, right
    // supplies the rest. With leftEnd at 10.0 and rightStart at 8.0 the cut is at 9.0 seconds.
    // Given safeIds, both cuts then move forward to the next safe token.
    const auto midpointCut = [&] {
        const double mid = (leftEnd + rightStart) / 2;
        const auto firstAtOrAfter = [&](const std::vector<ChunkToken>& list) {
            std::size_t i = 0;
            while (i < list.size() && static_cast<double>(list[i].timestamp) * kTokenSeconds < mid) ++i;
            return i;
        };
        std::size_t k = firstAtOrAfter(left);
        std::size_t l = firstAtOrAfter(right);
        if (safeIds) {
            // If left keeps nothing or everything, there is no half-taken word to finish.
            if (k > 0 && k < left.size()) {
                while (k < left.size() && !safeIds->contains(left[k].token)) ++k;
            }
            std::size_t m = l;
            while (m < right.size() && !safeIds->contains(right[m].token)) ++m;
            // Without a safe token in the rest of right, the time-based cut stands; moving it
            // would drop that whole rest.
            if (m < right.size()) l = m;
        }
        std::vector<ChunkToken> joined(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(k));
        joined.insert(joined.end(), right.begin() + static_cast<std::ptrdiff_t>(l), right.end());
        return joined;
    };

    std::vector<IndexedToken> leftRegion;
    std::vector<IndexedToken> rightRegion;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double start = static_cast<double>(left[i].timestamp) * kTokenSeconds;
        // Only tokens within one overlap length of the shared stretch are compared, which bounds
        // the pairwise search below.
        if (start + kTokenSeconds > rightStart - overlapSeconds_) leftRegion.push_back({i, left[i], start, start + kTokenSeconds});
    }
    for (std::size_t i = 0; i < right.size(); ++i) {
        const double start = static_cast<double>(right[i].timestamp) * kTokenSeconds;
        if (start < leftEnd + overlapSeconds_) rightRegion.push_back({i, right[i], start, start + kTokenSeconds});
    }
    if (leftRegion.size() < 2 || rightRegion.size() < 2) return midpointCut();

    // Matching starts must differ by less than half the overlap, so 2 seconds of overlap allow
    // just under 1 second. With an overlap of zero nothing can match, and the midpoint cut
    // decides.
    const double tolerance = overlapSeconds_ / 2;
    const auto matches = [&](const IndexedToken& a, const IndexedToken& b) {
        bool same = a.token.token == b.token.token;
        if (!same && caseVariantIds && !caseVariantIds->empty()) {
            const auto ca = caseVariantIds->find(a.token.token);
            const auto cb = caseVariantIds->find(b.token.token);
            same = ca != caseVariantIds->end() && cb != caseVariantIds->end() && ca->second == cb->second;
        }
        return same && std::abs(a.start - b.start) < tolerance;
    };

    // Needs at least one pair, with positions rising on both sides. The result is left up to the
    // first match, the matched tokens as left has them, the fuller side of each gap between
    // matches, and then the tail of right.
    const auto mergeUsingMatches = [&](const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
        std::vector<std::size_t> l(pairs.size());
        std::vector<std::size_t> r(pairs.size());
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            l[k] = leftRegion[pairs[k].first].index;
            r[k] = rightRegion[pairs[k].second].index;
        }
        std::vector<ChunkToken> joined(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(l[0]));
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            joined.push_back(left[l[k]]);
            if (k + 1 == pairs.size()) break;
            // Matches at 5 and 8 leave a gap of 2 tokens. The comparison comes first because the
            // unsigned subtraction would wrap for positions that do not rise. On equal gaps left
            // wins.
            const std::size_t leftGap = l[k + 1] > l[k] + 1 ? l[k + 1] - l[k] - 1 : 0;
            const std::size_t rightGap = r[k + 1] > r[k] + 1 ? r[k + 1] - r[k] - 1 : 0;
            if (rightGap > leftGap) joined.insert(joined.end(), right.begin() + static_cast<std::ptrdiff_t>(r[k] + 1), right.begin() + static_cast<std::ptrdiff_t>(r[k + 1]));
            else joined.insert(joined.end(), left.begin() + static_cast<std::ptrdiff_t>(l[k] + 1), left.begin() + static_cast<std::ptrdiff_t>(l[k] + 1 + leftGap));
        }
        const std::size_t lastLeft = l.back();
        const std::size_t lastRight = r.back();
        const std::size_t b = lastRight + 1;
        if (b >= right.size()) return joined;
        // isSafe accepts any id when there is no set, so past this test safeIds is known to hold
        // one and can be dereferenced.
        if (isSafe(right[b].token)) {
            joined.insert(joined.end(), right.begin() + static_cast<std::ptrdiff_t>(b), right.end());
            return joined;
        }
        // right[b] continues a word: take the whole seam word from one side.
        std::optional<std::size_t> wordStart;
        // Walks back from the last match to the token that opens the seam word in right. The
        // decrement inside the condition lets the unsigned index reach 0 without wrapping.
        for (std::size_t e = lastRight + 1; e-- > 0;) {
            if (safeIds->contains(right[e].token)) {
                wordStart = e;
                break;
            }
        }
        if (wordStart) {
            // Cuts the joined list before its own last safe token, so right's version of the word
            // replaces the partial one instead of being added to it.
            for (std::size_t p = joined.size(); p-- > 0;) {
                if (safeIds->contains(joined[p].token)) {
                    joined.resize(p);
                    joined.insert(joined.end(), right.begin() + static_cast<std::ptrdiff_t>(*wordStart), right.end());
                    return joined;
                }
            }
        }
        // One side has no safe token to go back to. Left finishes its word, and right then skips
        // its continuation pieces, unless skipping would use up all of right.
        std::size_t i = lastLeft + 1;
        while (i < left.size() && !safeIds->contains(left[i].token)) joined.push_back(left[i++]);
        std::size_t d = b;
        while (d < right.size() && !safeIds->contains(right[d].token)) ++d;
        joined.insert(joined.end(), right.begin() + static_cast<std::ptrdiff_t>(d < right.size() ? d : b), right.end());
        return joined;
    };

    std::vector<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < leftRegion.size(); ++i) {
        for (std::size_t j = 0; j < rightRegion.size(); ++j) {
            std::vector<std::pair<std::size_t, std::size_t>> run;
            for (std::size_t a = i, c = j; a < leftRegion.size() && c < rightRegion.size() && matches(leftRegion[a], rightRegion[c]); ++a, ++c)
                run.emplace_back(a, c);
            // The strict comparison keeps the earliest of several runs of equal length.
            if (run.size() > best.size()) best = std::move(run);
        }
    }
    // An unbroken run is trusted only if it covers half of the left region, rounded down: 2
    // matches suffice for 5 tokens.
    if (!best.empty() && best.size() >= leftRegion.size() / 2) return mergeUsingMatches(best);
    const auto lcs = SequenceMatcher::findLongestCommonSubsequence(leftRegion, rightRegion, matches);
    if (!lcs.empty()) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        // These indices refer to the regions, not to the full lists; mergeUsingMatches translates
        // them.
        for (const auto& m : lcs) pairs.emplace_back(static_cast<std::size_t>(m.leftStartIndex), static_cast<std::size_t>(m.rightStartIndex));
        return mergeUsingMatches(pairs);
    }
    return midpointCut();
}

// Groups tokens into words and drops one of two neighbouring words that differ only in case, such
// as "the" and "The". Exact repeats are kept. A dropped word loses all its tokens, including
// attached punctuation.
std::vector<ChunkToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens, const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    struct Word {
        std::vector<ChunkToken> tokens;
        std::string text;
        std::int64_t startTimestamp = 0;
    };
    const auto pieceOf = [&](std::int64_t id) -> std::string {
        const auto found = vocabulary.find(static_cast<int>(id));
        // An unknown id yields an empty piece, so it joins the current word and adds no text.
        return found == vocabulary.end() ? std::string() : found->second;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string piece = pieceOf(tokens[i].token);
        // The first token opens a word even without a marker, so words.back() exists.
        if (i == 0 || startsWord(piece)) words.push_back(Word{{}, {}, tokens[i].timestamp});
        words.back().tokens.push_back(tokens[i]);
        words.back().text += withoutWordStart(piece);
    }
    const auto coreOf = [](const std::string& text) { return punctuationTrimmedScalars(text); };
    const auto endsSentence = [](const std::string& text) {
        return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!' || text.back() == ':');
    };
    // The overlap in frames: 2 seconds give 25. Words that start further apart are not taken for
    // the same one.
    const auto maxDistance = static_cast<std::int64_t>(std::llround(overlapSeconds_ / 0.08));
    std::vector<bool> kept(words.size(), true);
    // The word that the next one is compared with. It stays put when the current word is dropped,
    // so a third variant is still checked against the survivor.
    std::optional<std::size_t> ref;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!ref) {
            ref = i;
            continue;
        }
        const Word& r = words[*ref];
        const Word& c = words[i];
        bool duplicate = false;
        std::string refLower;
        std::string curLower;
        std::string refUtf8;
        std::string curUtf8;
        // The cheap tests first: most neighbours are too far apart to compare.
        const bool near = !endsSentence(r.text) && c.startTimestamp - r.startTimestamp <= maxDistance;
        const std::u32string refCore = near ? coreOf(r.text) : std::u32string();
        const std::u32string curCore = near ? coreOf(c.text) : std::u32string();
        if (near && !refCore.empty() && !curCore.empty() && refCore != curCore && u_isalpha(static_cast<UChar32>(curCore.front()))) {
            refUtf8 = orvanta::platform::encodeUtf8(refCore);
            curUtf8 = orvanta::platform::encodeUtf8(curCore);
            refLower = orvanta::platform::text::lowercased(refUtf8);
            curLower = orvanta::platform::text::lowercased(curUtf8);
            duplicate = refLower == curLower;
        }
        if (!duplicate) {
            ref = i;
        } else if (curUtf8 != curLower) {
            kept[i] = false;
        } else if (refUtf8 != refLower) {
            kept[*ref] = false;
            ref = i;
        } else {
            kept[i] = false;
        }
    }
    std::vector<ChunkToken> result;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (kept[i]) result.insert(result.end(), words[i].tokens.begin(), words[i].tokens.end());
    }
    return result;
}

}  // namespace nimbrel
