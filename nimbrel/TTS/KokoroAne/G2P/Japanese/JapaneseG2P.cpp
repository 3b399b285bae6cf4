/*
 * Turns Japanese text into phonemes over one asset folder and reads that folder's word list.
 * Construction loads the dictionary into the tokenizer, then checks ja_words.txt and parses it
 * into the set of surfaces that words may be joined into. A later call trims the text, hands it
 * with the tokenizer and that set to JapaneseCutlet, and turns blank input or an empty result into
 * an exception. One mutex is held for the whole call.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"

#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/Foundation/Utf8.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// Trims whole scalars from both ends, so a multi-byte character is never split. A malformed byte
// (c < 0) stops the trimming and stays in the result, which is a view into `text` and must not
// outlive it.
template <typename Keep>
std::string_view trimScalars(std::string_view text, Keep isTrimmed) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < size) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, size, c);
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    std::int32_t end = size;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::unordered_set<std::string> JapaneseG2P::parseWordList(std::string_view text) {
    std::unordered_set<std::string> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t lineStart = 0, i = 0;
    auto take = [&](std::int32_t end) {
        if (end > lineStart)
            words.emplace(trimScalars(text.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(end - lineStart)),
                                      [](UChar32 c) { return u_isblank(c) != 0; }));
    };
    while (i < size) {
        const std::int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, size, c);
        if (!isLineBreak(c)) continue;
        take(begin);
        // CR LF counts as one break: in "a\r\nb" the first line ends at the CR and the next starts
        // after the LF.
        if (c == '\r' && i < size && text[static_cast<std::size_t>(i)] == '\n') ++i;
        lineStart = i;
    }
    // The last line may end without a break.
    take(size);
    return words;
}

JapaneseG2P::JapaneseG2P(const fs::path& directory)
    : tokenizer_{std::make_shared<const JapaneseMecabDictionary>(directory)} {
    const fs::path listPath = directory / "ja_words.txt";
    const std::string text = orvanta::platform::files::readFile(listPath);
    if (!orvanta::platform::isValidUtf8(text))
        throw fs::filesystem_error("ja_words.txt is not UTF-8 text", listPath,
                                   std::make_error_code(std::errc::illegal_byte_sequence));
    dictionaryWords_ = JapaneseCutlet::DictionaryWords(parseWordList(text));
}

std::string JapaneseG2P::phonemize(std::string_view text, std::vector<std::string>* unreadWords) {
    std::lock_guard lock(mutex_);
    const std::string_view trimmed =
        trimScalars(text, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; });
    if (trimmed.empty())
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{"Japanese G2P received empty text."});
    std::string result = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_, unreadWords);
    // Text made up only of words without a reading ends here, after `unreadWords` has received
    // them. The quoted prefix is decoded lossily so that malformed input still gives a readable
    // message.
    if (result.empty())
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{
            "Japanese G2P produced no phonemes for '" +
            orvanta::platform::encodeUtf8(orvanta::platform::decodeUtf8Lossy(orvanta::platform::utf8Prefix(text, 200))) +
            "'."});
    return result;
}

}  // namespace nimbrel
