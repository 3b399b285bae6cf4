/*
 * Parses a text table of characters and readings into numbered labels and, for each character, the
 * label numbers it may take. Lines are first gathered as strings; numbers are given only once
 * every line is read, because a label's number is its place in the sorted set of readings.
 * Characters and readings are stored in canonical form, and lookups fall back to that form. After
 * construction the lookups change nothing.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <utility>

namespace nimbrel {

namespace {

struct DescribeCatalogError {
    std::string operator()(const MandarinPolyphoneCatalog::LoadError::Malformed& c) const {
        return "POLYPHONIC_CHARS.txt parse error: " + c.detail;
    }
};

// Spaces, tabs and the other space separators off both ends (the text was
// already cut at line breaks).
std::string_view catalogTrimmed(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto size = static_cast<std::int32_t>(text.size());
    // Offsets are 32-bit because ICU's UTF-8 macros work on them here.
    std::int32_t begin = 0;
    while (begin < size) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(data, next, size, c);
        // ICU gives a negative value for an ill-formed sequence; it counts as text, so trimming
        // stops there.
        if (c < 0 || !orvanta::platform::isUnicodeSpaceOrTab(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::int32_t end = size;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Steps back one whole character and not past `begin`, so the two loops cannot cross and
        // all-space text comes out empty.
        U8_PREV(data, begin, previous, c);
        if (c < 0 || !orvanta::platform::isUnicodeSpaceOrTab(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

[[noreturn]] void catalogMalformed(std::string detail) {
    throw MandarinPolyphoneCatalog::LoadError(MandarinPolyphoneCatalog::LoadError::Malformed{std::move(detail)});
}

}  // namespace

std::string MandarinPolyphoneCatalog::LoadError::describe(const Case& c) { return std::visit(DescribeCatalogError{}, c); }

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    const std::string text = orvanta::platform::files::readFile(fileURL);
    // Decoded only as a check, and the result is dropped. It has to happen here, since the
    // constructor doesn't validate its text.
    if (!orvanta::platform::decodeUtf8(text)) throw orvanta::platform::files::FileError(fileURL, "not valid UTF-8 text");
    return MandarinPolyphoneCatalog(text);
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::vector<std::string>> readingsByChar;  // parallel to chars_
    std::map<std::string, std::int64_t> labelNumbers;      // byte order of UTF-8 is scalar order
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a line break; the end is then the text's size. "\r\n" yields an
        // empty line between its two characters, which is skipped below.
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = catalogTrimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;

        // Only a space or a tab separates the columns, though trimming removes other spaces too.
        // Everything after the first separator is the reading, inner spaces included.
        const std::size_t separator = line.find_first_of(" \t");
        if (separator == std::string_view::npos) {
            catalogMalformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
        }
        const std::string_view first = line.substr(0, separator);
        // Counts user-perceived characters, so a base with a combining mark passes as one, while a
        // two-character word is refused.
        if (mandarinCharacters(first).size() != 1) {
            catalogMalformed("expected single hanzi in column 1, got '" + std::string(first) + "'");
        }
        const std::string_view reading = catalogTrimmed(line.substr(separator + 1));
        if (reading.empty()) catalogMalformed("empty bopomofo for '" + std::string(first) + "'");

        std::string character = mandarinCanonical(first);
        // A character seen before keeps its first index, and its reading joins the same list.
        // Index, chars_ and readingsByChar must grow together, or readings would go to the wrong
        // character.
        auto [at, added] = charIndex_.emplace(character, static_cast<std::int64_t>(chars_.size()));
        if (added) {
            chars_.push_back(std::move(character));
            readingsByChar.emplace_back();
        }
        std::string label = mandarinCanonical(reading);
        // The 0 only holds the place; the loop over the sorted labels sets the real number.
        labelNumbers.emplace(label, 0);
        readingsByChar[static_cast<std::size_t>(at->second)].push_back(std::move(label));
    }

    labels_.reserve(labelNumbers.size());
    for (auto& [label, number] : labelNumbers) {
        // The map runs in sorted order, so the number equals the label's position: ㄅㄚ comes before
        // ㄅㄚˋ and they get 0 and 1 if they are the only labels. A new reading in the file shifts
        // the number of every label sorted after it.
        number = static_cast<std::int64_t>(labels_.size());
        labels_.push_back(label);
    }
    candidatesByChar_.reserve(chars_.size());
    for (std::size_t k = 0; k < chars_.size(); ++k) {
        std::vector<std::int64_t> indexes;
        for (const auto& reading : readingsByChar[k]) {
            const std::int64_t number = labelNumbers.at(reading);
            // A repeated line adds no second candidate. Candidates stay in the order the file
            // first gives them, not in numeric order.
            if (std::find(indexes.begin(), indexes.end(), number) == indexes.end()) indexes.push_back(number);
        }
        candidatesByChar_.emplace(chars_[k], std::move(indexes));
    }
}

const std::vector<std::int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    auto it = candidatesByChar_.find(std::string(character));
    // The text as given is tried first, which spares the normalization when it is already
    // canonical. The result points into this catalog's own map and must not outlive it.
    if (it == candidatesByChar_.end()) it = candidatesByChar_.find(mandarinCanonical(character));
    return it == candidatesByChar_.end() ? nullptr : &it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t forLabel) const {
    // Compared as signed numbers, so a negative label is refused instead of wrapping to a large
    // index.
    if (forLabel < 0 || forLabel >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(forLabel)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t forLabel) const {
    auto reading = bopomofo(forLabel);
    // A label out of range stays empty; no digit is made up for it.
    if (reading) *reading = toneDigitForm(*reading);
    return reading;
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    if (reading.empty()) return {};
    static constexpr std::pair<std::string_view, char> marks[] = {
        {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    for (const auto& [mark, digit] : marks) {
        if (reading.ends_with(mark)) {
            // Cuts the mark by its byte length, not by one char, since each mark takes two bytes
            // in UTF-8: ㄓㄨㄥˋ becomes ㄓㄨㄥ4.
            std::string out(reading.substr(0, reading.size() - mark.size()));
            out.push_back(digit);
            return out;
        }
    }
    // Bopomofo leaves the first tone unmarked, so ㄇㄚ becomes ㄇㄚ1.
    return std::string(reading) + "1";
}

}  // namespace nimbrel
