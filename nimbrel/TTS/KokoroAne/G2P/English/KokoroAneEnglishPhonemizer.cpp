/*
 * Turns English text into phonemes one token at a time. phonemize cleans and splits the text, then
 * asks resolveWord, where the first source to answer wins, so the order of its tests decides the
 * pronunciation. Compounds and possessives call resolveWord again on their parts, which are
 * shorter than the word itself, so the recursion ends. The methods only read the lexicon members;
 * an empty optional means "not resolved here" and sends the word on to the next rule.
 */
#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/Shared/EnglishInitialisms.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace {

// Built on first use, so it does not depend on the order in which static objects of different
// files are initialised.
const AppLogger& phonemizerLogger() {
    static const AppLogger logger("KokoroAneEnglishPhonemizer");
    return logger;
}

bool isKnownLeadingApostropheWord(const std::string& word) {
    static const std::unordered_set<std::string> words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return words.contains(word);
}

// User-perceived characters (grapheme clusters) of UTF-8 text.
std::vector<std::string> characters(std::string_view text) { return wellFormedCharacters(text); }

bool isLetter(const std::string& character) { return kokoroText::isLetter(character); }
bool isNumber(const std::string& character) { return kokoroText::isNumeric(character); }
bool isWhitespace(const std::string& character) { return kokoroText::isWhitespace(character); }
std::string lowercased(std::string_view text) { return kokoroText::lowercased(text); }

std::string joinedSymbols(const std::vector<std::string>& symbols) {
    std::string out;
    for (const auto& s : symbols) out += s;
    return out;
}

// Expects a straight apostrophe and a small s, which is why callers test the lower-cased word:
// "BBC'S" then counts as a possessive too.
bool endsWithApostropheS(const std::vector<std::string>& chars) {
    return chars.size() >= 2 && chars[chars.size() - 2] == "'" && chars.back() == "s";
}

std::string firstCharacters(const std::vector<std::string>& chars, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += chars[i];
    return out;
}

// s after a voiceless non-sibilant, ᵻz after a sibilant, z otherwise.
std::string withPossessiveEnding(const std::string& phonemes) {
    // The phonemes must not be empty, because back() needs a last character; callers check this
    // first. The ending follows the last sound and not the spelling: "kæt" becomes "kæts", and a
    // word ending in "ʃ" gets "ᵻz".
    const std::vector<std::string> chars = characters(phonemes);
    const std::string& last = chars.back();
    static const std::unordered_set<std::string> voicelessNonSibilants{"p", "t", "k", "f", "θ"};
    static const std::unordered_set<std::string> sibilants{"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
    if (voicelessNonSibilants.contains(last)) return phonemes + "s";
    if (sibilants.contains(last)) return phonemes + "ᵻz";
    return phonemes + "z";
}

// Compares the whole run of letters after the apostrophe, so "'em" is recognised but the quote
// that opens "'empty" is not taken into the word.
bool startsKnownLeadingApostropheWord(const std::vector<std::string>& chars, std::size_t index) {
    if (index + 1 >= chars.size() || !isLetter(chars[index + 1])) return false;
    std::string run;
    for (std::size_t i = index + 1; i < chars.size() && isLetter(chars[i]); ++i) run += chars[i];
    return isKnownLeadingApostropheWord("'" + lowercased(run));
}

std::string trimmedText(std::string_view text) {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(text);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && orvanta::platform::isUnicodeWhitespace(scalars[begin])) ++begin;
    while (end > begin && orvanta::platform::isUnicodeWhitespace(scalars[end - 1])) --end;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

KokoroAneError inputFailed(std::string reason) {
    return KokoroAneError(KokoroAneError::InputProcessingFailed{std::move(reason)});
}

// Gives a pointer into the map, or null when the key is absent, so a missing entry can be told
// from an empty one. The pointer holds only while the map is left unchanged.
template <typename Map>
const typename Map::mapped_type* entry(const Map& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Has to run before splitWords and the lookups, which know only the ASCII apostrophe. Each
// replacement is one byte long, so the search goes on one byte further.
std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    static constexpr std::string_view smart[] = {"\u2019", "\u2018", "\u02BC"};
    std::string out(text);
    for (const std::string_view s : smart)
        for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) out.replace(at, s.size(), "'");
    return out;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    std::string out;
    // Hyphens and other marks fall out, so "X-ray" becomes "xray". A word made only of such
    // characters gives an empty key, which resolveWord does not pass to the fallback.
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(lowercased(word))) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0 || c == U'\'')
            orvanta::platform::appendUtf8(out, c);
    }
    return out;
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view text) {
    const std::vector<std::string> chars = characters(text);
    std::vector<std::string> out;
    std::string current;
    // Clearing after the move puts the string back into a known empty state, so the next word can
    // start in it.
    const auto flush = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if (isWhitespace(c)) {
            flush();
        } else if (c == "'") {
            const bool beforeLetterOrNumber = i + 1 < chars.size() && (isLetter(chars[i + 1]) || isNumber(chars[i + 1]));
            if (!current.empty() && beforeLetterOrNumber) {
                current += c;  // don't, rock'n'roll
            } else if (!current.empty()) {
                // No letter or number follows, so this is a closing quote or a plural possessive:
                // "dogs'" gives "dogs" and "'".
                flush();
                out.push_back(c);
            } else if (startsKnownLeadingApostropheWord(chars, i)) {
                current = c;  // 'twas
            } else {
                out.push_back(c);
            }
        } else if (isLetter(c) || isNumber(c) || c == "-") {
            // The hyphen stays in the word so that "well-known" reaches the compound rules in one
            // piece. A "-" standing alone becomes a token of one character, which phonemize treats
            // as punctuation.
            current += c;
        } else {
            flush();
            out.push_back(c);
        }
    }
    flush();
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupLexiconWord(const std::string& word) const {
    const std::string key = normalizeKey(word);
    const std::vector<std::string>* found = nullptr;
    // The spelling as written comes first, so a capitalised form can sound different from its
    // lower-case twin. The lower-case lexicon is asked only when the case-sensitive one has
    // neither the word nor its key.
    if (!caseSensitiveWordToPhonemes.empty()) {
        found = entry(caseSensitiveWordToPhonemes, word);
        if (found == nullptr) found = entry(caseSensitiveWordToPhonemes, key);
    }
    if (found == nullptr) {
        found = entry(wordToPhonemes, lowercased(word));
        if (found == nullptr) found = entry(wordToPhonemes, key);
    }
    // An entry without symbols counts as not found, and since `found` is already set, an empty
    // case-sensitive entry also keeps the lower-case lexicon from being asked.
    if (found == nullptr || found->empty()) return std::nullopt;
    return joinedSymbols(*found);
}

// Looks up each character in the case it is written in, so "BBC" needs entries for "B" and "C".
// One missing letter gives up the whole spelling, so a half-spelled word is never returned; the
// names are joined by spaces.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
    const std::vector<std::string> chars = characters(word);
    if (chars.empty()) return std::nullopt;
    std::string out;
    for (const auto& c : chars) {
        const auto* letter = entry(caseSensitiveWordToPhonemes, c);
        if (letter == nullptr || letter->empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += joinedSymbols(*letter);
    }
    return out;
}

// Handles a hyphenated word whose base is listed as a whole: for "mother-in-law's" it looks up
// "mother-in-law" and adds the ending to that. It asks only the custom lexicon and the lexicon
// maps, and leaves splitting to the later rules.
std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                     const std::string& lowered) const {
    if (word.find('-') == std::string::npos || !endsWithApostropheS(characters(lowered))) return std::nullopt;
    const std::vector<std::string> chars = characters(word);
    if (chars.size() < 2) return std::nullopt;
    const std::string base = firstCharacters(chars, chars.size() - 2);
    // The base is tested first because a non-empty base means at least three characters, which
    // keeps the index `size - 3` in range. A base that itself ends in an apostrophe is refused.
    if (base.empty() || chars[chars.size() - 3] == "'") return std::nullopt;
    std::optional<std::string> phonemes;
    if (const auto* custom = entry(customLexicon, base)) {
        phonemes = *custom;
    } else if (const auto* customKey = entry(customLexicon, normalizeKey(base))) {
        phonemes = *customKey;
    } else {
        phonemes = lookupLexiconWord(base);
    }
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return withPossessiveEnding(*phonemes);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                bool allowFallback,
                                                                                const Fallback& fallback) const {
    std::vector<std::string> pieces;
    // Without a further hyphen `dash` becomes the word's size, and `start` then passes it and ends
    // the loop. Empty pieces are skipped: "well--known" gives two pieces, while "-known" gives one
    // and is no compound.
    for (std::size_t start = 0; start <= word.size();) {
        const std::size_t dash = std::min(word.find('-', start), word.size());
        if (dash > start) pieces.push_back(word.substr(start, dash - start));
        start = dash + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string out;
    for (const auto& piece : pieces) {
        const auto phonemes = resolveWord(piece, allowFallback, fallback);
        // One unresolved piece drops the whole compound, and resolveWord goes on with the unsplit
        // word. With `allowFallback` set, each piece may already have been put to the fallback by
        // itself.
        if (!phonemes || phonemes->empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += *phonemes;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                        const std::string& lowered,
                                                                        const Fallback& fallback) const {
    const std::vector<std::string> loweredChars = characters(lowered);
    // Both length tests refuse a bare "'s", which has no base to pronounce.
    if (loweredChars.size() <= 2 || !endsWithApostropheS(loweredChars)) return std::nullopt;
    const std::vector<std::string> chars = characters(word);
    if (chars.size() < 3) return std::nullopt;
    const std::string base = firstCharacters(chars, chars.size() - 2);
    if (base.empty() || chars[chars.size() - 3] == "'") return std::nullopt;
    // The base never goes to the fallback: the whole word is asked instead.
    const auto phonemes = resolveWord(base, false, fallback);
    // The base goes through the full chain apart from the fallback, so "BBC's" can have "BBC"
    // spelled out, and the ending then follows the last sound of the final letter's name.
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return withPossessiveEnding(*phonemes);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                  const Fallback& fallback) const {
    const std::string key = normalizeKey(word);
    const std::string lowered = lowercased(word);

    // An override wins over everything else, first by the exact spelling and then by the key. An
    // empty override is returned too and counts as resolved, so phonemize does not list the word
    // as unread.
    if (!customLexicon.empty()) {
        if (const auto* custom = entry(customLexicon, word)) return *custom;
        if (const auto* custom = entry(customLexicon, key)) return *custom;
    }
    // Stands before the lexicon lookup so that a word on this list is spelled even if the lexicon
    // has a pronunciation for it. The word is compared as written, so case matters.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        phonemizerLogger().warning("Letter-name override '" + word +
                                   "' unspellable (missing per-letter lexicon entries); "
                                   "falling back to the bundled pronunciation");
    }
    if (auto found = lookupLexiconWord(word)) return found;

    const std::vector<std::string> chars = characters(word);
    // Two to five ASCII capitals are spelled only after the lexicon has failed, so an ordinary
    // word written in capitals is still read as a word if it is listed.
    const bool shortCapitals = chars.size() >= 2 && chars.size() <= 5 &&
                               std::all_of(chars.begin(), chars.end(), [](const std::string& c) {
                                   return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
                               });
    if (shortCapitals) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    // Must come before the split at hyphens, which would otherwise resolve the pieces one by one
    // and pass over an entry for the whole compound.
    if (auto compound = resolveWholeCompoundPossessive(word, lowered)) return compound;
    if (word.find('-') != std::string::npos) {
        if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback)) return compound;
    }
    if (auto possessive = resolvePossessive(word, lowered, fallback)) return possessive;

    // `allowFallback` is false for the base of a possessive. The test of `fallback` itself matters
    // because calling an empty std::function throws.
    if (!allowFallback || key.empty() || !fallback) return std::nullopt;
    std::optional<std::vector<std::string>> guessed;
    try {
        guessed = fallback(key);
    } catch (const std::exception& e) {
        phonemizerLogger().warning("G2P failed on word '" + key + "': " + e.what());
        // A bare throw passes on the same exception with its type intact; the handlers only add
        // the word to the log.
        throw;
    } catch (...) {
        phonemizerLogger().warning("G2P failed on word '" + key + "': unknown error");
        throw;
    }
    if (guessed && !guessed->empty()) return joinedSymbols(*guessed);
    phonemizerLogger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::nullopt;
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback,
                                                  std::vector<std::string>* unreadWords) const {
    std::vector<std::string> unread;
    const std::string trimmed = trimmedText(text);
    if (trimmed.empty()) throw inputFailed("(empty input)");

    std::vector<std::string> output;
    std::unordered_set<std::string> noted;  // a text may hold many distinct unread words
    const std::vector<std::string> tokens = splitWords(normalizeApostrophes(trimmed));
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const std::string& token = tokens[t];
        if (token.empty()) continue;
        // A time's "a m", as the normalisers write it: the letter, not the article.
        if (token == "a" && t + 1 < tokens.size() && (tokens[t + 1] == "m" || tokens[t + 1] == "M")) {
            // Only the "a" is replaced here; the "m" is resolved as a token of its own in the next
            // round. Without an entry for "A" the token takes the normal path.
            if (auto letter = spellAsLetterNames("A")) {
                output.push_back(std::move(*letter));
                continue;
            }
        }
        const std::vector<std::string> chars = characters(token);
        if (chars.size() == 1 && !isLetter(chars[0]) && !isNumber(chars[0])) {
            if (!allowedPunctuation.contains(token)) continue;
            // A mark is glued to the last output without a space, so it follows the word before
            // it; if that word was left out, it joins an earlier one. A mark before any word
            // starts an output of its own.
            if (output.empty())
                output.push_back(token);
            else
                output.back() += token;
            continue;
        }
        if (auto phonemes = resolveWord(token, true, fallback)) {
            output.push_back(std::move(*phonemes));
        } else if (std::any_of(chars.begin(), chars.end(), [](const std::string& c) { return isLetter(c); }) &&
                   noted.insert(token).second) {
            // Only tokens with a letter are reported, so an unresolved "42" is left out without
            // notice. Spellings are compared as written: "Foo" and "foo" would be listed
            // separately.
            unread.push_back(token);
        }
    }
    // Handed over only after the loop, so an exception from the fallback leaves the caller's list
    // as it was. When nothing resolves, the list is already filled before the error below is
    // thrown.
    if (unreadWords) *unreadWords = std::move(unread);
    std::string joined;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += output[i];
    }
    // Kept punctuation is enough to count as a result: "!" alone comes back as "!" if it is
    // allowed, and raises the error if it is not.
    if (joined.empty()) throw inputFailed("produced no phonemes for input '" + trimmed + "'");
    return joined;
}

}  // namespace nimbrel
