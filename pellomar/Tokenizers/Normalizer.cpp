/*
 * Builds text rewriters from configuration objects and runs them over UTF-8 text. The factory
 * picks a class by the "type" string, and a sequence calls the factory again for its elements, so
 * chains can nest. Sequence, prepend and replace derive a growth limit from their own input when
 * called through normalize, but obey the caller's limit in normalizeWithin; that is how a chain
 * shares one ceiling. The remaining classes are measured after they have run. Settings are read
 * once at construction, and normalising leaves them untouched.
 */
#include "pellomar/Tokenizers/Normalizer.hpp"

#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <array>

namespace pellomar::tokenizers {

namespace {

// Entries must stand in the order of the NormalizerType enumerators, because both conversions
// below go by index. The final empty string is the slot of Unknown.
constexpr std::array<std::string_view, 14> normalizerTypeNames = {
    "Sequence", "Prepend", "Replace", "Lowercase", "NFD", "NFC", "NFKD", "NFKC", "Bert", "BertNormalizer",
    "Precompiled", "StripAccents", "Strip", ""};

}  // namespace

std::string_view toRaw(NormalizerType type) {
    return normalizerTypeNames[static_cast<std::size_t>(type)];
}

NormalizerType normalizerTypeFromRaw(std::string_view raw) {
    for (std::size_t k = 0; k + 1 < normalizerTypeNames.size(); ++k) {
        if (normalizerTypeNames[k] == raw) {
            return static_cast<NormalizerType>(k);
        }
    }
    return NormalizerType::Unknown;
}

// A missing `content` or pattern yields nothing, whereas an expression that does not compile
// throws. "String" is looked at first and wins when both keys are present.
std::optional<StringReplacePattern> StringReplacePattern::from(const Config& config) {
    const auto replacement = config["content"].string();
    if (!replacement) {
        return std::nullopt;
    }
    const Config& pattern = config["pattern"];
    if (const auto literal = pattern["String"].string()) {
        return StringReplacePattern(Literal{*literal, *replacement});
    }
    if (const auto expression = pattern["Regex"].string()) {
        auto regex = Regex::tryCompile(*expression);
        if (!regex) {
            throw PellomarCoreError::invalidConfiguration("Cannot build regexp from " + *expression);
        }
        return StringReplacePattern(RegExp{std::move(*regex), *replacement});
    }
    return std::nullopt;
}

std::string StringReplacePattern::replace(std::string_view text, std::size_t maxBytes) const {
    if (const auto* literal = std::get_if<Literal>(&kind_)) {
        // Only a replacement longer than its pattern can make the text grow, so other literals
        // skip the count. An empty pattern must stay out of the loop: find would return the same
        // position forever.
        if (literal->replacement.size() > literal->pattern.size() && !literal->pattern.empty()) {
            std::size_t found = 0;
            // Stepping by the pattern's length counts matches that do not overlap: "aa" is found
            // twice in "aaaaa".
            for (std::size_t at = text.find(literal->pattern); at != std::string_view::npos;
                 at = text.find(literal->pattern, at + literal->pattern.size())) {
                ++found;
            }
            const std::size_t grown = found * (literal->replacement.size() - literal->pattern.size());
            // Testing `grown` first keeps the subtraction from wrapping below zero. Replacing "a"
            // by "bb" in "aaa" gives grown = 3: a maxBytes of 6 passes (3 > 3 is false), while 5
            // throws (3 > 2), before any output is built.
            if (grown > maxBytes || text.size() > maxBytes - grown) {
                throw TokenizerError(TokenizerError::TooLong{"replacing \"" + literal->pattern + "\" makes more than " +
                                                             std::to_string(maxBytes) + " bytes"});
            }
        }
        return unicode::replacingOccurrences(text, literal->pattern, literal->replacement);
    }
    const auto& regexp = std::get<RegExp>(kind_);
    // The engine is handed maxBytes itself, since the size of an expanded template is not known
    // beforehand; boundedSearch turns an exhausted budget into a TokenizerError.
    return boundedSearch([&] { return regexp.regexp.replacingMatches(text, regexp.replacement, maxBytes); });
}

std::string StringReplacePattern::replace(std::string_view text) const {
    return replace(text, GrowthLimit::forInput(text.size()).maximum());
}

// A null result means "nothing to do" and is no error, so callers must test for it. A type string
// that is not recognised leaves the switch and reaches the throw at the end.
std::unique_ptr<Normalizer> NormalizerFactory::fromConfig(const Config& config) {
    const auto type = config["type"].string();
    if (!type) {
        return nullptr;
    }
    switch (normalizerTypeFromRaw(*type)) {
        case NormalizerType::Sequence: return std::make_unique<NormalizerSequence>(config);
        case NormalizerType::Prepend: return std::make_unique<PrependNormalizer>(config);
        case NormalizerType::Replace: return std::make_unique<ReplaceNormalizer>(config);
        case NormalizerType::Lowercase: return std::make_unique<LowercaseNormalizer>(config);
        case NormalizerType::NFD: return std::make_unique<NFDNormalizer>(config);
        case NormalizerType::NFC: return std::make_unique<NFCNormalizer>(config);
        case NormalizerType::NFKD: return std::make_unique<NFKDNormalizer>(config);
        case NormalizerType::NFKC: return std::make_unique<NFKCNormalizer>(config);
        case NormalizerType::Bert:
        case NormalizerType::BertNormalizer: return std::make_unique<BertNormalizer>(config);
        case NormalizerType::Precompiled: return std::make_unique<PrecompiledNormalizer>(config);
        case NormalizerType::StripAccents: return std::make_unique<StripAccentsNormalizer>(config);
        case NormalizerType::Strip: return std::make_unique<StripNormalizer>(config);
        case NormalizerType::Unknown: break;
    }
    throw PellomarCoreError::invalidConfiguration("Unsupported Normalizer type: " + *type);
}

NormalizerSequence::NormalizerSequence(const Config& config) {
    // A missing or non-array list is an error, but an empty array is accepted and gives a sequence
    // that returns its text unchanged.
    const auto* list = config["normalizers"].arrayValue();
    if (list == nullptr) {
        throw PellomarCoreError::invalidConfiguration("No normalizers in Sequence");
    }
    for (const Config& element : *list) {
        // Elements without a type are dropped here, which keeps null pointers out of normalizers_;
        // normalizeWithin dereferences the members without a test.
        if (auto normalizer = NormalizerFactory::fromConfig(element)) {
            normalizers_.push_back(std::move(normalizer));
        }
    }
}

// Default for members that do not watch the limit themselves: the output is built in full and then
// measured, so the limit stops it from being passed on, not from being allocated.
std::string Normalizer::normalizeWithin(std::string_view text, const GrowthLimit& limit) const {
    std::string out = normalize(text);
    limit.check(out.size());
    return out;
}

std::string NormalizerSequence::normalize(std::string_view text) const {
    return normalizeWithin(text, GrowthLimit::forInput(text.size()));
}

std::string NormalizerSequence::normalizeWithin(std::string_view text, const GrowthLimit& limit) const {
    // One limit for the whole chain, so members cannot compound their growth.
    std::string current(text);
    for (const auto& normalizer : normalizers_) {
        // The virtual call hands a nested sequence this same limit instead of letting it compute a
        // larger one from text that has already grown. For 10 bytes of input, each member is held
        // to 4096 + 160 = 4256.
        current = normalizer->normalizeWithin(current, limit);
    }
    return current;
}

PrependNormalizer::PrependNormalizer(const Config& config) : prepend_(config["prepend"].string().value_or("")) {}

std::string PrependNormalizer::normalize(std::string_view text) const {
    return normalizeWithin(text, GrowthLimit::forInput(text.size()));
}

std::string PrependNormalizer::normalizeWithin(std::string_view text, const GrowthLimit& limit) const {
    // Checked ahead of the concatenation, so an oversized result is never allocated. Empty text
    // still receives the prefix.
    limit.check(prepend_.size() + text.size());
    return prepend_ + std::string(text);
}

ReplaceNormalizer::ReplaceNormalizer(const Config& config) : pattern_(StringReplacePattern::from(config)) {}

std::string ReplaceNormalizer::normalize(std::string_view text) const {
    return normalizeWithin(text, GrowthLimit::forInput(text.size()));
}

std::string ReplaceNormalizer::normalizeWithin(std::string_view text, const GrowthLimit& limit) const {
    // Without a usable rule in the configuration, pattern_ is empty and the text passes through as
    // a plain copy.
    return pattern_ ? pattern_->replace(text, limit.maximum()) : std::string(text);
}

std::string LowercaseNormalizer::normalize(std::string_view text) const {
    return unicode::lowercased(text);
}

std::string NFDNormalizer::normalize(std::string_view text) const {
    return unicode::normalized(text, unicode::NormalizationForm::nfd);
}

// Has to test for the same form that normalize produces, or callers would skip a rewrite that was
// needed. The NFC, NFKD and NFKC classes keep the same pairing.
bool NFDNormalizer::leavesUnchanged(std::string_view text) const {
    return unicode::isNormalized(text, unicode::NormalizationForm::nfd);
}

std::string NFCNormalizer::normalize(std::string_view text) const {
    return unicode::normalized(text, unicode::NormalizationForm::nfc);
}

bool NFCNormalizer::leavesUnchanged(std::string_view text) const {
    return unicode::isNormalized(text, unicode::NormalizationForm::nfc);
}

std::string NFKDNormalizer::normalize(std::string_view text) const {
    return unicode::normalized(text, unicode::NormalizationForm::nfkd);
}

bool NFKDNormalizer::leavesUnchanged(std::string_view text) const {
    return unicode::isNormalized(text, unicode::NormalizationForm::nfkd);
}

std::string NFKCNormalizer::normalize(std::string_view text) const {
    return unicode::normalized(text, unicode::NormalizationForm::nfkc);
}

bool NFKCNormalizer::leavesUnchanged(std::string_view text) const {
    return unicode::isNormalized(text, unicode::NormalizationForm::nfkc);
}

std::string StripAccentsNormalizer::normalize(std::string_view text) const {
    return unicode::normalized(text, unicode::NormalizationForm::nfkc);
}

BertNormalizer::BertNormalizer(const Config& config)
    : shouldCleanText_(config["cleanText"].boolean().value_or(true)),
      shouldHandleChineseChars_(config["handleChineseChars"].boolean().value_or(true)),
      shouldLowercase_(config["lowercase"].boolean().value_or(true)) {
    // Set in the body because shouldStripAccents_ is declared before shouldLowercase_ and would be
    // initialised before it. The fallback means that "lowercase": false alone turns off accent
    // stripping too.
    shouldStripAccents_ = config["stripAccents"].boolean().value_or(shouldLowercase_);
}

// Each enabled step works on the output of the one before. With the defaults, "É" is decomposed
// and loses its accent, then the remaining "E" becomes "e".
std::string BertNormalizer::normalize(std::string_view text) const {
    std::string out(text);
    if (shouldCleanText_) {
        out = cleanText(out);
    }
    if (shouldHandleChineseChars_) {
        out = handleChineseChars(out);
    }
    if (shouldStripAccents_) {
        out = stripAccents(out);
    }
    if (shouldLowercase_) {
        out = unicode::lowercased(out);
    }
    return out;
}

std::string BertNormalizer::cleanText(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    // The first scalar decides for the whole grapheme cluster, so combining marks are kept or
    // dropped with their base.
    for (std::string_view character : unicode::graphemes(text)) {
        const char32_t first = unicode::firstScalar(character);
        // Must come before the control test: tab and line ends are control characters as well, and
        // dropping them would join the words on either side.
        if (first == U'\t' || first == U'\n' || first == U'\r') {
            out.push_back(' ');
        } else if (first == 0 || first == 0xFFFD || unicode::isControlLike(first)) {
            // Control, format, private-use and unassigned characters carry no
            // text for the model: they are dropped.
        } else {
            out.append(character);
        }
    }
    return out;
}

std::string BertNormalizer::handleChineseChars(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (std::string_view character : unicode::graphemes(text)) {
        if (unicode::isCjkIdeograph(unicode::firstScalar(character))) {
            // Padding on both sides makes every ideograph a word of its own; two neighbours end up
            // with two spaces between them.
            out.push_back(' ');
            out.append(character);
            out.push_back(' ');
        } else {
            out.append(character);
        }
    }
    return out;
}

std::string BertNormalizer::stripAccents(std::string_view text) const {
    // Decomposition separates a letter from its accent, for example "é" into "e" and U+0301, so
    // that the loop can drop the mark alone. Marks outside U+0300 to U+036F stay, and the result
    // is not composed again.
    const std::string decomposed = unicode::normalized(text, unicode::NormalizationForm::nfd);
    std::string out;
    out.reserve(decomposed.size());
    std::size_t i = 0;
    while (i < decomposed.size()) {
        const std::size_t start = i;
        const char32_t c = unicode::nextScalar(decomposed, i);
        if (c >= 0x300 && c <= 0x36F) {
            continue;
        }
        // nextScalar has moved i past the scalar, so start to i spans exactly its bytes.
        out.append(decomposed, start, i - start);
    }
    return out;
}

std::string PrecompiledNormalizer::normalize(std::string_view text) const {
    std::string mapped;
    mapped.reserve(text.size());
    bool sawFullwidthTilde = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = unicode::nextScalar(text, i);
        // Tab, line feed, form feed and carriage return are left out of these ranges because they
        // become spaces below.
        const bool removed = (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F ||
                             c == 0x8F || c == 0x9F;
        if (removed) {
            continue;
        }
        // The zero-width characters U+200B to U+200F turn into visible spaces here. An ill-formed
        // byte sequence, which nextScalar reads as U+FFFD, ends up as a space too.
        const bool space = c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x1680 ||
                           (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x2581 ||
                           c == 0xFEFF || c == 0xFFFD;
        if (space) {
            mapped.push_back(' ');
            continue;
        }
        if (c == 0xFF5E) {
            sawFullwidthTilde = true;
        }
        mapped.append(text, start, i - start);
    }
    if (!sawFullwidthTilde) {
        return unicode::normalized(mapped, unicode::NormalizationForm::nfkc);
    }
    // Keep the fullwidth tilde instead of letting form KC turn it into "~".
    static const std::string tilde = unicode::utf8(0xFF5E);
    std::string out;
    bool first = true;
    // Each piece is normalised apart from the tilde, which is then put back between pieces: "a～b"
    // is split into "a" and "b" and joined again with U+FF5E.
    for (const auto& piece : split(mapped, LiteralPattern{tilde}, false)) {
        if (!first) {
            out += tilde;
        }
        first = false;
        out += unicode::normalized(piece, unicode::NormalizationForm::nfkc);
    }
    return out;
}

StripNormalizer::StripNormalizer(const Config& config)
    : leftStrip_(config["stripLeft"].boolean().value_or(true)), rightStrip_(config["stripRight"].boolean().value_or(true)) {}

std::string StripNormalizer::normalize(std::string_view text) const {
    const auto bounds = unicode::graphemeBoundaries(text);
    std::size_t first = 0;
    // Boundaries number one more than clusters, so bounds must hold at least one entry or this
    // would wrap. For " a " they are 0, 1, 2, 3: first moves to 1, last to 2, and one byte from
    // offset 1 is returned.
    std::size_t last = bounds.size() - 1;  // clusters [first, last)
    const auto isSpace = [&](std::size_t k) { return unicode::isWhiteSpace(unicode::firstScalar(text.substr(bounds[k]))); };
    if (leftStrip_) {
        while (first < last && isSpace(first)) {
            ++first;
        }
    }
    if (rightStrip_) {
        // Stopping at first matters for text that is all white space: the left loop may have
        // consumed everything, and the result is then empty.
        while (last > first && isSpace(last - 1)) {
            --last;
        }
    }
    return std::string(text.substr(bounds[first], bounds[last] - bounds[first]));
}

}  // namespace pellomar::tokenizers
