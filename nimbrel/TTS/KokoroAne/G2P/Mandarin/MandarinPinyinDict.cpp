/*
 * Decodes the two binary reading tables into hash maps and indexes the phrases by their first code
 * point. Each parser walks its buffer record by record, checks the bytes left before reading, and
 * lets readReadings consume the readings and return where the next record starts. A record that
 * doesn't fit throws, so the constructor, which derives the phrase lengths, is given complete
 * tables by load.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace {

[[noreturn]] void dictTruncated(const char* part) {
    throw MandarinPinyinDict::LoadError(MandarinPinyinDict::LoadError::Truncated{part});
}

// The part names for each way a reading can fail, so that the shared reader's error tells which
// table was at fault.
struct ReadingNames {
    const char* missingLength;
    const char* shortPayload;
    const char* badUtf8;
};

// Reads `count` length-prefixed UTF-8 readings starting at `at`; returns the position after them.
std::size_t readReadings(std::string_view bytes, std::size_t at, unsigned count, const ReadingNames& names,
                         std::vector<std::string>& out) {
    // The count comes from one byte, so a damaged record reserves at most 255 entries.
    out.reserve(count);
    for (unsigned k = 0; k < count; ++k) {
        if (at >= bytes.size()) dictTruncated(names.missingLength);
        const std::size_t length = static_cast<unsigned char>(bytes[at]);
        // A payload may end exactly at the end of the buffer, and a length of 0 gives an empty
        // reading.
        if (at + 1 + length > bytes.size()) dictTruncated(names.shortPayload);
        const std::string_view text = bytes.substr(at + 1, length);
        // Ill-formed text is reported as Truncated too, the error's one case; the part name tells
        // it apart.
        if (!orvanta::platform::isValidUtf8(text)) dictTruncated(names.badUtf8);
        out.emplace_back(text);
        at += 1 + length;
    }
    return at;
}

}  // namespace

std::string MandarinPinyinDict::LoadError::describe(const Case& c) { return "Mandarin G2P dict " + std::get<Truncated>(c).part + " is truncated"; }

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    // Reads the member, since the parameter has already been moved from.
    for (const auto& [key, _] : phrases_) {
        const auto count = static_cast<std::int64_t>(mandarinCharacters(key).size());
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, count);
        // Four bytes hold any first scalar in UTF-8. After a three-byte Han character they also
        // hold a cut piece of the next one, which the lossy decoder tolerates and which is
        // ignored, as only the front is used.
        const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(key.substr(0, 4));
        if (scalars.empty()) continue;
        std::int64_t& longest = longestByFirstScalar_[scalars.front()];
        longest = std::max(longest, count);
    }
}

std::int64_t MandarinPinyinDict::maxPhraseCharCountFrom(char32_t firstScalar) const {
    const auto found = longestByFirstScalar_.find(firstScalar);
    return found == longestByFirstScalar_.end() ? 0 : found->second;
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view bytes) {
    static constexpr ReadingNames names{"singles pinyin", "singles pinyin payload", "singles pinyin utf8"};
    Singles table;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The fixed head of a record: four bytes of code point and one of reading count.
        if (bytes.size() - at < 5) dictTruncated("singles");
        std::uint32_t codePoint = 0;
        // Little-endian, so the highest byte is taken first: 2D 4E 00 00 gives 0x4E2D, 中.
        for (int b = 3; b >= 0; --b) codePoint = (codePoint << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
        const unsigned count = static_cast<unsigned char>(bytes[at + 4]);
        std::vector<std::string> readings;
        at = readReadings(bytes, at + 5, count, names, readings);
        // A code point listed twice keeps its later readings.
        table.insert_or_assign(codePoint, std::move(readings));
    }
    return table;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view bytes) {
    static constexpr ReadingNames names{"phrases pinyin", "phrases pinyin payload", "phrases pinyin utf8"};
    Phrases table;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 3) dictTruncated("phrases");
        // Two bytes, low one first. The unsigned char casts keep bytes from 0x80 up from being
        // sign-extended into a huge length.
        const std::size_t keyLength = static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
        // Position of the count byte, which must itself exist: a six-byte key at position 0 puts
        // it at 8, so nine bytes are needed.
        const std::size_t countAt = at + 2 + keyLength;
        if (countAt + 1 > bytes.size()) dictTruncated("phrases payload");
        const std::string_view key = bytes.substr(at + 2, keyLength);
        if (!orvanta::platform::isValidUtf8(key)) dictTruncated("phrases utf8");
        const unsigned count = static_cast<unsigned char>(bytes[countAt]);
        std::vector<std::string> readings;
        at = readReadings(bytes, countAt + 1, count, names, readings);
        table.insert_or_assign(std::string(key), std::move(readings));
    }
    return table;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    // The tables own copies of their text, so the file's bytes may go as soon as parsing returns.
    Singles singles = parseSingles(orvanta::platform::files::readFile(singlesURL));
    Phrases phrases = parsePhrases(orvanta::platform::files::readFile(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace nimbrel
