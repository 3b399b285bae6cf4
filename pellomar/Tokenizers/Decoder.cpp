/*
 * Rebuilds text from token strings with one decoder, or a chain of them, picked by the "type" in
 * the configuration. The factory maps that name to a class; a sequence builds its members through
 * the same factory and feeds the pieces of one member to the next. Settings are read at
 * construction and decoding is const, so nothing carries over between calls. Pieces need not match
 * tokens one to one: the byte decoders join runs of tokens, and fusing yields a single piece.
 * Growth is bounded through decodeWithin, whose limit a sequence or replacement derives from the
 * input's byte count when called through decode.
 */
#include "pellomar/Tokenizers/Decoder.hpp"

#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <array>

namespace pellomar::tokenizers {

namespace {

// Indexed by the numeric value of DecoderType, so the order here must follow the enumerators;
// inserting a type in only one of the two shifts the names after it.
constexpr std::array<std::string_view, 9> decoderTypeNames = {
    "Sequence", "WordPiece", "ByteLevel", "Replace", "ByteFallback", "Fuse", "Strip", "Metaspace", ""};

std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

// The value of a "<0xHH>" token: two characters read in base 16, a sign in
// front of a single digit allowed; only 0…255 makes a byte token.
std::optional<std::uint8_t> byteTokenValue(std::string_view token) {
    // The length test comes first and keeps the fixed positions read below in range.
    if (token.size() != 6 || token.substr(0, 3) != "<0x" || token[5] != '>') {
        return std::nullopt;
    }
    int value = 0;
    const char a = token[3];
    const char b = token[4];
    const auto low = hexDigit(b);
    if (!low) {
        return std::nullopt;
    }
    // A sign takes the place of the high digit: "<0x+5>" gives 5, while "<0x-5>" gives -5 and
    // fails the range test below. Without a sign, "<0x1F>" gives 1 * 16 + 15 = 31.
    if (a == '+' || a == '-') {
        value = a == '-' ? -*low : *low;
    } else if (const auto high = hexDigit(a)) {
        value = *high * 16 + *low;
    } else {
        return std::nullopt;
    }
    if (value < 0 || value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string_view toRaw(DecoderType type) {
    return decoderTypeNames[static_cast<std::size_t>(type)];
}

// The match is exact and case-sensitive. The last table entry belongs to Unknown and is left out
// of the search; a name not found ends there too, which makes the factory throw.
DecoderType decoderTypeFromRaw(std::string_view raw) {
    for (std::size_t k = 0; k + 1 < decoderTypeNames.size(); ++k) {
        if (decoderTypeNames[k] == raw) {
            return static_cast<DecoderType>(k);
        }
    }
    return DecoderType::Unknown;
}

namespace {

std::size_t bytesOf(const std::vector<std::string>& pieces) {
    std::size_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.size();
    }
    return total;
}

}  // namespace

// Default for decoders that don't track growth themselves: the pieces are built in full and
// measured afterwards. Sequence and replacement override it to apply the limit while they work.
std::vector<std::string> Decoder::decodeWithin(const std::vector<std::string>& tokens, const GrowthLimit& limit) const {
    auto pieces = decode(tokens);
    limit.check(pieces);
    return pieces;
}

std::unique_ptr<Decoder> DecoderFactory::fromConfig(const Config& config, const AddedTokenSet* addedTokens) {
    const auto type = config["type"].string();
    if (!type) {
        return nullptr;
    }
    switch (decoderTypeFromRaw(*type)) {
        case DecoderType::Sequence: return std::make_unique<DecoderSequence>(config);
        case DecoderType::WordPiece: return std::make_unique<WordPieceDecoder>(config);
        case DecoderType::ByteLevel: return std::make_unique<ByteLevelDecoder>(config, addedTokens);
        case DecoderType::Replace: return std::make_unique<ReplaceDecoder>(config);
        case DecoderType::ByteFallback: return std::make_unique<ByteFallbackDecoder>(config);
        case DecoderType::Fuse: return std::make_unique<FuseDecoder>(config);
        case DecoderType::Strip: return std::make_unique<StripDecoder>(config);
        case DecoderType::Metaspace: return std::make_unique<MetaspaceDecoder>(config);
        case DecoderType::Unknown: break;
    }
    // Reached only through the Unknown case, since the other cases return.
    throw PellomarCoreError::invalidConfiguration("Unsupported Decoder type: " + *type);
}

DecoderSequence::DecoderSequence(const Config& config) {
    const auto* list = config["decoders"].arrayValue();
    if (list == nullptr) {
        throw PellomarCoreError::invalidConfiguration("No decoders in Sequence");
    }
    // An element without a string "type" gives a null decoder and is skipped, so the chain holds
    // no null pointers; an unknown type still throws and fails the whole sequence.
    for (const Config& element : *list) {
        // Members get no added tokens: a byte-level member converts them too.
        if (auto decoder = DecoderFactory::fromConfig(element, nullptr)) {
            decoders_.push_back(std::move(decoder));
        }
    }
}

std::vector<std::string> DecoderSequence::decode(const std::vector<std::string>& tokens) const {
    return decodeWithin(tokens, GrowthLimit::forInput(bytesOf(tokens)));
}

std::vector<std::string> DecoderSequence::decodeWithin(const std::vector<std::string>& tokens,
                                                       const GrowthLimit& limit) const {
    // One limit for the whole chain, so members cannot compound their growth.
    std::vector<std::string> current = tokens;
    for (const auto& decoder : decoders_) {
        current = decoder->decodeWithin(current, limit);
    }
    return current;
}

// Group 1 holds the punctuation or contraction without the whitespace before it, so replacing a
// match with "$1" drops just that whitespace: "do n't" becomes "don't".
WordPieceDecoder::WordPieceDecoder(const Config& config) : re_(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))") {
    const auto prefix = config["prefix"].string();
    if (!prefix) {
        throw PellomarCoreError::invalidConfiguration("Missing `prefix` configuration for WordPieceDecoder.");
    }
    prefix_ = *prefix;
    cleanup_ = config["cleanup"].boolean().value_or(false);
}

// Sees one token at a time, so a pattern spread over several tokens is not found. The " do not"
// replacement runs on the result of the regular expression.
std::string WordPieceDecoder::cleanedUp(std::string text) const {
    if (!cleanup_) {
        return text;
    }
    return unicode::replacingOccurrences(boundedSearch([&] { return re_.replacingMatches(text, "$1"); }), " do not",
                                         " don't");
}

std::vector<std::string> WordPieceDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::string& token = tokens[k];
        // The first token is taken whole: no space goes in front, and a prefix it carries stays.
        if (k == 0) {
            out.push_back(cleanedUp(token));
        } else if (token.compare(0, prefix_.size(), prefix_) == 0) {
            // An empty prefix begins every token and removes nothing.
            out.push_back(cleanedUp(token.substr(prefix_.size())));
        } else {
            // The space is added before the cleanup so that the cleanup can take it away again:
            // with cleanup on, "," becomes " ," and then ",".
            out.push_back(cleanedUp(" " + token));
        }
    }
    return out;
}

// The set is copied, so the caller's set need not outlive the decoder.
ByteLevelDecoder::ByteLevelDecoder(const Config&, const AddedTokenSet* addedTokens) {
    if (addedTokens != nullptr) {
        addedTokens_ = *addedTokens;
    }
}

// Tokens between added tokens are joined before conversion, because the bytes of one character may
// be spread over several tokens; repairing each token alone would damage such a character. An
// empty run produces no piece.
std::vector<std::string> ByteLevelDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    std::string pending;
    const auto flush = [&] {
        if (pending.empty()) {
            return;
        }
        std::string bytes;
        bytes.reserve(pending.size());
        const auto bounds = unicode::graphemeBoundaries(pending);
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const std::string_view character = std::string_view(pending).substr(bounds[k], bounds[k + 1] - bounds[k]);
            std::size_t i = 0;
            const char32_t scalar = unicode::nextScalar(character, i);
            // Only a grapheme made of a single scalar can stand for a byte; if scalars remain
            // after the first, the whole grapheme keeps its own bytes.
            const auto byte = i == character.size() ? byteForScalar(scalar) : std::nullopt;
            if (byte) {
                bytes.push_back(static_cast<char>(*byte));
            } else {
                // Outside the byte alphabet: the character stands for its own UTF-8 bytes.
                bytes.append(character);
            }
        }
        out.push_back(unicode::repairUtf8(bytes));
        pending.clear();
    };
    for (const auto& token : tokens) {
        if (!addedTokens_.empty() && addedTokens_.count(token) != 0) {
            // The run collected so far must go out first to keep the pieces in token order.
            flush();
            out.push_back(token);
        } else {
            pending += token;
        }
    }
    flush();
    return out;
}

ReplaceDecoder::ReplaceDecoder(const Config& config) : pattern_(StringReplacePattern::from(config)) {}

std::vector<std::string> ReplaceDecoder::decode(const std::vector<std::string>& tokens) const {
    return decodeWithin(tokens, GrowthLimit::forInput(bytesOf(tokens)));
}

std::vector<std::string> ReplaceDecoder::decodeWithin(const std::vector<std::string>& tokens,
                                                      const GrowthLimit& limit) const {
    // Without a usable pattern the tokens pass through unchanged.
    if (!pattern_) {
        return tokens;
    }
    std::vector<std::string> out;
    out.reserve(tokens.size());
    // Bytes produced so far: under a limit of 100, after outputs of 30 and 20 bytes the next token
    // may yield at most 50.
    std::size_t used = 0;
    for (const auto& token : tokens) {
        // Each token gets what the ones before it left of the limit.
        out.push_back(pattern_->replace(token, limit.less(used).maximum()));
        used += out.back().size();
    }
    return out;
}

// Neighbouring byte tokens are collected and converted together, so "<0xC3>", "<0xA9>" become the
// one piece "é". An ordinary token ends the run, and bytes on either side of it are repaired
// separately.
std::vector<std::string> ByteFallbackDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    std::string pending;
    bool hasPending = false;
    for (const auto& token : tokens) {
        if (const auto byte = byteTokenValue(token)) {
            pending.push_back(static_cast<char>(*byte));
            hasPending = true;
            continue;
        }
        if (hasPending) {
            out.push_back(unicode::repairUtf8(pending));
            pending.clear();
            hasPending = false;
        }
        out.push_back(token);
    }
    if (hasPending) {
        out.push_back(unicode::repairUtf8(pending));
    }
    return out;
}

std::vector<std::string> FuseDecoder::decode(const std::vector<std::string>& tokens) const {
    std::string joined;
    for (const auto& token : tokens) {
        joined += token;
    }
    // The result has exactly one piece, an empty string when there are no tokens.
    return {joined};
}

StripDecoder::StripDecoder(const Config& config) {
    const auto content = config["content"].string();
    if (!content) {
        throw PellomarCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `content`.");
    }
    const auto start = config["start"].integer();
    if (!start) {
        throw PellomarCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `start`.");
    }
    const auto stop = config["stop"].integer();
    if (!stop) {
        throw PellomarCoreError::invalidConfiguration("Incorrect StripDecoder configuration: can't parse `stop`.");
    }
    content_ = *content;
    start_ = *start;
    stop_ = *stop;
}

std::vector<std::string> StripDecoder::decode(const std::vector<std::string>& tokens) const {
    // Caps large counts before narrowing to int; 4294967297 would otherwise typically wrap to 1.
    const auto clamp = [](std::int64_t n) { return static_cast<int>(std::min<std::int64_t>(n, 1 << 30)); };
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) {
        out.push_back(trimmingFromEnd(trimmingFromStart(token, " ", clamp(start_)), " ", clamp(stop_)));
    }
    return out;
}

MetaspaceDecoder::MetaspaceDecoder(const Config& config)
    : addPrefixSpace_(config["addPrefixSpace"].boolean().value_or(false)),
      replacement_(config["replacement"].string().value_or("_")) {}

std::vector<std::string> MetaspaceDecoder::decode(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) {
        out.push_back(unicode::replacingOccurrences(token, replacement_, " "));
    }
    // Only the first piece loses a space, and only one: with replacement "_", "_Hello", "_world"
    // become "Hello", " world". The emptiness tests must precede the calls to front().
    if (addPrefixSpace_ && !out.empty() && !out.front().empty() && out.front().front() == ' ') {
        out.front().erase(0, 1);
    }
    return out;
}

}  // namespace pellomar::tokenizers
