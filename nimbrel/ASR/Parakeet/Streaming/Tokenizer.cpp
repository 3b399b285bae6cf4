/*
 * Loads a JSON vocabulary and turns token ids into text. The constructor keeps each piece under
 * its key as written and, for decimal keys, under the numeric id that decoding looks up. TokenText
 * collects pieces across append calls and gives trimmed text on request; Tokenizer::decode runs
 * through it, so one-shot and incremental decoding agree. While every piece is well-formed UTF-8
 * it extends text that is already spaced; after an ill-formed piece it rebuilds from the raw bytes
 * until clear().
 */
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "nimbrel/Shared/ASRConstants.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/BoundedJson.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace {

// from_chars takes a minus but no plus, so one plus is stripped here and "+-5" is refused. "+7"
// and "007" both give 7; "12a", " 5" and numbers beyond int give nullopt.
std::optional<int> decimalId(std::string_view key) {
    std::string_view digits = key.starts_with('+') ? key.substr(1) : key;
    if (digits.empty() || (key.starts_with('+') && digits.starts_with('-'))) return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const std::string text = orvanta::platform::files::readFile(vocabPath);
    nlohmann::json json;
    std::vector<std::string> tooDeep;
    // An object of strings is two levels deep; anything deeper is not a vocabulary.
    if (!orvanta::platform::json::parseBounded(text, json, tooDeep, 2))
        throw std::runtime_error("not a JSON vocabulary: " + vocabPath.string());
    if (!json.is_object() || !tooDeep.empty())
        throw std::runtime_error("the vocabulary is not an object of strings: " + vocabPath.string());
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) throw std::runtime_error("the vocabulary is not an object of strings: " + vocabPath.string());
        const std::string piece = value.get<std::string>();
        vocab_[key] = piece;
        // Keys that are not decimal stay only in vocab_. Two spellings of one number share an id,
        // and the later key in iteration wins.
        if (auto id = decimalId(key)) idToToken_[*id] = piece;
    }
}

std::optional<std::string> Tokenizer::piece(int id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

std::string Tokenizer::decode(std::span<const int> ids) const {
    TokenText text;
    text.append(ids, *this);
    return text.text();
}

namespace {

// "▁" as a space, everything else as it is.
std::string spacedPieces(std::string_view joined) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t at = 0; at < joined.size();) {
        if (joined.substr(at).starts_with(marker)) {
            spaced.push_back(' ');
            at += marker.size();
        } else {
            spaced.push_back(joined[at++]);
        }
    }
    return spaced;
}

// Trims space separators and tabs (not line breaks) from both ends.
std::string trimmedLossy(const std::string& spaced) {
    std::u32string scalars = orvanta::platform::decodeUtf8Lossy(spaced);
    std::size_t first = 0, last = scalars.size();
    while (first < last && orvanta::platform::isUnicodeSpaceOrTab(scalars[first])) ++first;
    while (last > first && orvanta::platform::isUnicodeSpaceOrTab(scalars[last - 1])) --last;
    // With nothing to trim, the original bytes go back without a round trip through the lossy
    // decoding.
    if (first == 0 && last == scalars.size()) return spaced;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(first, last - first));
}

// UTF-8 continuation bytes have the form 10xxxxxx: in E3 80 80 (U+3000) the last two match and the
// first does not.
bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The scalar of the well-formed sequence text[at, end).
char32_t scalarAt(std::string_view text, std::size_t at, std::size_t end) {
    return orvanta::platform::decodeUtf8Lossy(text.substr(at, end - at)).front();
}

}  // namespace

void TokenText::append(std::span<const int> ids, const Tokenizer& tokenizer) {
    const auto& vocabulary = tokenizer.vocabulary();
    for (int id : ids) {
        const auto found = vocabulary.find(id);
        // An id without a piece adds nothing and is no error.
        if (found == vocabulary.end()) continue;
        // Kept up even while spaced_ suffices: a character split over two pieces is whole only in
        // the joined bytes, and text() needs all of them once a piece is ill-formed.
        joined_ += found->second;
        // A marker is whole inside a well-formed piece, so pieces can be
        // spaced one by one; an ill-formed one sends text() the long way.
        if (!wellFormed_) continue;
        if (!orvanta::platform::decodeUtf8(found->second)) {
            wellFormed_ = false;
            spaced_.clear();
            continue;
        }
        spaced_ += spacedPieces(found->second);
    }
}

std::string TokenText::text() const {
    if (!wellFormed_) return trimmedLossy(spacedPieces(joined_));
    // Well-formed text: trimming scalars at both ends is trimming bytes.
    const std::string_view text = spaced_;
    std::size_t first = 0, last = text.size();
    while (first < last) {
        // Steps over one whole scalar at a time. If all of the text is space, first reaches last
        // and the result is empty.
        std::size_t next = first + 1;
        while (next < last && isContinuation(text[next])) ++next;
        if (!orvanta::platform::isUnicodeSpaceOrTab(scalarAt(text, first, next))) break;
        first = next;
    }
    while (last > first) {
        // From the back, the lead byte is found by walking over continuation bytes, so a final E3
        // 80 80 goes as one three-byte space.
        std::size_t start = last - 1;
        while (start > first && isContinuation(text[start])) --start;
        if (!orvanta::platform::isUnicodeSpaceOrTab(scalarAt(text, start, last))) break;
        last = start;
    }
    return std::string(text.substr(first, last - first));
}

void TokenText::clear() noexcept {
    joined_.clear();
    spaced_.clear();
    // Must be reset with the buffers, or the next text would stay on the slower rebuilding path.
    wellFormed_ = true;
}

}  // namespace nimbrel
