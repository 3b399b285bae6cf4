/*
 * Builds the byte-to-character alphabet used for byte-level tokens and cuts text into pieces
 * around separators. Splitting mostly runs in two stages: a search yields byte ranges in text
 * order, then piecesBetween or splitAround copies the stretches between and around them into
 * strings. forEachSplit works on matches directly, since it needs their capture groups too, and
 * hands out views instead of copies. The alphabet tables are built once, on first use, and then
 * only read.
 */
#include "pellomar/Tokenizers/Utils.hpp"

#include "pellomar/Utilities/Unicode.hpp"

namespace pellomar::tokenizers {

namespace {

struct ByteTables {
    std::array<std::string, 256> encoder;
    std::unordered_map<std::string, std::uint8_t> decoder;
    std::array<std::int16_t, 0x144> byteOf{};  // scalar → byte, -1 when none

    ByteTables() {
        byteOf.fill(-1);
        std::array<char32_t, 256> scalarOf{};
        char32_t next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            // Unprintable bytes take code points from U+0100 upwards in byte order: 0 becomes
            // U+0100, 32 becomes U+0120, and 173, the last of them, U+0143. That top value is why
            // byteOf has 0x144 entries.
            scalarOf[static_cast<std::size_t>(b)] = printable ? static_cast<char32_t>(b) : next++;
        }
        for (int b = 0; b < 256; ++b) {
            const char32_t c = scalarOf[static_cast<std::size_t>(b)];
            encoder[static_cast<std::size_t>(b)] = unicode::utf8(c);
            byteOf[c] = static_cast<std::int16_t>(b);
        }
        // The 256 strings are all distinct, so inverting the map loses no byte.
        decoder = Utils::invert(std::unordered_map<std::uint8_t, std::string>(
            [&] {
                std::unordered_map<std::uint8_t, std::string> m;
                for (int b = 0; b < 256; ++b) {
                    m.emplace(static_cast<std::uint8_t>(b), encoder[static_cast<std::size_t>(b)]);
                }
                return m;
            }()));
    }
};

// C++ initializes a local static once even when threads race to the first call, and the references
// handed out from it stay valid until program exit.
const ByteTables& tables() {
    static const ByteTables instance;
    return instance;
}

std::vector<std::string> piecesBetween(std::string_view text, const std::vector<TextRange>& separators,
                                       bool includeSeparators, bool omittingEmpty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (const TextRange& r : separators) {
        if (r.begin < start) {
            continue;  // an empty match inside a previous separator
        }
        // The gap is empty when two separators touch or one opens the text. Cutting "a,,b" at
        // commas gives the gaps "a", "" and "b"; the middle one is kept only on request.
        if (r.begin > start || !omittingEmpty) {
            out.emplace_back(text.substr(start, r.begin - start));
        }
        if (includeSeparators && (r.length() > 0 || !omittingEmpty)) {
            out.emplace_back(text.substr(r.begin, r.length()));
        }
        start = r.end;
    }
    // When empty pieces are kept, a text that ends in a separator still gets a final "", and an
    // empty text gives one empty piece.
    if (start < text.size() || !omittingEmpty) {
        out.emplace_back(text.substr(start));
    }
    return out;
}

}  // namespace

const std::array<std::string, 256>& byteEncoder() {
    return tables().encoder;
}

const std::unordered_map<std::string, std::uint8_t>& byteDecoder() {
    return tables().decoder;
}

std::optional<std::uint8_t> byteForScalar(char32_t scalar) noexcept {
    // This bound must come before the array access. Inside it, -1 marks code points that stand for
    // no byte, such as U+0020, because byte 32 is written as U+0120.
    if (scalar >= 0x144) {
        return std::nullopt;
    }
    const std::int16_t b = tables().byteOf[scalar];
    if (b < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(b);
}

std::vector<TextRange> ranges(std::string_view text, const Regex& pattern) {
    return pattern.ranges(text);
}

std::vector<TextRange> ranges(std::string_view text, LiteralPattern pattern) {
    std::vector<TextRange> out;
    // An empty needle would match at every offset without moving start, so the loop below would
    // never end.
    if (pattern.text.empty()) {
        return out;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(pattern.text, start);
        if (found == std::string_view::npos) {
            return out;
        }
        out.push_back({found, found + pattern.text.size()});
        // Resuming past the match keeps the ranges disjoint: "aa" in "aaa" is reported once, as 0
        // to 2.
        start = found + pattern.text.size();
    }
}

std::vector<std::string> split(std::string_view text, const Regex& separator, bool includeSeparators,
                               bool omittingEmptySubsequences) {
    return piecesBetween(text, separator.ranges(text), includeSeparators, omittingEmptySubsequences);
}

std::vector<std::string> split(std::string_view text, LiteralPattern separator, bool includeSeparators,
                               bool omittingEmptySubsequences) {
    return piecesBetween(text, ranges(text, separator), includeSeparators, omittingEmptySubsequences);
}

namespace {

std::vector<std::string> splitAround(std::string_view text, const std::vector<TextRange>& found,
                                     SplitDelimiterBehavior behavior) {
    switch (behavior) {
        case SplitDelimiterBehavior::removed:
            return piecesBetween(text, found, false, true);
        case SplitDelimiterBehavior::isolated:
            return piecesBetween(text, found, true, true);
        case SplitDelimiterBehavior::mergedWithPrevious: {
            std::vector<std::string> out;
            std::size_t start = 0;
            for (const TextRange& r : found) {
                // Each piece runs through the end of its delimiter, so "a-b-c" cut at "-" gives
                // "a-", "b-", "c". A match ending at or before start would add only an empty
                // piece.
                if (r.end <= start) {
                    continue;
                }
                out.emplace_back(text.substr(start, r.end - start));
                start = r.end;
            }
            if (start < text.size()) {
                out.emplace_back(text.substr(start));
            }
            return out;
        }
        case SplitDelimiterBehavior::mergedWithNext: {
            std::vector<std::string> out;
            std::size_t start = 0;
            for (const TextRange& r : found) {
                // Here start rests on the previous delimiter's first byte, so "a-b-c" gives "a",
                // "-b", "-c". A delimiter at offset 0 has nothing before it and simply opens the
                // first piece.
                if (r.begin == 0 || r.begin <= start) {
                    continue;
                }
                out.emplace_back(text.substr(start, r.begin - start));
                start = r.begin;
            }
            if (start < text.size()) {
                out.emplace_back(text.substr(start));
            }
            return out;
        }
    }
    // Reached only when behavior holds none of the four enumerators; the text then stays whole.
    return {std::string(text)};
}

}  // namespace

std::vector<std::string> split(std::string_view text, const Regex& delimiter, SplitDelimiterBehavior behavior) {
    return splitAround(text, delimiter.ranges(text), behavior);
}

std::vector<std::string> split(std::string_view text, LiteralPattern delimiter, SplitDelimiterBehavior behavior) {
    return splitAround(text, ranges(text, delimiter), behavior);
}

bool isLiteralPattern(std::string_view pattern) noexcept {
    if (pattern.empty()) {
        return false;
    }
    for (char c : pattern) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and wrongly count as control characters.
        if (std::string_view(R"(\^$.|?*+()[]{}#)").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

// The sink receives views into the text, so it must copy whatever it keeps beyond the text's
// lifetime, as the split overload below does.
void forEachSplit(std::string_view text, const Regex& regex, const std::function<void(std::string_view)>& sink) {
    const auto matches = regex.matches(text);
    // Without a match the sink gets the text even when it is empty, unlike the gaps further down.
    if (matches.empty()) {
        sink(text);
        return;
    }
    std::size_t start = 0;
    for (const auto& match : matches) {
        if (match.range.begin < start || match.range.end > text.size()) {
            continue;
        }
        if (start < match.range.begin) {
            sink(text.substr(start, match.range.begin - start));
        }
        // Counting down finds the highest group first, and testing before the decrement lets the
        // unsigned index reach 0 without wrapping. With "-(x)-" on "a-x-b" the pieces are "a",
        // "x", "b": the dashes are dropped because start moves to the end of the match.
        for (std::size_t g = match.groups.size(); g-- > 0;) {
            if (match.groups[g]) {
                sink(text.substr(match.groups[g]->begin, match.groups[g]->length()));
                break;
            }
        }
        start = match.range.end;
    }
    if (start < text.size()) {
        sink(text.substr(start));
    }
}

std::vector<std::string> split(std::string_view text, const Regex& regex) {
    std::vector<std::string> out;
    forEachSplit(text, regex, [&](std::string_view piece) { out.emplace_back(piece); });
    return out;
}

}  // namespace pellomar::tokenizers
