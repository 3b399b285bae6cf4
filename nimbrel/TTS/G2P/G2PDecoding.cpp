/*
 * Stateless helpers for greedy decoding: they split text into characters, pick the best-scoring id
 * in one row of logits, and test characters and environment variables.
 */
#include "nimbrel/TTS/G2P/G2PDecoding.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <array>
#include <cstdlib>
#include <limits>

namespace nimbrel::g2pdecoding {

std::vector<std::string> characters(std::string_view text) { return wellFormedCharacters(text); }

std::optional<std::int64_t> greedyChoice(const orvanta::platform::ml::MLMultiArray& logits, std::int64_t position) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || position < 0 || position >= shape[1]) return std::nullopt;
    std::int64_t best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    std::array<std::int64_t, 3> index{0, position, 0};
    for (std::int64_t v = 0; v < shape[2]; ++v) {
        index[2] = v;
        // NaN never compares greater, so it is passed over: the row NaN, 2, 5, 5 gives index 2.
        const double value = logits.value(index);
        // Strictly greater: a tie keeps the lower id.
        if (value > bestValue) {
            bestValue = value;
            best = v;
        }
    }
    return best;
}

bool isSpaceOrTab(std::string_view character) {
    if (character.size() == 1) return character[0] == ' ' || character[0] == '\t';
    // Needed because the loop below would accept an empty character. A longer character passes
    // only if each of its scalars is horizontal space.
    if (character.empty()) return false;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(character)) {
        if (!orvanta::platform::isUnicodeSpaceOrTab(c)) return false;
    }
    return true;
}

bool environmentHas(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace nimbrel::g2pdecoding
