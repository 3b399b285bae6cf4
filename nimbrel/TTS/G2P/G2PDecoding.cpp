#include "nimbrel/TTS/G2P/G2PDecoding.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

namespace nimbrel::g2pdecoding {

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // No break rules: one scalar per character is the closest reading.
        for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
            std::string piece;
            u.tempSubStringBetween(i, u.moveIndex32(i, 1)).toUTF8String(piece);
            out.push_back(std::move(piece));
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string piece;
        u.tempSubStringBetween(start, end).toUTF8String(piece);
        out.push_back(std::move(piece));
    }
    return out;
}

std::optional<std::int64_t> greedyChoice(const orvanta::platform::ml::MLMultiArray& logits, std::int64_t position) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || position < 0 || position >= shape[1]) return std::nullopt;
    std::int64_t best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    std::array<std::int64_t, 3> index{0, position, 0};
    for (std::int64_t v = 0; v < shape[2]; ++v) {
        index[2] = v;
        const double value = logits.value(index);
        // Strictly greater: a tie keeps the lower id.
        if (value > bestValue) {
            bestValue = value;
            best = v;
        }
    }
    return best;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto size = static_cast<int32_t>(bytes.size());
    if (static_cast<std::size_t>(size) != bytes.size()) return false;
    int32_t i = 0;
    while (i < size) {
        UChar32 c = 0;
        U8_NEXT(data, i, size, c);
        if (c < 0) return false;
    }
    return true;
}

bool isSpaceOrTab(std::string_view character) {
    if (character.empty()) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(character.data());
    const auto size = static_cast<int32_t>(character.size());
    int32_t i = 0;
    while (i < size) {
        UChar32 c = 0;
        U8_NEXT(data, i, size, c);
        if (c != 0x09 && (c < 0 || u_charType(c) != U_SPACE_SEPARATOR)) return false;
    }
    return true;
}

bool environmentHas(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace nimbrel::g2pdecoding
