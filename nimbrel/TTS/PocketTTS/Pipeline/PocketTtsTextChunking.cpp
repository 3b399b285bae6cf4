/*
 * Prepares text for speech and cuts it into chunks that fit both a token limit and the model's
 * cache. Text is first cleaned, then split into sentences; a sentence that is too big is split at
 * clauses, and a clause that is still too big at words. The pieces are then merged again, in
 * order, up to a target size. Each fit test normalises its candidate first, because the
 * synthesiser does the same before encoding and the added stop or padding can change the token
 * count. The remaining functions work out cache positions and frame estimates from the voice and
 * the word count.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace nimbrel {

namespace {

using orvanta::platform::isUnicodeSpaceOrTab;
using orvanta::platform::isUnicodeWhitespace;

constexpr int kCacheLength = PocketTtsConstants::kvCacheMaxLen;
constexpr double kFramesPerSecond = 12.5;  // 24000 samples/s ÷ 1920 per frame
constexpr std::string_view kShortTextPad = "        ";

// Entries are lower case and have no final dot, since splitSentences() removes the dot and lowers
// the word before looking it up. An entry written "Dr." would never match.
const std::unordered_set<std::string>& abbreviationsFor(PocketTtsLanguage language) {
    static const std::unordered_set<std::string> general = {
        "dr",  "mr",  "mrs", "ms",   "prof", "sr",  "jr",  "st",  "vs",   "etc",    "inc",  "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen",  "gov",  "hon", "sgt",
        "cpl", "pvt", "capt", "lt",  "col",  "maj", "cmdr", "adm", "rev", "sen", "rep"};
    static const std::unordered_set<std::string> french = {
        "m",  "mm", "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
        "mes", "st", "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp", "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return language == PocketTtsLanguage::french24L ? french : general;
}

// First scalar of a UTF-8 string (U+FFFD for bad bytes, 0 when empty).
char32_t firstScalar(std::string_view s) {
    if (s.empty()) return 0;
    // A UTF-8 scalar takes at most four bytes. The cut may fall inside the following character,
    // which does no harm because only the first decoded scalar is used.
    const auto decoded = orvanta::platform::decodeUtf8Lossy(s.substr(0, std::min<std::size_t>(4, s.size())));
    return decoded.empty() ? 0 : decoded.front();
}

// Wider than 0 to 9: anything to which Unicode gives a numeric value counts, so "½" does too. Only
// the first scalar of the character is looked at.
bool isDigitCharacter(std::string_view character) {
    return u_getNumericValue(static_cast<UChar32>(firstScalar(character))) != U_NO_NUMERIC_VALUE;
}

// Trims whole scalars, not bytes, so a multi-byte space is removed in one piece. Text made up only
// of stripped scalars comes back empty.
template <class Predicate>
std::string trimScalars(std::string_view text, Predicate strip) {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && strip(scalars[begin])) ++begin;
    while (end > begin && strip(scalars[end - 1])) --end;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string trimBlanks(std::string_view text) { return trimScalars(text, isUnicodeSpaceOrTab); }

// Drops empty pieces, so leading, trailing and doubled separators add no words. That is why the
// word counts below ignore the short-text padding.
std::vector<std::string> splitBy(std::string_view text, bool (*isSeparator)(char32_t)) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : orvanta::platform::decodeUtf8Lossy(text)) {
        if (isSeparator(c)) {
            if (!current.empty()) words.push_back(orvanta::platform::encodeUtf8(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(orvanta::platform::encodeUtf8(current));
    return words;
}

bool isSpace(char32_t c) { return c == U' '; }
bool isWhitespace(char32_t c) { return isUnicodeWhitespace(c); }

std::vector<std::string> wordsBySpaces(std::string_view text) { return splitBy(text, isSpace); }

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not itself searched again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Uses the root locale so that the result does not depend on the machine's settings; under Turkish
// rules "I" would not lower to "i" and abbreviation lookups could miss. Mapping can change the
// length, so callers must not reuse old offsets on the result.
std::string caseMapped(std::string_view text, bool upper) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (upper) u.toUpper(icu::Locale::getRoot());
    else u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The normalised token count and cache test shared by every splitter.
struct Budget {
    // Held by reference, so a Budget must not outlive the tokenizer; those below are locals of the
    // function that was given it.
    const SentencePieceTokenizer& tokenizer;
    int maxTokens;
    std::optional<int> voicePosition;
    PocketTtsLanguage language;

    // Passes when the normalised text is within maxTokens and, if a voice position is known, when
    // tokens, voice and estimated frames together fit the cache. With 15 tokens, a voice at 126
    // and ten words (88 frames) the sum is 229, which must not exceed kCacheLength. Without a
    // voice position only the token limit applies.
    bool fitsAfterNormalising(std::string_view text, bool isMidSentence) const {
        const std::string normalized = PocketTtsTextChunking::normalizeText(text, isMidSentence, language).text;
        const auto tokens = static_cast<std::int64_t>(tokenizer.encode(normalized).size());
        if (tokens > maxTokens) return false;
        if (!voicePosition) return true;
        return tokens + *voicePosition + PocketTtsTextChunking::estimateRequiredCacheFrames(normalized) <= kCacheLength;
    }
};

}  // namespace

// Lowers the requested limit so that voice and text leave at least one cache position free. A
// voice at 126 caps the result at kCacheLength - 127.
int PocketTtsTextChunking::effectiveMaxTokensPerChunk(int requested, int voiceCachePosition) {
    if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    // The highest position let through, kCacheLength - 2, still gives a budget of one token, so
    // the result is never below 1.
    if (voiceCachePosition > kCacheLength - 2)
        throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
                                               " of " + std::to_string(kCacheLength) +
                                               " cache positions, leaving too little room for generation");
    return std::min(requested, kCacheLength - 1 - voiceCachePosition);
}

// Tells how many cache positions the voice takes. A snapshot has priority over the prompt length;
// a prompt of 125 frames gives 126, and a voice with neither gives 0.
int PocketTtsTextChunking::voiceCachePosition(const PocketTtsVoiceData& voice) {
    std::int64_t position = 0;
    if (voice.cacheSnapshot) {
        if (voice.cacheSnapshot->layers.empty()) {
            position = voice.cacheSnapshot->cacheSeqLen;
        } else {
            position = voice.cacheSnapshot->layers.front().offset;
            // Layers may report different offsets. The furthest one counts, since the budget must
            // hold for the fullest layer.
            for (const auto& layer : voice.cacheSnapshot->layers) position = std::max(position, layer.offset);
        }
    } else if (voice.promptLength > 0) {
        position = static_cast<std::int64_t>(voice.promptLength) + 1;  // prompt frames + BOS before the voice
    }
    // A huge value still fails the budget check; a negative one too.
    return static_cast<int>(std::clamp<std::int64_t>(position, INT_MIN, INT_MAX));
}

// Used in two modes. Mid-sentence mode only trims, unifies quotes and collapses whitespace;
// otherwise trailing separators go, the first letter is raised and a final stop is added. For
// example " hello  there, " becomes "hello there," in the first mode and "Hello there." in the
// second, before any padding.
PocketTtsNormalizedText PocketTtsTextChunking::normalizeText(std::string_view input, bool isMidSentence,
                                                             PocketTtsLanguage language) {
    std::string text = trimScalars(input, isUnicodeWhitespace);
    text = replaceAll(std::move(text), "\u2018", "'");
    text = replaceAll(std::move(text), "\u2019", "'");
    text = replaceAll(std::move(text), "\u201C", "\"");
    text = replaceAll(std::move(text), "\u201D", "\"");
    if (language == PocketTtsLanguage::french24L) {
        text = replaceAll(std::move(text), "\u00AB", "\"");
        text = replaceAll(std::move(text), "\u00BB", "\"");
        text = replaceAll(std::move(text), "\u00A0", " ");
        text = replaceAll(std::move(text), "\u202F", " ");
    }
    {
        // Each run of whitespace, line breaks and tabs included, becomes one plain space. The word
        // counts that follow split on that character alone, so they depend on this step.
        std::u32string collapsed;
        for (char32_t c : orvanta::platform::decodeUtf8Lossy(text)) {
            if (isUnicodeWhitespace(c)) {
                if (collapsed.empty() || collapsed.back() != U' ') collapsed += U' ';
            } else {
                collapsed += c;
            }
        }
        text = orvanta::platform::encodeUtf8(collapsed);
    }

    if (!isMidSentence) {
        // Removes separators before the final stop is added, so that "hello," ends as "hello." and
        // not "hello,.". Text with content has at least two boundaries, which makes the index size
        // - 2 valid.
        while (!text.empty()) {
            const auto bounds = characterBoundaries(text);
            const std::string_view last = std::string_view(text).substr(bounds[bounds.size() - 2]);
            if (last != "," && last != ";" && last != ":") break;
            text.erase(bounds[bounds.size() - 2]);
        }
        text = trimBlanks(text);
        // A first character that is not a letter, such as a digit or a quote, is left alone, and
        // the search does not go on to the next letter.
        if (!text.empty() && u_isalpha(static_cast<UChar32>(firstScalar(text)))) {
            const auto bounds = characterBoundaries(text);
            text = caseMapped(std::string_view(text).substr(0, bounds[1]), true) + text.substr(bounds[1]);
        }
        if (!text.empty()) {
            const auto bounds = characterBoundaries(text);
            const std::string_view last = std::string_view(text).substr(bounds[bounds.size() - 2]);
            if (last != "." && last != "!" && last != "?") text += '.';
        }
    }

    // Short sentence-start text gets leading spaces and its own frame count. Mid-sentence text
    // gets neither, however few words it has, so a short continuation is not padded.
    const auto words = static_cast<int>(wordsBySpaces(text).size());
    if (isMidSentence || words >= PocketTtsConstants::shortTextWordThreshold)
        return {std::move(text), PocketTtsConstants::longTextExtraFrames};
    return {std::string(kShortTextPad) + text, PocketTtsConstants::shortTextPadFrames};
}

std::string PocketTtsTextChunking::trimWhitespace(std::string_view text) {
    return trimScalars(text, isUnicodeWhitespace);
}

// Allows one second of audio per word plus two more, with the fraction cut off: five words give 7
// × 12.5 = 87.5, so 87.
int PocketTtsTextChunking::estimateMaxFrames(std::string_view text) {
    const auto words = static_cast<double>(wordsBySpaces(text).size());
    return static_cast<int>((words + 2.0) * kFramesPerSecond);
}

// Estimates cache use at half a second per word plus two seconds, rounded up: ten words give 7 ×
// 12.5 = 87.5, so 88. This is a lower figure than estimateMaxFrames() gives for longer text, so
// the two are not interchangeable.
int PocketTtsTextChunking::estimateRequiredCacheFrames(std::string_view text) {
    const auto words = static_cast<double>(splitBy(text, isWhitespace).size());
    return std::max(1, static_cast<int>(std::ceil((words * 0.5 + 2.0) * kFramesPerSecond)));
}

// Walks the text by user-visible character and keeps the ending mark with its sentence. "!" and
// "?" always end one; a dot does so only if it does not belong to an abbreviation, an initial or a
// number. "Dr. Lee left. He ran!" gives "Dr. Lee left." and "He ran!".
std::vector<std::string> PocketTtsTextChunking::splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& abbreviations = abbreviationsFor(language);
    const auto bounds = characterBoundaries(text);
    const std::size_t count = bounds.size() - 1;
    std::vector<std::string> sentences;
    std::string current;
    auto flush = [&] {
        std::string trimmed = trimBlanks(current);
        if (!trimmed.empty()) sentences.push_back(std::move(trimmed));
        current.clear();
    };
    for (std::size_t k = 0; k < count; ++k) {
        const std::string_view character = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
        current += character;
        if (character == "!" || character == "?") {
            flush();
            continue;
        }
        if (character != ".") continue;
        const std::string trimmed = trimBlanks(current);
        const auto trimmedBounds = characterBoundaries(trimmed);
        // The text so far without the dot just read, so that its last word can be compared with
        // the abbreviations: "Ask Dr." leaves "Ask Dr" and then "Dr".
        const std::string_view head =
            std::string_view(trimmed).substr(0, trimmedBounds.size() >= 2 ? trimmedBounds[trimmedBounds.size() - 2] : 0);
        const auto words = wordsBySpaces(head);
        const std::string lastWord = words.empty() ? std::string(head) : words.back();
        const bool abbreviation = abbreviations.contains(caseMapped(lastWord, false));
        // Two boundaries mean exactly one character, so the "J" in "J. Smith" keeps the dot from
        // ending a sentence.
        const bool initial = characterBoundaries(lastWord).size() == 2 &&
                             u_isUUppercase(static_cast<UChar32>(firstScalar(lastWord)));
        // Looks only at the character right after the dot: "3.14" stays whole, while "in 3. Then"
        // can split. The test on k + 1 also keeps bounds[k + 2] in range.
        const bool decimalPoint =
            k + 1 < count && isDigitCharacter(text.substr(bounds[k + 1], bounds[k + 2] - bounds[k + 1]));
        if (!abbreviation && !initial && !decimalPoint) flush();
    }
    // Keeps text after the last ending mark, which would otherwise be lost; flush() drops it if it
    // is blank.
    flush();
    return sentences;
}

// Keeps each separator at the end of its clause: "cats, dogs; birds" gives "cats,", "dogs;" and
// "birds".
std::vector<std::string> PocketTtsTextChunking::splitAtClauseBoundaries(std::string_view text) {
    const auto bounds = characterBoundaries(text);
    const std::size_t count = bounds.size() - 1;
    auto characterAt = [&](std::size_t k) { return text.substr(bounds[k], bounds[k + 1] - bounds[k]); };
    std::vector<std::string> clauses;
    std::string current;
    auto flush = [&] {
        std::string trimmed = trimBlanks(current);
        if (!trimmed.empty()) clauses.push_back(std::move(trimmed));
        current.clear();
    };
    for (std::size_t k = 0; k < count; ++k) {
        const std::string_view character = characterAt(k);
        current += character;
        if (character == ";" || character == ":") {
            flush();
        } else if (character == ",") {
            // A comma with a digit on both sides belongs to a number, so "1,000" stays whole while
            // "1, 2" is split.
            const bool thousands =
                k > 0 && k + 1 < count && isDigitCharacter(characterAt(k - 1)) && isDigitCharacter(characterAt(k + 1));
            if (!thousands) flush();
        }
    }
    flush();
    return clauses;
}

// Packs clauses greedily: each is added to the current piece while the result fits, otherwise the
// piece is closed and the clause starts the next one. A clause too big by itself is split at
// words.
std::vector<std::string> PocketTtsTextChunking::splitOversizedSentence(std::string_view sentence,
                                                                       const SentencePieceTokenizer& tokenizer,
                                                                       int maxTokens,
                                                                       std::optional<int> voiceCachePosition,
                                                                       PocketTtsLanguage language) {
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::string> result;
    std::string current;
    for (const auto& clause : splitAtClauseBoundaries(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (budget.fitsAfterNormalising(candidate, false)) {
            current = candidate;
            continue;
        }
        if (!current.empty()) result.push_back(current);
        if (!budget.fitsAfterNormalising(clause, false)) {
            // The open piece was already pushed above, so these word pieces keep the order of the
            // text. `current` is then cleared so that the next clause starts afresh and is not
            // joined to the last of them.
            for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language))
                result.push_back(std::move(piece));
            current.clear();
        } else {
            current = clause;
        }
    }
    if (!current.empty()) result.push_back(current);
    // Reached when the sentence holds no clause with content; it comes back as it was, so the
    // result is never empty.
    if (result.empty()) result.emplace_back(sentence);
    return result;
}

// Packs words greedily in the same way. A text of fewer than two words is returned unchanged, even
// if it does not fit, because there is nowhere to cut it.
std::vector<std::string> PocketTtsTextChunking::splitAtWordBoundaries(std::string_view sentence,
                                                                      const SentencePieceTokenizer& tokenizer,
                                                                      int maxTokens,
                                                                      std::optional<int> voiceCachePosition,
                                                                      PocketTtsLanguage language) {
    const auto words = wordsBySpaces(sentence);
    if (words.size() < 2) return {std::string(sentence)};
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::string> chunks;
    std::vector<std::string> current;
    for (const auto& word : words) {
        auto candidate = current;
        candidate.push_back(word);
        // The test on an empty `current` accepts a first word that is too big; without it an empty
        // chunk would be pushed. Callers can therefore get a chunk over the limit when one word
        // exceeds it.
        if (budget.fitsAfterNormalising(joined(candidate), false) || current.empty()) {
            current = std::move(candidate);  // a single word is never split
        } else {
            chunks.push_back(joined(current));
            current = {word};
        }
    }
    if (!current.empty()) chunks.push_back(joined(current));

    // Give a lone trailing word the previous chunk's last word when both still fit.
    if (chunks.size() >= 2 && wordsBySpaces(chunks.back()).size() == 1) {
        // Turns "a b c d" and "e" into "a b c" and "d e". The previous chunk needs two words or
        // more so that it is not emptied, and both new chunks are tested before either is
        // replaced.
        const auto previous = wordsBySpaces(chunks[chunks.size() - 2]);
        if (previous.size() >= 2) {
            const std::string newPrevious = joined(std::vector<std::string>(previous.begin(), previous.end() - 1));
            const std::string newLast = previous.back() + " " + chunks.back();
            if (budget.fitsAfterNormalising(newPrevious, false) && budget.fitsAfterNormalising(newLast, false)) {
                chunks[chunks.size() - 2] = newPrevious;
                chunks.back() = newLast;
            }
        }
    }
    return chunks;
}

// Returns at least one chunk, in text order, each marked if it continues a sentence that had to be
// cut. The flag must travel with the text, because normalisation later capitalises and punctuates
// only unmarked chunks.
std::vector<PocketTtsTextChunk> PocketTtsTextChunking::chunkTextWithMetadata(
    std::string_view text, const SentencePieceTokenizer& tokenizer, int maxTokens, std::optional<int> preferredMaxTokens,
    std::optional<int> voiceCachePosition, PocketTtsLanguage language) {
    // A preferred limit can only lower the target. The target decides how far units are merged,
    // while maxTokens decides when a sentence must be split: with a target of 20 and a maximum of
    // 50, a sentence of 30 tokens stays whole as its own chunk.
    const int target = preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens;
    const Budget budget{tokenizer, maxTokens, voiceCachePosition, language};
    auto rawTokens = [&](std::string_view s) { return static_cast<std::int64_t>(tokenizer.encode(s).size()); };

    // Normalisation up to the whitespace collapse: mid-sentence mode leaves
    // case and final punctuation alone and pads nothing.
    std::string cleaned = normalizeText(text, true, language).text;

    // Two counts are compared here: the raw tokens with the target, and the normalised text with
    // the hard limit and the cache. Merging below applies the same pair.
    if (rawTokens(cleaned) <= target && budget.fitsAfterNormalising(cleaned, false)) return {{cleaned, false}};

    std::vector<PocketTtsTextChunk> units;
    for (const auto& sentence : splitSentences(cleaned, language)) {
        if (!budget.fitsAfterNormalising(sentence, false)) {
            const auto pieces = splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language);
            // Only the first piece starts a sentence; the later ones are marked so that they get
            // no capital or added stop in mid-sentence.
            for (std::size_t i = 0; i < pieces.size(); ++i) units.push_back({pieces[i], i > 0});
        } else {
            units.push_back({sentence, false});
        }
    }
    // Blank input yields no sentences. Returning one chunk here keeps units.front() below valid.
    if (units.empty()) return {{cleaned, false}};

    std::vector<PocketTtsTextChunk> chunks;
    PocketTtsTextChunk current = units.front();
    for (std::size_t i = 1; i < units.size(); ++i) {
        const auto& unit = units[i];
        // Units with different flags are not merged, since one chunk is normalised in one mode. If
        // a cut sentence gives P0, P1 and P2 and then S follows, P1 and P2 may join, but S opens a
        // new chunk.
        if (unit.isMidSentence != current.isMidSentence) {
            chunks.push_back(std::move(current));
            current = unit;
            continue;
        }
        std::string candidate = current.text + " " + unit.text;
        // With a target of 20, sentences of about 8, 9 and 10 tokens give two chunks: the first
        // two join at about 17, and the third would reach about 27.
        if (rawTokens(candidate) > target || !budget.fitsAfterNormalising(candidate, current.isMidSentence)) {
            chunks.push_back(std::move(current));
            current = unit;
        } else {
            current.text = std::move(candidate);
        }
    }
    // The loop pushes a chunk only when the next one begins, so the last is still open here.
    chunks.push_back(std::move(current));
    return chunks;
}

}  // namespace nimbrel
