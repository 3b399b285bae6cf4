/*
 * Looks up the special token ids once at construction, hands encode, decode and id lookups
 * straight to tokenizer_, and cuts token lists into words. Word cutting decodes the text tokens to
 * find the language, then groups tokens into pieces that decode to whole characters. For languages
 * written without spaces those pieces are the words; for the rest a second pass joins them at
 * spaces. Both passes keep tokens in input order and read specialTokens_, which the constructor
 * has to fill before anything else uses it.
 */
#include "tarrowind/Core/WhisperTokenizer.hpp"

#include "tarrowind/Core/Constants.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace tarrowind {

namespace {

// U+FFFD in UTF-8, the mark a decoder puts where bytes do not form a whole character. It is three
// bytes long, which matters when it is compared at a byte position.
const std::string kReplacement = "\xEF\xBF\xBD";

// Tab is a control character, not a space separator, so it needs its own test. Line breaks do not
// count as horizontal space.
bool isHorizontalSpace(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// The text without horizontal white space at either end.
std::string_view trimHorizontal(std::string_view text) {
    // ICU's UTF-8 macros work on unsigned bytes and 32-bit indexes, hence the casts. An ill-formed
    // byte gives a negative code point, which ends the trimming from either side, so such bytes
    // stay in the text.
    auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isHorizontalSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Walking back stops at begin, so a text of nothing but spaces ends with both indexes equal
    // and yields an empty view.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !isHorizontalSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// True only for exactly one punctuation code point: "!" ends with at equal to length, while "..."
// leaves at on 1 of 3 and fails. Empty and ill-formed text give false.
bool isLonePunctuation(std::string_view text) {
    auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    if (length == 0) return false;
    std::int32_t at = 0;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    return c >= 0 && at == length && u_ispunct(c);
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(pellomar::tokenizers::TokenizerWrapper tokenizer,
                                                 std::optional<std::filesystem::path> at)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(at)) {
    // A text that is no entry gets the unknown token's id: the usual id then.
    auto id = [&](std::string_view text, int fallback) {
        const auto found = tokenizer_.convertTokenToId(text);
        return found && tokenizer_.convertIdToToken(*found) == text ? *found : fallback;
    };
    specialTokens_ = SpecialTokens{
        id("<|endoftext|>", 50257),   id("<|en|>", 50259),         id("<|nospeech|>", 50362),
        id("<|notimestamps|>", 50363), id("<|endoftext|>", 50257),  id("<|startofprev|>", 50361),
        id("<|startoftranscript|>", 50258), id("<|0.00|>", 50364), id("<|transcribe|>", 50359),
        id("<|translate|>", 50358),   id(" ", 220),
    };
    // Runs after specialTokens_ is set because the bound comes from it. The strict comparison
    // drops a code that resolves to an ordinary id or to specialTokenBegin itself; with the usual
    // ids, 50257 is refused and 50259 is kept.
    for (auto code : Constants::languageCodes()) {
        auto token = tokenizer_.convertTokenToId("<|" + std::string(code) + "|>");
        if (token && *token > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*token);
    }
}

std::vector<int> WhisperTokenizerWrapper::encode(std::string_view text) const {
    return tokenizer_.encode(text);
}

std::string WhisperTokenizerWrapper::decode(const std::vector<int>& tokens) const {
    return tokenizer_.decode(tokens);
}

std::optional<int> WhisperTokenizerWrapper::convertTokenToId(std::string_view token) const {
    return tokenizer_.convertTokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(int id) const {
    return tokenizer_.convertIdToToken(id);
}

// Names a language only when its script holds more than half of the letters. With 3 Han and 2 kana
// among 8 letters, 5 * 2 > 8 gives "ja"; 5 Han among 10 letters give no answer, since 10 > 10 is
// false. Latin and other scripts only raise the total, so they can outvote the counted ones but
// are never named.
std::optional<std::string> WhisperTokenizerWrapper::dominantLanguage(std::string_view text) {
    // Letters by writing system; kana decides Japanese over Chinese.
    std::size_t letters = 0, han = 0, kana = 0, thai = 0, lao = 0, myanmar = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        // Digits, punctuation, spaces and ill-formed bytes are left out of the total so that they
        // do not dilute the shares. U8_NEXT moves on even over bad bytes, so the loop still ends.
        if (c < 0 || !u_isalpha(c)) continue;
        ++letters;
        UErrorCode status = U_ZERO_ERROR;
        switch (uscript_getScript(c, &status)) {
        case USCRIPT_HAN: ++han; break;
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA: ++kana; break;
        case USCRIPT_THAI: ++thai; break;
        case USCRIPT_LAO: ++lao; break;
        case USCRIPT_MYANMAR: ++myanmar; break;
        default: break;
        }
    }
    if (letters == 0) return std::nullopt;
    const auto most = [&](std::size_t count) { return count * 2 > letters; };
    // Has to come before the Han test: Japanese text is often mostly Han, and a single kana is
    // enough to tip it to "ja".
    if (kana > 0 && most(han + kana)) return "ja";
    if (most(han)) return "zh";
    if (most(thai)) return "th";
    if (most(lao)) return "lo";
    if (most(myanmar)) return "my";
    return std::nullopt;
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<int>& tokenIds) const {
    // Special tokens are left out only for recognising the language, as their texts hold Latin
    // letters. The splitters below get the full tokenIds.
    std::vector<int> textTokens;
    std::copy_if(tokenIds.begin(), tokenIds.end(), std::back_inserter(textTokens),
                 [&](int token) { return token < specialTokens_.specialTokenBegin; });
    // A recognizer that has been set replaces the script count entirely. "yue" in the set below
    // can come only from such a recognizer, as dominantLanguage does not return it.
    const auto recognise = languageRecognizer ? languageRecognizer : LanguageRecognizer(&dominantLanguage);
    static const std::set<std::string> unspaced{"zh", "ja", "th", "lo", "my", "yue"};
    const auto language = recognise(tokenizer_.decode(textTokens));
    if (language && unspaced.contains(*language)) return splitTokensOnUnicode(tokenIds);
    return splitTokensOnSpaces(tokenIds);
}

// Grows a group token by token until it decodes to whole characters. If a three-byte character is
// spread over two tokens, the first alone decodes to U+FFFD and is held back; with the second
// added the group decodes cleanly and is emitted as one piece.
WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<int>& tokens) const {
    WordTokens out;
    if (tokens.empty()) return out;
    const std::string full = tokenizer_.decode(tokens);
    std::vector<int> group;
    std::size_t emitted = 0;
    for (int token : tokens) {
        group.push_back(token);
        std::string piece = tokenizer_.decode(group);
        bool emit = true;
        // A U+FFFD may also really belong to the text. The group is then let through if the full
        // decoding has the same mark at the same byte; otherwise the group waits for more tokens.
        // Only the first mark in the piece is compared.
        if (auto at = piece.find(kReplacement); at != std::string::npos) {
            const std::size_t position = emitted + at;
            emit = position < full.size() && full.compare(position, kReplacement.size(), kReplacement) == 0;
        }
        if (emit) {
            // Counts the bytes already emitted, which places the next group within full. This
            // relies on the pieces joining up to the full decoding, and it must be read before
            // piece is moved away.
            emitted += piece.size();
            out.words.push_back(std::move(piece));
            out.wordTokens.push_back(std::move(group));
            // A moved-from vector has unspecified contents, so it is cleared before it collects
            // the next group.
            group.clear();
        }
    }
    return out;
}

// Starts from whole-character pieces and glues each one to the word before it unless it opens a
// new word. The pieces " Hel", "lo", "!", " you" become " Hello", "!", " you", with the token
// groups joined in step so that words and wordTokens keep the same length.
WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<int>& tokens) const {
    const WordTokens subwords = splitTokensOnUnicode(tokens);
    WordTokens out;
    for (std::size_t i = 0; i < subwords.words.size(); ++i) {
        const auto& subword = subwords.words[i];
        const auto& group = subwords.wordTokens[i];
        const bool special = !group.empty() && group.front() >= specialTokens_.specialTokenBegin;
        const bool startsWithSpace = !subword.empty() && subword.front() == ' ';
        // The last condition makes the first piece open a word whatever it holds, since the else
        // branch needs an existing last word to append to.
        if (special || startsWithSpace || isLonePunctuation(trimHorizontal(subword)) || out.words.empty()) {
            out.words.push_back(subword);
            out.wordTokens.push_back(group);
        } else {
            out.words.back() += subword;
            out.wordTokens.back().insert(out.wordTokens.back().end(), group.begin(), group.end());
        }
    }
    return out;
}

}  // namespace tarrowind
