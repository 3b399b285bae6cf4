/*
 * Splits a run of characters into words by giving each one a begin, middle, end or single label
 * and keeping the best-scoring sequence of labels. The tables come from three little-endian binary
 * blobs, are checked while being decoded, and can be written back in the same layout by encoded.
 * segment takes the start row for the first character and the transition and emission rows for the
 * later ones, records the best predecessor at each step, then walks back from the last character
 * and cuts after each end or single label. It changes no table.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace {

using HmmRow = MandarinJiebaHmmTables::Row;
constexpr int kHmmStates = 4;
// A four-byte code point followed by four four-byte floats, one per state.
constexpr std::size_t kEmitRecordBytes = 20;

// Allowed predecessors of each state; the first listed wins a tie.
constexpr std::array<std::array<int, 2>, kHmmStates> kAllowedPredecessors = {{
    {toRaw(JiebaHmmState::end), toRaw(JiebaHmmState::single)},    // begin
    {toRaw(JiebaHmmState::middle), toRaw(JiebaHmmState::begin)},  // middle
    {toRaw(JiebaHmmState::begin), toRaw(JiebaHmmState::middle)},  // end
    {toRaw(JiebaHmmState::single), toRaw(JiebaHmmState::end)},    // single
}};

// Goes from the highest byte down, so bytes 2D 4E 00 00 give 0x4E2D on any host. The cast to
// unsigned char keeps a byte such as 0xE4 from being sign-extended over the bits already read.
std::uint32_t hmmReadU32(const char* at) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(at[b]);
    return v;
}

double hmmReadF32(const char* at) { return static_cast<double>(std::bit_cast<float>(hmmReadU32(at))); }

void hmmWriteU32(std::string& out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
}

// Narrows to float. A number that hmmReadF32 widened comes back unchanged, while a double passed
// straight to the constructor may be rounded.
void hmmWriteF32(std::string& out, double v) { hmmWriteU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v))); }

std::string hmmLowerHex(std::uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", v);
    return buffer;
}

// The one scalar of a character, or none for a character of several scalars
// (after canonical composition) such as a base plus a variation selector.
std::optional<char32_t> hmmSingleScalar(std::string_view character) {
    const auto decode = [](std::string_view text) -> std::optional<char32_t> {
        std::int32_t at = 0;
        const auto length = static_cast<std::int32_t>(text.size());
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0 || at != length) return std::nullopt;
        return static_cast<char32_t>(c);
    };
    // The text as given comes first, so only a character of several scalars pays for composition.
    // An e followed by a combining acute fails here and can succeed as the single scalar é.
    if (const auto direct = decode(character)) return direct;
    return decode(mandarinCanonical(character));
}

}  // namespace

std::optional<JiebaHmmState> jiebaHmmStateFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(raw);
}

std::string MandarinJiebaHmmTables::LoadError::describe(const Case& c) {
    if (const auto* truncated = std::get_if<Truncated>(&c)) {
        return "Jieba HMM table " + truncated->name + " is truncated";
    } else {
        // Relies on Case having just two alternatives; with a third, std::get would throw for it.
        const auto& wrong = std::get<WrongSize>(c);
        return "Jieba HMM table " + wrong.name + " has size " + std::to_string(wrong.actual) + " bytes, expected " +
               std::to_string(wrong.expected);
    }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emissions emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
    // Each blob's size is checked before it is read: 16 bytes are four floats, and the 64 of the
    // transitions are four rows of four.
    if (startData.size() != 16)
        throw LoadError(LoadError::WrongSize{"start", 16, static_cast<std::int64_t>(startData.size())});
    for (std::size_t s = 0; s < 4; ++s) start_[s] = hmmReadF32(startData.data() + 4 * s);
    if (transData.size() != 64)
        throw LoadError(LoadError::WrongSize{"trans", 64, static_cast<std::int64_t>(transData.size())});
    for (std::size_t from = 0; from < 4; ++from) {
        // Rows are the state left, columns the state entered: middle to end is at byte 16 * 1 + 4
        // * 2 = 24. segment indexes trans the same way.
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = hmmReadF32(transData.data() + 16 * from + 4 * to);
    }
    // Whole records keep every read below in bounds. An empty blob passes and makes every
    // character unknown.
    if (emitData.size() % kEmitRecordBytes != 0)
        throw LoadError(LoadError::Truncated{"emit (size not a multiple of " + std::to_string(kEmitRecordBytes) + ")"});
    emit_.reserve(emitData.size() / kEmitRecordBytes);
    for (std::size_t at = 0; at < emitData.size(); at += kEmitRecordBytes) {
        const std::uint32_t codePoint = hmmReadU32(emitData.data() + at);
        // Surrogates and values past U+10FFFF are not Unicode scalars, so no decoded character
        // could ever match such a key.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            throw LoadError(LoadError::Truncated{"emit codepoint U+" + hmmLowerHex(codePoint)});
        Row row{};
        for (std::size_t s = 0; s < 4; ++s) row[s] = hmmReadF32(emitData.data() + at + 4 + 4 * s);
        // A code point listed twice keeps its last row.
        emit_.insert_or_assign(static_cast<char32_t>(codePoint), row);
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = orvanta::platform::files::readFile(directory / "jieba_hmm_start.bin");
    const std::string trans = orvanta::platform::files::readFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = orvanta::platform::files::readFile(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (const double v : start_) hmmWriteF32(out.start, v);
    for (const Row& row : trans_) {
        for (const double v : row) hmmWriteF32(out.trans, v);
    }
    std::vector<char32_t> keys;
    keys.reserve(emit_.size());
    for (const auto& [key, _] : emit_) keys.push_back(key);
    // The map's iteration order is unspecified; sorting makes equal tables encode to the same
    // bytes.
    std::sort(keys.begin(), keys.end());
    out.emit.reserve(keys.size() * kEmitRecordBytes);
    for (const char32_t key : keys) {
        hmmWriteU32(out.emit, static_cast<std::uint32_t>(key));
        for (const double v : emit_.at(key)) hmmWriteF32(out.emit, v);
    }
    return out;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const std::vector<std::string> characters = mandarinCharacters(text);
    const std::size_t n = characters.size();
    if (n == 0) return {};
    if (n == 1) return characters;

    static constexpr HmmRow unknownRow = {MandarinJiebaHmmTables::unknownCharLogProb,
                                          MandarinJiebaHmmTables::unknownCharLogProb,
                                          MandarinJiebaHmmTables::unknownCharLogProb,
                                          MandarinJiebaHmmTables::unknownCharLogProb};
    // Returns a reference into the table or to the static row, both of which outlive the search,
    // so no row is copied per character.
    const auto emissionOf = [this](const std::string& character) -> const HmmRow& {
        if (const auto scalar = hmmSingleScalar(character)) {
            const auto hit = tables_.emit().find(*scalar);
            if (hit != tables_.emit().end()) return hit->second;
        }
        return unknownRow;
    };

    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const auto& start = tables_.start();
    const auto& trans = tables_.trans();
    // Doubles are needed here: two unknown characters sum to -6.28e38, which a float cannot hold.
    // Such a sum also swallows ordinary log probabilities, so paths through unknown characters
    // tend to tie and the tie rules decide.
    std::vector<HmmRow> score(n);
    std::vector<std::array<int, kHmmStates>> back(n);

    const HmmRow& first = emissionOf(characters[0]);
    const int B = toRaw(JiebaHmmState::begin), M = toRaw(JiebaHmmState::middle), E = toRaw(JiebaHmmState::end),
              S = toRaw(JiebaHmmState::single);
    score[0][B] = start[B] + first[B];
    score[0][S] = start[S] + first[S];
    // A run cannot open inside or at the end of a word, so these two states are ruled out for the
    // first character.
    score[0][M] = minusInfinity;
    score[0][E] = minusInfinity;
    back[0] = {B, M, E, S};

    for (std::size_t t = 1; t < n; ++t) {
        const HmmRow& e = emissionOf(characters[t]);
        for (int s = 0; s < kHmmStates; ++s) {
            double best = minusInfinity;
            // Stays in force when no candidate beats minus infinity, so the walk back still finds
            // a valid state.
            int choice = kAllowedPredecessors[s][0];
            for (const int p : kAllowedPredecessors[s]) {
                // The grouping is part of the result: floating-point addition is not associative,
                // and another order could make or break a tie.
                const double candidate = e[s] + (score[t - 1][p] + trans[p][s]);
                if (candidate > best) {
                    best = candidate;
                    choice = p;
                }
            }
            score[t][s] = best;
            back[t][s] = choice;
        }
    }

    std::vector<int> states(n);
    // The last character must close a word, so begin and middle are not considered. A tie goes to
    // end: two unknown characters with ordinary start and transition scores both total -6.28e38
    // and become one word.
    states[n - 1] = score[n - 1][S] > score[n - 1][E] ? S : E;
    // back[k] names the state at k - 1. Stopping at 1 leaves back[0] unread and keeps the unsigned
    // k - 1 from wrapping.
    for (std::size_t k = n - 1; k >= 1; --k) states[k - 1] = back[k][states[k]];

    std::vector<std::string> words;
    std::size_t wordStart = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Labels begin, end, single, begin, middle, end yield words of characters 0-1, 2 and 3-5;
        // wordStart moves only when a word closes.
        if (states[k] == E || states[k] == S) {
            std::string word;
            for (std::size_t j = (states[k] == S ? k : wordStart); j <= k; ++j) word += characters[j];
            words.push_back(std::move(word));
            wordStart = k + 1;
        }
    }
    if (wordStart < n) {
        std::string word;
        for (std::size_t j = wordStart; j < n; ++j) word += characters[j];
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace nimbrel
