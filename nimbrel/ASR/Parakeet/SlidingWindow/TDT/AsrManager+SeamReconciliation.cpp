/*
 * Decides which tokens to discard where one window's transcript overlaps the one before it. Pieces
 * are grouped into words by their leading word mark, each word is reduced to a bare lowercase
 * core, and cores are compared together with their frame times. reconcileFinalWindowSeam builds on
 * those helpers and returns two counts: tokens to cut from the end of the previous transcript and
 * from the start of the current one. It edits neither list itself. Previous, current and
 * suppressed timestamps must share one frame scale, because they are compared directly.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "platform/Foundation/Utf8.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <algorithm>
#include <cstdlib>

namespace nimbrel {

namespace {

bool marksWordStart(std::string_view piece) { return piece.starts_with("\u2581") || piece.starts_with(' '); }

std::u32string trimmedSpaceOrTab(std::u32string scalars) {
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && orvanta::platform::isUnicodeSpaceOrTab(scalars[begin])) ++begin;
    while (end > begin && orvanta::platform::isUnicodeSpaceOrTab(scalars[end - 1])) --end;
    return scalars.substr(begin, end - begin);
}

bool isJoinerText(const std::u32string& text) { return text == U"'" || text == U"\u2019" || text == U"-"; }

// A continuation piece that belongs to the word: blank, or holding something that is not punctuation.
bool continuesWord(std::string_view piece) {
    const auto trimmed = trimmedSpaceOrTab(orvanta::platform::decodeUtf8Lossy(piece));
    // std::all_of is true for an empty range, so blank text has to be accepted before the
    // punctuation test.
    return trimmed.empty() || !std::all_of(trimmed.begin(), trimmed.end(), [](char32_t c) { return isPunctuationScalar(c); });
}

// A joiner at the end of the list, or before a new word or more punctuation, joins nothing and is
// treated as ordinary punctuation.
bool joinsNext(const std::vector<std::string>& pieces, std::size_t at) {
    return at + 1 < pieces.size() && !marksWordStart(pieces[at + 1]) && !AsrManager::isPunctuationPiece(pieces[at + 1]);
}

}  // namespace

bool AsrManager::isPunctuationPiece(std::string_view piece) {
    // The word mark takes three bytes in UTF-8. A piece holding only the mark becomes empty and
    // does not count as punctuation.
    if (piece.starts_with("\u2581")) piece.remove_prefix(3);
    const auto trimmed = trimmedSpaceOrTab(orvanta::platform::decodeUtf8Lossy(piece));
    return !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char32_t c) { return isPunctuationScalar(c); });
}

// A marked punctuation piece starts a word only if it is a joiner glued to what follows: a marked
// apostrophe before "tis" does, a marked hyphen before another marked piece does not. An index
// past the end throws, because at() is used.
bool AsrManager::startsWordPiece(const std::vector<std::string>& pieces, std::size_t at) {
    const std::string& piece = pieces.at(at);
    if (!marksWordStart(piece)) return false;
    if (!isPunctuationPiece(piece)) return true;
    const auto rest = trimmedSpaceOrTab(orvanta::platform::decodeUtf8Lossy(replacingWordMarks(piece, "")));
    return isJoinerText(rest) && joinsNext(pieces, at);
}

// Returns the index one past the word that begins at from. For the pieces "▁don", "'", "t", "."
// and from 0, the apostrophe joins "t", so the scan jumps from 1 to 3, stops at the full stop and
// returns 3.
std::size_t AsrManager::wordExtent(const std::vector<std::string>& pieces, std::size_t from) {
    std::size_t i = from + 1;
    while (i < pieces.size()) {
        if (marksWordStart(pieces[i])) break;
        if (continuesWord(pieces[i])) {
            ++i;
            continue;
        }
        const auto text = trimmedSpaceOrTab(orvanta::platform::decodeUtf8Lossy(pieces[i]));
        if (isJoinerText(text) && joinsNext(pieces, i)) {
            i += 2;
            continue;
        }
        break;
    }
    // With from at the last piece or beyond, the scan starts past the end, so the result is
    // clamped to the list size.
    return std::min(i, pieces.size());
}

// Joins the pieces before stripping, so only the outer edges lose spaces and punctuation: "▁Don",
// "’", "t", "," gives "don't". Curly apostrophes become straight ones so that both spellings
// compare equal. Text made only of punctuation gives an empty core, which callers must not take
// for a match.
std::string AsrManager::wordCore(std::span<const std::string> pieces) {
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    std::string text = replacingWordMarks(joined, " ");
    for (std::size_t at = text.find("\u2019"); at != std::string::npos; at = text.find("\u2019", at)) text.replace(at, 3, 1, '\'');
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(orvanta::platform::text::lowercased(text));
    const auto strip = [](char32_t c) { return orvanta::platform::isUnicodeSpaceOrTab(c) || isPunctuationScalar(c); };
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && strip(scalars[begin])) ++begin;
    while (end > begin && strip(scalars[end - 1])) --end;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

// Looks only at the word mark, so marked punctuation counts too. A last mark at index 0 gives no
// result, because cutting there would leave no earlier context.
std::optional<std::size_t> AsrManager::trailingWordStartIndex(const std::vector<std::string>& pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (marksWordStart(pieces[i])) return i == 0 ? std::nullopt : std::optional<std::size_t>(i);
    }
    return std::nullopt;
}

std::vector<AsrManager::WordEntry> AsrManager::words(const std::vector<std::string>& pieces, const std::vector<std::int64_t>& timestamps,
                                                     std::size_t upTo) {
    const std::size_t n = std::min({upTo, pieces.size(), timestamps.size()});
    std::vector<WordEntry> entries;
    for (std::size_t i = 0; i < n;) {
        if (!startsWordPiece(pieces, i)) {
            ++i;
            continue;
        }
        // A word that runs across the upTo limit is cut there, so its core covers only the pieces
        // inside the limit.
        const std::size_t e = std::min(wordExtent(pieces, i), n);
        entries.push_back({wordCore(std::span(pieces).subspan(i, e - i)), timestamps[i]});
        i = e;
    }
    return entries;
}

std::vector<std::string> AsrManager::firstWordPieces(const std::vector<std::string>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (startsWordPiece(pieces, i)) return {pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(wordExtent(pieces, i))};
    }
    return {};
}

AsrManager::SeamDrops AsrManager::reconcileFinalWindowSeam(const std::vector<std::int64_t>& P, const std::vector<std::int64_t>& PT, std::size_t s,
                                                           const std::vector<std::int64_t>& C, const std::vector<std::int64_t>& CT,
                                                           const std::vector<std::string>& CP, const std::vector<std::string>& PP,
                                                           const std::vector<std::string>& SP, const std::vector<std::int64_t>& ST,
                                                           std::int64_t jf, std::int64_t ft) {
    // The lists are indexed in parallel below, and the trailing word needs at least one token
    // before it. Input that breaks either rule gets a default result.
    if (s == 0 || s >= P.size() || PT.size() != P.size() || CT.size() != C.size() || CP.size() != C.size() || C.empty() || PP.size() != P.size())
        return {};
    const auto candidate = static_cast<std::int64_t>(P.size() - s);
    const std::int64_t T = PT[s];
    const std::int64_t lastPrev = PT.back();
    const std::int64_t reach = lastPrev + jf;
    const bool allWithin = std::all_of(CT.begin(), CT.end(), [&](std::int64_t f) { return f <= reach; });

    // Skips leading pieces that continue a word begun before this window. The scan follows
    // wordExtent but has no starting piece, and q keeps the length of that fragment for the drop
    // decision.
    std::size_t j = 0;
    while (j < CP.size()) {
        if (marksWordStart(CP[j])) break;
        if (continuesWord(CP[j])) {
            ++j;
            continue;
        }
        const auto text = trimmedSpaceOrTab(orvanta::platform::decodeUtf8Lossy(CP[j]));
        if (isJoinerText(text) && joinsNext(CP, j)) {
            j += 2;
            continue;
        }
        break;
    }
    j = std::min(j, CP.size());
    const std::size_t q = j;

    // Only words before the trailing one are listed here; the trailing word at s is compared
    // separately further down.
    const auto W = words(PP, PT, s);
    while (j < CP.size()) {
        const bool starts = startsWordPiece(CP, j);
        if (isPunctuationPiece(CP[j]) && !starts && CT[j] <= T) {
            ++j;
            continue;
        }
        if (!starts) break;
        const std::size_t e = wordExtent(CP, j);
        const std::string k = wordCore(std::span(CP).subspan(j, e - j));
        // With jf 5, ft 10 and T 100, a current "the" at frame 98 is skipped if an earlier "the"
        // sits at 96: 98 is within 105 and the two are 2 frames apart. At frame 106 it would be
        // kept.
        const bool repeated = CT[j] <= T + jf && !k.empty() &&
                              std::any_of(W.begin(), W.end(), [&](const WordEntry& w) { return w.core == k && std::llabs(w.frame - CT[j]) <= ft; });
        if (!repeated) break;
        j = e;
    }

    const std::string L = wordCore(std::span(PP).subspan(s));
    const std::vector<std::string> rest(CP.begin() + static_cast<std::ptrdiff_t>(j), CP.end());
    const std::string F = wordCore(firstWordPieces(rest));
    std::optional<std::size_t> i;
    for (std::size_t at = j; at < CP.size(); ++at) {
        if (startsWordPiece(CP, at)) {
            i = at;
            break;
        }
    }
    // The previous trailing word gives way when the current window runs past its reach and reads a
    // different word there. A reading that extends it, such as "trans" becoming "transcribe",
    // qualifies outright. Other readings do not if the window opens with a fragment at or after T,
    // since that fragment may be the tail of the trailing word and the first full word then its
    // successor.
    const bool drop = !allWithin && i && CT[*i] <= reach && !F.empty() && !L.empty() && F != L && (F.starts_with(L) || !(q > 0 && T <= CT[0]));
    SeamDrops result;
    result.droppedPrevious = drop ? candidate : 0;
    const std::size_t keptCount = drop ? s : P.size();
    const std::int64_t lastKept = keptCount == 0 ? -1 : PT[keptCount - 1];

    bool suppressedRepeat = false;
    if (SP.size() == ST.size()) {
        const auto suppressedWords = words(SP, ST, SP.size());
        suppressedRepeat = std::any_of(suppressedWords.begin(), suppressedWords.end(),
                                       [&](const WordEntry& w) { return w.core == L && std::llabs(w.frame - T) <= ft; });
    }
    // The same word near the same frame is kept from the previous side and skipped here. If the
    // decoder already suppressed a copy near T, this one may be a real second utterance, so this
    // block leaves it alone.
    if (!drop && !suppressedRepeat && i && F == L && std::llabs(CT[*i] - T) <= ft) {
        j = wordExtent(CP, *i);
        // Punctuation after the repeated word is skipped only if the previous side already ends
        // with some; otherwise the current mark is the only one and must survive.
        if (isPunctuationPiece(PP.back())) {
            while (j < CP.size() && isPunctuationPiece(CP[j]) && !startsWordPiece(CP, j)) ++j;
        }
    }

    while (j < CP.size()) {
        const bool starts = startsWordPiece(CP, j);
        if (isPunctuationPiece(CP[j]) && !starts && CT[j] <= T) {
            ++j;
            continue;
        }
        if (CT[j] > lastKept + jf || keptCount == 0) break;
        // A full word is tested as one unit, so a partial token match cannot cut it in half. Every
        // token in the unit needs a kept token with the same id within ft frames.
        const std::size_t e = starts ? wordExtent(CP, j) : j + 1;
        bool allKept = true;
        for (std::size_t u = j; u < e && allKept; ++u) {
            bool found = false;
            for (std::size_t k = 0; k < keptCount && !found; ++k) found = P[k] == C[u] && std::llabs(PT[k] - CT[u]) <= ft;
            allKept = found;
        }
        if (!allKept) break;
        j = e;
    }
    result.droppedCurrent = static_cast<std::int64_t>(j);
    return result;
}

}  // namespace nimbrel
