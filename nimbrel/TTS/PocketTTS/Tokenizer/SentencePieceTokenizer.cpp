/*
 * Reads the pieces and scores out of a serialised unigram model and splits text into the piece ids
 * with the highest total score. The constructor parses the model once and derives the lookups from
 * it: piece text to id, byte value to id, the longest piece and the score of an unknown character.
 * Encoding marks the spaces, fills a table of best scores front to back, then follows the back
 * links from the end. Characters without a piece on the best path are spelled out as byte pieces.
 * Malformed model data throws, while encoding changes no member.
 */
#include "nimbrel/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include "platform/Foundation/Utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace nimbrel {

namespace {

using ParseError = SentencePieceProto::ParseError;

// Reads a base-128 integer, low seven bits first, and leaves offset just past it. The bytes AC 02
// give 0x2C + (2 << 7) = 300. count is the exclusive end of the enclosing message, so a number cut
// off there throws unexpectedEnd.
std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t count, std::size_t& offset) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (offset >= count) throw ParseError(ParseError::Case::unexpectedEnd);
        const std::uint8_t byte = bytes[offset++];
        if (i == 9) {
            // The tenth byte only has room for bit 63.
            if (byte & 0x80) throw ParseError(ParseError::Case::invalidData);
            return value | (static_cast<std::uint64_t>(byte & 0x01) << 63);
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    // The tenth pass returns or throws, so control does not get here.
    return value;
}

// Moves past `length` bytes; the comparison is against what is left, so a
// huge length cannot wrap the position.
void skip(std::size_t& offset, std::uint64_t length, std::size_t end) {
    // Needs offset <= end, because the unsigned subtraction would wrap otherwise.
    if (length > end - offset) throw ParseError(ParseError::Case::unexpectedEnd);
    offset += static_cast<std::size_t>(length);
}

// Decodes one nested message in [start, end), with offsets counted from the start of the whole
// file. Fields may come in any order, a repeated one overwrites the earlier value, and a missing
// one leaves an empty text or a score of 0. Other fields are stepped over by wire type.
SentencePieceProto::Piece parsePiece(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
    SentencePieceProto::Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t tag = readVarint(bytes, end, offset);
        const std::uint64_t field = tag >> 3;
        switch (tag & 0x7) {
        case 0:
            readVarint(bytes, end, offset);
            break;
        case 1:
            skip(offset, 8, end);
            break;
        case 2: {
            const std::uint64_t length = readVarint(bytes, end, offset);
            const std::size_t payload = offset;
            skip(offset, length, end);
            if (field == 1) {
                const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + payload, offset - payload);
                if (!orvanta::platform::decodeUtf8(text)) throw ParseError(ParseError::Case::invalidUtf8);
                piece.piece.assign(text);
            }
            break;
        }
        case 5: {
            const std::size_t at = offset;
            skip(offset, 4, end);
            if (field == 2) {
                // The float is stored little-endian; putting it together byte by byte works on any
                // host order and alignment.
                const std::uint32_t raw = static_cast<std::uint32_t>(bytes[at]) |
                                          static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                          static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                          static_cast<std::uint32_t>(bytes[at + 3]) << 24;
                piece.score = std::bit_cast<float>(raw);
            }
            break;
        }
        default:
            throw ParseError(ParseError::Case::invalidData);
        }
    }
    return piece;
}

constexpr std::string_view kBoundary = "\xE2\x96\x81";  // U+2581

// Upper-case hex with two digits, so 10 becomes <0x0A>; the six characters and the terminator fit
// the buffer.
std::string bytePieceText(unsigned value) {
    std::array<char, 8> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "<0x%02X>", value);
    return std::string(buffer.data());
}

}  // namespace

const char* SentencePieceProto::ParseError::what() const noexcept {
    switch (kind_) {
    case Case::invalidData: return "invalidData";
    case Case::unexpectedEnd: return "unexpectedEnd";
    case Case::invalidUtf8: return "invalidUtf8";
    }
    return "invalidData";
}

std::vector<SentencePieceProto::Piece> SentencePieceProto::parse(std::span<const std::uint8_t> data) {
    std::vector<Piece> pieces;
    const std::size_t end = data.size();
    std::size_t offset = 0;
    while (offset < end) {
        const std::uint64_t tag = readVarint(data, end, offset);
        const std::uint64_t field = tag >> 3;
        switch (tag & 0x7) {
        case 0:
            readVarint(data, end, offset);
            break;
        case 1:
            skip(offset, 8, end);
            break;
        case 5:
            skip(offset, 4, end);
            break;
        case 2: {
            const std::uint64_t length = readVarint(data, end, offset);
            const std::size_t payload = offset;
            skip(offset, length, end);
            // Every nested message of field 1 adds a piece, even one with an empty text, because a
            // piece's position in this list is its id.
            if (field == 1) pieces.push_back(parsePiece(data, payload, offset));
            break;
        }
        default:
            throw ParseError(ParseError::Case::invalidData);
        }
    }
    return pieces;
}

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    // With no piece every character would vanish: refuse the model instead.
    if (pieces_.empty()) throw SentencePieceProto::ParseError(SentencePieceProto::ParseError::Case::invalidData);
    // Ids are ints, so a larger list could not be numbered.
    if (pieces_.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw SentencePieceProto::ParseError(SentencePieceProto::ParseError::Case::invalidData);
    float minimum = 0.0f;
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        const auto& piece = pieces_[id];
        // When two pieces share a text the later id wins, and its score is the one used in
        // encoding.
        pieceToId_.insert_or_assign(piece.piece, static_cast<int>(id));
        const auto scalars = orvanta::platform::decodeUtf8(piece.piece);
        // Counted in scalars, not bytes, to match the steps of viterbiDecode(): U+2581 followed by
        // "a" is four bytes but length 2.
        maxPieceLength_ = std::max(maxPieceLength_, static_cast<int>(scalars ? scalars->size() : 0));
        if (piece.score < minimum) minimum = piece.score;
    }
    for (unsigned value = 0; value < 256; ++value) {
        const auto found = pieceToId_.find(bytePieceText(value));
        if (found != pieceToId_.end()) byteToId_[static_cast<std::uint8_t>(value)] = found->second;
    }
    // An unknown character costs 10 more than the worst piece. A lowest score of -12.5 gives
    // -22.5; with no negative score it is -10.
    unknownScore_ = minimum - 10.0f;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    // The text gets a marker in front as well as one per space, so "hi you" is encoded as ▁hi▁you.
    // Only the ASCII space is replaced; tabs and line breaks stay as they are.
    std::string marked(kBoundary);
    marked.reserve(text.size() + text.size() / 2 + 3);
    for (char c : text) {
        if (c == ' ') marked += kBoundary;
        else marked += c;
    }
    return viterbiDecode(marked);
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(std::string_view marked) const {
    // Invalid UTF-8 cannot come from a std::string built by the caller as text,
    // but if it does, each bad byte is read as U+FFFD.
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(marked);
    // Encoded again from the scalars so that byteAt fits this text even where a bad byte was
    // replaced by a three-byte U+FFFD.
    const std::string text = orvanta::platform::encodeUtf8(scalars);
    const std::size_t n = scalars.size();
    std::vector<std::size_t> byteAt(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t c = scalars[i];
        byteAt[i + 1] = byteAt[i] + (c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
    }

    constexpr int kUnknown = -1;
    // best[j] is the top score for the first j scalars; backId[j] and backStart[j] name the last
    // piece of that split and where it begins.
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<int> backId(n + 1, kUnknown);
    std::vector<std::size_t> backStart(n + 1, 0);
    best[0] = 0.0f;
    const std::string_view all(text);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t m = std::min(n - j, static_cast<std::size_t>(maxPieceLength_));
        bool singleFound = false;
        for (std::size_t len = 1; len <= m; ++len) {
            const auto found = pieceToId_.find(all.substr(byteAt[j], byteAt[j + len] - byteAt[j]));
            if (found == pieceToId_.end()) continue;
            if (len == 1) singleFound = true;
            // Summed in double and compared against the stored float, as the
            // reference encoder does; a float sum would settle near-ties differently.
            const double candidate =
                static_cast<double>(pieces_[static_cast<std::size_t>(found->second)].score) + best[j];
            // The strict comparison keeps the first split found on a tie. With a and b at -1 and
            // ab at -2, ab is entered from position 0 and the later a + b, also -2, does not
            // replace it.
            if (best[j + len] < candidate) {
                best[j + len] = static_cast<float>(candidate);
                backId[j + len] = found->second;
                backStart[j + len] = j;
            }
        }
        // Without a one-scalar piece an unknown step is offered instead, so with finite scores
        // every next position stays reachable, even where longer pieces also start here.
        if (!singleFound) {
            const float candidate = best[j] + unknownScore_;
            if (best[j + 1] < candidate) {
                best[j + 1] = candidate;
                backId[j + 1] = kUnknown;
                backStart[j + 1] = j;
            }
        }
    }

    // Walk back collecting each step's ids reversed, then turn the whole list round.
    std::vector<int> ids;
    std::vector<int> bytes;
    // Each link starts before the position it ends at, so the walk reaches 0. An unknown link
    // spans exactly one scalar, the one at start.
    for (std::size_t at = n; at > 0;) {
        const std::size_t start = backStart[at];
        if (backId[at] != kUnknown) {
            ids.push_back(backId[at]);
        } else {
            bytes.clear();
            byteFallbackIds(scalars[start], bytes);
            ids.insert(ids.end(), bytes.rbegin(), bytes.rend());
        }
        at = start;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

// Appends one id per UTF-8 byte, or none at all. For é (C3 A9), a missing piece for A9 also takes
// back the id already added for C3, so no partial character is left in the output.
void SentencePieceTokenizer::byteFallbackIds(char32_t scalar, std::vector<int>& out) const {
    std::string utf8;
    orvanta::platform::appendUtf8(utf8, scalar);
    const std::size_t before = out.size();
    for (char c : utf8) {
        const auto found = byteToId_.find(static_cast<std::uint8_t>(c));
        if (found == byteToId_.end()) {
            out.resize(before);
            return;
        }
        out.push_back(found->second);
    }
}

}  // namespace nimbrel
