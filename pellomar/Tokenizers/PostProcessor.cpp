/*
 * Builds post-processors from configuration and runs them over token lists, or straight over ids
 * where no token text has to change. The factory picks a class by its `type` string, and the
 * constructors read their settings once, so a missing setting throws at build time. A call enters
 * by postProcess or, inside a sequence, by postProcessWithin, which carries one shared limit on
 * the number of tokens. The classes whose output can outgrow their input do their work in
 * postProcessWithin and let postProcess call it; the others do the reverse through the base class.
 */
#include "pellomar/Tokenizers/PostProcessor.hpp"

#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>
#include <array>

namespace pellomar::tokenizers {

namespace {

// Indexed by the enum's value, so the names must stay in the order of PostProcessorType.
constexpr std::array<std::string_view, 5> postProcessorTypeNames = {
    "TemplateProcessing", "ByteLevel", "RobertaProcessing", "BertProcessing", "Sequence"};

// The `second` of the result is the token text that the processors insert; the key is named in the
// error so that a reader of the message knows which entry to mend.
std::pair<std::uint64_t, std::string> requiredTokenPair(const Config& config, std::string_view key) {
    auto pair = config[key].token();
    if (!pair) {
        throw PellomarCoreError::invalidConfiguration("Missing `" + std::string(key) + "` processor configuration");
    }
    return std::move(*pair);
}

// `tokens` must not be `out` itself, since a vector cannot insert its own range.
void append(TokenList& out, const TokenList& tokens) {
    out.insert(out.end(), tokens.begin(), tokens.end());
}

}  // namespace

std::string_view toRaw(PostProcessorType type) {
    return postProcessorTypeNames[static_cast<std::size_t>(type)];
}

// The inverse of toRaw: the position found in the table is the enum's value. The match is exact,
// case included.
std::optional<PostProcessorType> postProcessorTypeFromRaw(std::string_view raw) {
    for (std::size_t k = 0; k < postProcessorTypeNames.size(); ++k) {
        if (postProcessorTypeNames[k] == raw) {
            return static_cast<PostProcessorType>(k);
        }
    }
    return std::nullopt;
}

// Counts only after building, which suits processors that add a handful of tokens. A class whose
// postProcess calls postProcessWithin must override this one as well, or the two would call each
// other without end.
TokenList PostProcessor::postProcessWithin(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                           bool addSpecialTokens, const GrowthLimit& limit) const {
    auto out = postProcess(tokens, tokensPair, addSpecialTokens);
    limit.check(out.size());
    return out;
}

// The default answer tells the caller to go by token strings instead. RobertaProcessing keeps it
// because trimming changes the text of tokens, and so does SequenceProcessing.
std::optional<std::vector<int>> PostProcessor::postProcessIds(std::vector<int>, bool, const IdOf&) const {
    return std::nullopt;
}

// A missing type gives a null pointer while an unknown type throws, so callers must handle both.
// The constructors chosen below may throw too.
std::unique_ptr<PostProcessor> PostProcessorFactory::fromConfig(const Config& config) {
    const auto type = config["type"].string();
    if (!type) {
        return nullptr;
    }
    const auto kind = postProcessorTypeFromRaw(*type);
    if (!kind) {
        throw PellomarCoreError::invalidConfiguration("Unsupported PostProcessor type: " + *type);
    }
    switch (*kind) {
        case PostProcessorType::TemplateProcessing: return std::make_unique<TemplateProcessing>(config);
        case PostProcessorType::ByteLevel: return std::make_unique<ByteLevelPostProcessor>(config);
        case PostProcessorType::RobertaProcessing: return std::make_unique<RobertaProcessing>(config);
        case PostProcessorType::BertProcessing: return std::make_unique<BertProcessing>(config);
        case PostProcessorType::Sequence: return std::make_unique<SequenceProcessing>(config);
    }
    return nullptr;
}

// Both templates are demanded up front, even if no pair is ever given, so that postProcess can
// choose either without checking.
TemplateProcessing::TemplateProcessing(const Config& config) {
    const auto* single = config["single"].arrayValue();
    if (single == nullptr) {
        throw PellomarCoreError::invalidConfiguration("Missing `single` processor configuration");
    }
    const auto* pair = config["pair"].arrayValue();
    if (pair == nullptr) {
        throw PellomarCoreError::invalidConfiguration("Missing `pair` processor configuration");
    }
    single_ = *single;
    pair_ = *pair;
}

// The allowance grows with both sequences together; an absent pair counts as zero.
TokenList TemplateProcessing::postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                          bool addSpecialTokens) const {
    return postProcessWithin(tokens, tokensPair, addSpecialTokens,
                             GrowthLimit::forInput(tokens.size() + (tokensPair ? tokensPair->size() : 0)));
}

// Works in two passes, first adding up the size and then building. For a template of special, A,
// special and 3 tokens the size is 5, or 3 when special tokens are off.
TokenList TemplateProcessing::postProcessWithin(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                                bool addSpecialTokens, const GrowthLimit& limit) const {
    const auto& items = tokensPair ? pair_ : single_;
    // A template may name a sequence many times: the size is known before
    // anything is built.
    std::size_t size = 0;
    // This pass must take the same branches as the building pass below, or the size checked would
    // not be the size made. An item that is neither a special token nor a known sequence adds
    // nothing.
    for (const Config& item : items) {
        std::size_t adds = 0;
        if (item["SpecialToken"]["id"].string()) {
            adds = addSpecialTokens ? 1 : 0;
        } else if (const auto sequence = item["Sequence"]["id"].string(); sequence == "A") {
            adds = tokens.size();
        } else if (sequence == "B" && tokensPair) {
            adds = tokensPair->size();
        }
        // Compares with the room left rather than adding first, so the sum cannot overflow. With a
        // maximum of 10 and a size of 8, an item adding 3 is over because 3 > 2.
        if (adds > limit.maximum() - std::min(size, limit.maximum())) {
            limit.exceeded();
        }
        size += adds;
    }
    TokenList out;
    out.reserve(size);
    for (const Config& item : items) {
        if (const auto special = item["SpecialToken"]["id"].string()) {
            if (addSpecialTokens) {
                out.push_back(*special);
            }
            continue;
        }
        const auto sequence = item["Sequence"]["id"].string();
        if (sequence == "A") {
            append(out, tokens);
        } else if (sequence == "B") {
            // A template naming B while no pair was given adds nothing.
            if (tokensPair) {
                append(out, *tokensPair);
            }
        }
    }
    return out;
}

// Follows the single template only, as there is no pair here. A special token without an id is
// left out rather than failing the call.
std::optional<std::vector<int>> TemplateProcessing::postProcessIds(std::vector<int> ids, bool addSpecialTokens,
                                                                   const IdOf& idOf) const {
    const auto limit = GrowthLimit::forInput(ids.size());
    std::vector<int> out;
    for (const Config& item : single_) {
        if (const auto special = item["SpecialToken"]["id"].string()) {
            if (addSpecialTokens) {
                if (const auto id = idOf(*special)) {
                    out.push_back(*id);
                }
            }
        } else if (item["Sequence"]["id"].string() == "A") {
            // Checked before each copy because a template may name A repeatedly; the special
            // tokens added in between are counted by the check after the loop.
            if (ids.size() > limit.maximum() - std::min(out.size(), limit.maximum())) {
                limit.exceeded();
            }
            out.insert(out.end(), ids.begin(), ids.end());
        }
    }
    limit.check(out.size());
    return out;
}

TokenList ByteLevelPostProcessor::postProcess(const TokenList& tokens, const std::optional<TokenList>&, bool) const {
    return tokens;
}

// postProcess leaves the tokens as they are, so the ids stand as they came.
std::optional<std::vector<int>> ByteLevelPostProcessor::postProcessIds(std::vector<int> ids, bool,
                                                                       const IdOf&) const {
    return ids;
}

// Both token entries are required; the two switches are on unless the configuration turns them
// off.
RobertaProcessing::RobertaProcessing(const Config& config)
    : sep_(requiredTokenPair(config, "sep")),
      cls_(requiredTokenPair(config, "cls")),
      trimOffset_(config["trimOffset"].boolean().value_or(true)),
      addPrefixSpace_(config["addPrefixSpace"].boolean().value_or(true)) {}

// Has two ways of trimming, chosen by addPrefixSpace_. The first counts in graphemes and keeps one
// white-space character per side, the second walks UTF-8 scalars from both ends and keeps no
// blanks there.
std::string RobertaProcessing::trimmed(const std::string& token) const {
    if (addPrefixSpace_) {
        // At most one white-space character stays on each side.
        const auto bounds = unicode::graphemeBoundaries(token);
        const std::size_t n = bounds.size() - 1;
        // A grapheme is judged by its first scalar alone, so a space carrying a combining mark
        // still counts as a space.
        const auto isSpace = [&](std::size_t k) {
            return unicode::isWhiteSpace(unicode::firstScalar(std::string_view(token).substr(bounds[k])));
        };
        std::size_t leading = 0;
        while (leading < n && isSpace(leading)) {
            ++leading;
        }
        std::size_t trailing = 0;
        while (trailing < n && isSpace(n - 1 - trailing)) {
            ++trailing;
        }
        // For two spaces, `a` and one space, n is 4, leading 2 and trailing 1: start is 1 and end
        // is 4, which keeps one space on each side.
        const std::size_t start = leading > 0 ? leading - 1 : 0;
        const std::size_t end = trailing > 0 ? n - trailing + 1 : n;
        // In a token of white space alone the two counts overlap: three spaces give start 2 and
        // end 1, and the length below would wrap around.
        if (start >= end) {
            return {};
        }
        return token.substr(bounds[start], bounds[end] - bounds[start]);
    }
    // Without the prefix space: space separators and tabs go, line breaks stay.
    std::size_t begin = 0;
    while (begin < token.size()) {
        // nextScalar moves the position it is given, so a copy is passed and `begin` advances only
        // once the scalar proves blank.
        std::size_t next = begin;
        if (!unicode::isBlank(unicode::nextScalar(token, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = token.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a three-byte
        // space is tested and removed whole. Stopping at `begin` keeps the scan out of the part
        // already cut.
        while (start > begin && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t probe = start;
        if (!unicode::isBlank(unicode::nextScalar(token, probe))) {
            break;
        }
        end = start;
    }
    return token.substr(begin, end - begin);
}

// Gives cls, A, sep and, for a pair that is not empty, sep, B, sep. The flag for special tokens
// has no effect here: they are placed either way. A token trimmed to nothing stays in the list as
// an empty string, so the count holds.
TokenList RobertaProcessing::postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                         bool) const {
    const auto trim = [&](const TokenList& list) {
        if (!trimOffset_) {
            return list;
        }
        TokenList out;
        out.reserve(list.size());
        for (const auto& token : list) {
            out.push_back(trimmed(token));
        }
        return out;
    };
    TokenList out;
    out.push_back(cls_.second);
    append(out, trim(tokens));
    out.push_back(sep_.second);
    if (tokensPair && !tokensPair->empty()) {
        out.push_back(sep_.second);
        append(out, trim(*tokensPair));
        out.push_back(sep_.second);
    }
    return out;
}

BertProcessing::BertProcessing(const Config& config)
    : sep_(requiredTokenPair(config, "sep")), cls_(requiredTokenPair(config, "cls")) {}

// Gives cls, A, sep, B, sep, with a single separator between the sequences where RobertaProcessing
// puts two. Without special tokens the sequences are simply joined.
TokenList BertProcessing::postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                      bool addSpecialTokens) const {
    TokenList out;
    if (!addSpecialTokens) {
        out = tokens;
        if (tokensPair) {
            append(out, *tokensPair);
        }
        return out;
    }
    out.push_back(cls_.second);
    append(out, tokens);
    out.push_back(sep_.second);
    if (tokensPair && !tokensPair->empty()) {
        append(out, *tokensPair);
        out.push_back(sep_.second);
    }
    return out;
}

// Mirrors postProcess for one sequence, hence room for two more ids. If idOf knows no id for cls
// or sep, that place is left out.
std::optional<std::vector<int>> BertProcessing::postProcessIds(std::vector<int> ids, bool addSpecialTokens,
                                                               const IdOf& idOf) const {
    if (!addSpecialTokens) {
        return ids;
    }
    std::vector<int> out;
    out.reserve(ids.size() + 2);
    if (const auto id = idOf(cls_.second)) {
        out.push_back(*id);
    }
    out.insert(out.end(), ids.begin(), ids.end());
    if (const auto id = idOf(sep_.second)) {
        out.push_back(*id);
    }
    return out;
}

SequenceProcessing::SequenceProcessing(const Config& config) {
    const auto* list = config["processors"].arrayValue();
    if (list == nullptr) {
        throw PellomarCoreError::invalidConfiguration("Missing `processors` configuration");
    }
    for (const Config& element : *list) {
        // Elements without a string type are skipped here because fromConfig would return null for
        // them, and the members are later called without a null check.
        if (element.dictionaryValue() == nullptr || !element["type"].string()) {
            continue;
        }
        processors_.push_back(PostProcessorFactory::fromConfig(element));
    }
}

TokenList SequenceProcessing::postProcess(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                          bool addSpecialTokens) const {
    return postProcessWithin(tokens, tokensPair, addSpecialTokens,
                             GrowthLimit::forInput(tokens.size() + (tokensPair ? tokensPair->size() : 0)));
}

// The first member receives the pair and is the one to join it. An empty chain returns the first
// sequence alone.
TokenList SequenceProcessing::postProcessWithin(const TokenList& tokens, const std::optional<TokenList>& tokensPair,
                                                bool addSpecialTokens, const GrowthLimit& limit) const {
    if (processors_.empty()) {
        return tokens;
    }
    // One limit for the whole chain, so members cannot compound their growth.
    TokenList current = processors_.front()->postProcessWithin(tokens, tokensPair, addSpecialTokens, limit);
    for (std::size_t k = 1; k < processors_.size(); ++k) {
        // The pair is already part of `current`, so handing it on again would add it twice; later
        // members therefore treat the joined list as a single sequence.
        current = processors_[k]->postProcessWithin(current, std::nullopt, addSpecialTokens, limit);
    }
    return current;
}

}  // namespace pellomar::tokenizers
