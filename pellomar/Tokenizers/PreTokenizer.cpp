/*
 * Cuts text into the pieces a tokenizer model works on, with the cutter chosen by configuration.
 * Each class can return its pieces as a vector or hand them one by one to a sink, and the base
 * class derives the sink forms from the vector forms. Classes that can stream override the sink
 * forms and, in part, build their vectors from them. The `Within` variants carry a limit on the
 * bytes made, which a sequence shares out among its members. A view given to a sink is good only
 * until the sink returns, so a sink that keeps a piece must copy it.
 */
#include "pellomar/Tokenizers/PreTokenizer.hpp"

#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include <algorithm>
#include <array>

namespace pellomar::tokenizers {

namespace {

// Indexed by the enum's value, so the order must follow PreTokenizerType. The last entry is only
// for toRaw; the lookup by name stops before it.
constexpr std::array<std::string_view, 10> preTokenizerTypeNames = {
    "Sequence", "ByteLevel", "Punctuation", "Digits", "Split", "Whitespace", "WhitespaceSplit", "Metaspace",
    "BertPreTokenizer", ""};

// Runs of punctuation and runs of everything else, so no character is lost: `Hi, you!!` gives
// `Hi`, `,`, ` you` and `!!`. The ASCII ranges add symbols such as `$` and `+`, which \p{P} does
// not cover.
constexpr std::string_view punctuationPattern =
    R"([^\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+)";
// Here white space belongs to neither alternative and drops out, and each punctuation mark stands
// alone: `Hi, you!!` gives `Hi`, `,`, `you`, `!` and `!`.
constexpr std::string_view bertPattern =
    R"([^\s\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E]+|[\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E])";

// The byte-level pattern is one the scanner reads: the same ranges as the
// engine, in linear time.
const PatternScanner& byteLevelScanner() {
    // Built on first use and then shared by every caller. The optional is dereferenced unchecked,
    // so RE must stay within the family of patterns that recognise accepts.
    static const PatternScanner scanner = *PatternScanner::recognise(ByteLevelPreTokenizer::RE);
    return scanner;
}

// Copies the matched ranges only; text between two ranges is not in the result.
std::vector<std::string> texts(std::string_view text, const std::vector<TextRange>& found) {
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& r : found) {
        out.emplace_back(text.substr(r.begin, r.length()));
    }
    return out;
}

}  // namespace

std::string_view toRaw(PreTokenizerOption option) {
    switch (option) {
        case PreTokenizerOption::firstSection: return "firstSection";
    }
    return "";
}

std::string_view toRaw(PreTokenizerType type) {
    return preTokenizerTypeNames[static_cast<std::size_t>(type)];
}

PreTokenizerType preTokenizerTypeFromRaw(std::string_view raw) {
    // Leaves out the last entry, so that Unknown is reached only by falling through the loop.
    for (std::size_t k = 0; k + 1 < preTokenizerTypeNames.size(); ++k) {
        if (preTokenizerTypeNames[k] == raw) {
            return static_cast<PreTokenizerType>(k);
        }
    }
    return PreTokenizerType::Unknown;
}

// A literal `String` wins over a `Regex` when both are present. With neither, the result is empty
// and SplitPreTokenizer leaves the text whole.
std::optional<StringSplitPattern> StringSplitPattern::from(const Config& config) {
    const Config& pattern = config["pattern"];
    if (auto literal = pattern["String"].string()) {
        return StringSplitPattern{Literal{std::move(*literal)}};
    }
    if (auto expression = pattern["Regex"].string()) {
        return StringSplitPattern{RegExp{std::move(*expression)}};
    }
    return std::nullopt;
}

// Joins the pieces of all texts into one flat list, without marking where one text ends. Each text
// gets the same options, so firstSection, if set, holds for all of them and not just the first.
std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts,
                                                   PreTokenizerOptions options) const {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        auto pieces = preTokenize(std::string_view(text), options);
        out.insert(out.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }
    return out;
}

// The fallback for classes that do not stream: every piece exists before the first one reaches the
// sink. A class that overrides preTokenize by way of forEachPiece must override this too, or the
// two would call each other without end.
void PreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions options,
                                const std::function<void(std::string_view)>& sink) const {
    for (const auto& piece : preTokenize(text, options)) {
        sink(piece);
    }
}

// Checks pieces that are already built. A class that can swell its text greatly should override
// this and check beforehand, as MetaspacePreTokenizer does.
std::vector<std::string> PreTokenizer::preTokenizeWithin(std::string_view text, PreTokenizerOptions options,
                                                         const GrowthLimit& limit) const {
    auto pieces = preTokenize(text, options);
    limit.check(pieces);
    return pieces;
}

void PreTokenizer::forEachPieceWithin(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit,
                                      const std::function<void(std::string_view)>& sink) const {
    for (const auto& piece : preTokenizeWithin(text, options, limit)) {
        sink(piece);
    }
}

// Without a string type there is no pre-tokenizer and the result is null; an unknown type throws.
// Both white-space types lead to the same class.
std::unique_ptr<PreTokenizer> PreTokenizerFactory::fromConfig(const Config& config) {
    const auto type = config["type"].string();
    if (!type) {
        return nullptr;
    }
    switch (preTokenizerTypeFromRaw(*type)) {
        case PreTokenizerType::Sequence: return std::make_unique<PreTokenizerSequence>(config);
        case PreTokenizerType::ByteLevel: return std::make_unique<ByteLevelPreTokenizer>(config);
        case PreTokenizerType::Punctuation: return std::make_unique<PunctuationPreTokenizer>(config);
        case PreTokenizerType::Digits: return std::make_unique<DigitsPreTokenizer>(config);
        case PreTokenizerType::Split: return std::make_unique<SplitPreTokenizer>(config);
        case PreTokenizerType::Whitespace:
        case PreTokenizerType::WhitespaceSplit: return std::make_unique<WhitespacePreTokenizer>(config);
        case PreTokenizerType::Metaspace: return std::make_unique<MetaspacePreTokenizer>(config);
        case PreTokenizerType::BertPreTokenizer: return std::make_unique<BertPreTokenizer>(config);
        case PreTokenizerType::Unknown: break;
    }
    throw PellomarCoreError::invalidConfiguration("Unsupported PreTokenizer type: " + *type);
}

PreTokenizerSequence::PreTokenizerSequence(const Config& config) {
    const auto* list = config["pretokenizers"].arrayValue();
    if (list == nullptr) {
        throw PellomarCoreError::invalidConfiguration("No pretokenizers in Sequence");
    }
    for (const Config& element : *list) {
        // Elements without a type give null and are skipped, so the stored members can be called
        // without a check. An unknown type inside the list still throws.
        if (auto member = PreTokenizerFactory::fromConfig(element)) {
            preTokenizers_.push_back(std::move(member));
        }
    }
}

std::vector<std::string> PreTokenizerSequence::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    return preTokenizeWithin(text, options, GrowthLimit::forInput(text.size()));
}

// Runs the members one after another, each over all the pieces of the one before. Without members
// the text comes back as a single piece, even when it is empty.
std::vector<std::string> PreTokenizerSequence::preTokenizeWithin(std::string_view text, PreTokenizerOptions options,
                                                                 const GrowthLimit& limit) const {
    // One limit for the whole chain and all its pieces, so members cannot
    // compound their growth.
    std::vector<std::string> pieces{std::string(text)};
    for (const auto& member : preTokenizers_) {
        std::vector<std::string> next;
        // Starts again at zero for each member: the limit bounds the output of every stage by
        // itself, not the sum over the stages. If a member has made 2 bytes from the first piece,
        // it gets the limit less 2 for the second.
        std::size_t used = 0;
        for (const auto& piece : pieces) {
            auto parts = member->preTokenizeWithin(piece, options, limit.less(used));
            for (auto& part : parts) {
                used += part.size();
                next.push_back(std::move(part));
            }
        }
        pieces = std::move(next);
    }
    return pieces;
}

void PreTokenizerSequence::forEachPiece(std::string_view text, PreTokenizerOptions options,
                                        const std::function<void(std::string_view)>& sink) const {
    forEachPieceWithin(text, options, GrowthLimit::forInput(text.size()), sink);
}

// Sends each piece through the whole chain before the next one is cut, which gives the same pieces
// in the same order as preTokenizeWithin but without a vector between the stages.
void PreTokenizerSequence::forEachPieceWithin(std::string_view text, PreTokenizerOptions options,
                                              const GrowthLimit& limit,
                                              const std::function<void(std::string_view)>& sink) const {
    // The same limit as preTokenizeWithin: each member is held to what is
    // left once the pieces it has made so far are counted.
    const std::size_t count = preTokenizers_.size();
    if (count == 0) {
        sink(text);
        return;
    }
    // One count per member, kept across all the pieces that member is given. Both vectors get
    // their full size here because the lambdas refer to their elements and must not see them move.
    std::vector<std::size_t> used(count, 0);
    // stages[k] takes the pieces of member k and hands them to member k + 1.
    std::vector<std::function<void(std::string_view)>> stages(count);
    for (std::size_t k = count; k-- > 0;) {
        // `k` is captured by value since the loop goes on changing it; everything else is by
        // reference, which holds because the stages run only within this call.
        stages[k] = [&, k](std::string_view piece) {
            used[k] += piece.size();
            if (k + 1 == count) {
                sink(piece);
            } else {
                // The count for member k + 1 is read afresh at each call, so it includes what that
                // member made from earlier pieces.
                preTokenizers_[k + 1]->forEachPieceWithin(piece, options, limit.less(used[k + 1]), stages[k + 1]);
            }
        };
    }
    preTokenizers_[0]->forEachPieceWithin(text, options, limit, stages[0]);
}

// By default no space is put in front and the text is cut by the pattern.
ByteLevelPreTokenizer::ByteLevelPreTokenizer(const Config& config)
    : addPrefixSpace_(config["addPrefixSpace"].boolean().value_or(false)),
      trimOffsets_(config["trimOffsets"].boolean().value_or(true)),
      useRegex_(config["useRegex"].boolean().value_or(true)) {}

std::vector<std::string> ByteLevelPreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    std::vector<std::string> out;
    forEachPiece(text, options, [&](std::string_view piece) { out.emplace_back(piece); });
    return out;
}

void ByteLevelPreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions options,
                                         const std::function<void(std::string_view)>& sink) const {
    // Every byte becomes at most two and a piece at most one more: far
    // inside any limit, which is only counted here.
    forEachPieceWithin(text, options, GrowthLimit::forInput(text.size()), sink);
}

// Cuts first and encodes afterwards, because the pattern has to see the original text and not the
// encoded bytes. With useRegex_ off the whole text is one piece, and even empty text reaches the
// sink.
void ByteLevelPreTokenizer::forEachPieceWithin(std::string_view text, PreTokenizerOptions, const GrowthLimit& limit,
                                               const std::function<void(std::string_view)>& sink) const {
    const auto& encoder = byteEncoder();
    // One buffer serves all pieces and is overwritten by the next, so the view given to the sink
    // does not outlast the call.
    std::string encoded;
    std::size_t made = 0;
    const auto encodePiece = [&](std::string_view piece) {
        encoded.clear();
        // Applies to each piece, not only the first: any piece that does not begin with a space
        // gets one.
        if (addPrefixSpace_ && (piece.empty() || piece.front() != ' ')) {
            encoded += encoder[' '];
        }
        for (char ch : piece) {
            // The cast matters for bytes from 0x80 up, which would be negative indexes where char
            // is signed.
            encoded += encoder[static_cast<unsigned char>(ch)];
        }
        made += encoded.size();
        // The running total is checked before the sink sees the piece, so nothing beyond the limit
        // is handed on.
        limit.check(made);
        sink(encoded);
    };
    if (!useRegex_) {
        encodePiece(text);
        return;
    }
    const PatternScanner& scanner = byteLevelScanner();
    std::size_t at = 0;
    TextRange match;
    while (scanner.next(text, at, match)) {
        encodePiece(text.substr(match.begin, match.length()));
    }
}

// Returns ranges in the original text, before any encoding or added space.
std::vector<TextRange> ByteLevelPreTokenizer::matches(std::string_view text) {
    return byteLevelScanner().matches(text);
}

// Only matches become pieces, so each derived class decides by its pattern what is kept and what
// is dropped.
std::vector<std::string> MatchPreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions) const {
    return texts(text, boundedSearch([&] { return regex_.ranges(text); }));
}

PunctuationPreTokenizer::PunctuationPreTokenizer(const Config&) : MatchPreTokenizer(punctuationPattern) {}

DigitsPreTokenizer::DigitsPreTokenizer(const Config& config)
    : MatchPreTokenizer(config["individualDigits"].boolean().value_or(false) ? R"([^\d]+|\d)" : R"([^\d]+|\d+)") {}

// Keeps the runs between white space and drops the white space itself, so `a  b` gives `a` and
// `b`.
WhitespacePreTokenizer::WhitespacePreTokenizer(const Config&) : MatchPreTokenizer(R"(\S+)") {}

BertPreTokenizer::BertPreTokenizer(const Config&) : MatchPreTokenizer(bertPattern) {}

SplitPreTokenizer::SplitPreTokenizer(const Config& config)
    : pattern_(StringSplitPattern::from(config)), invert_(config["invert"].boolean().value_or(false)) {
    if (pattern_) {
        if (const auto* regexp = std::get_if<StringSplitPattern::RegExp>(&pattern_->kind)) {
            // The scanner is tried only for an expression that compiles, so a pattern the engine
            // rejects never cuts anything. When the scanner accepts it too, the scanner does the
            // work and regex_ is left as the fallback.
            regex_ = Regex::tryCompile(regexp->regexp);
            if (regex_) {
                scanner_ = PatternScanner::recognise(regexp->regexp);
            }
        }
    }
}

// Tries the scanner, then the engine, then the literal. The scanner branch relies on forEachPiece
// below testing the same scanner_; otherwise the two would call each other without end.
std::vector<std::string> SplitPreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    if (scanner_) {
        std::vector<std::string> out;
        forEachPiece(text, options, [&](std::string_view piece) { out.emplace_back(piece); });
        return out;
    }
    if (!pattern_) {
        return {std::string(text)};
    }
    if (std::holds_alternative<StringSplitPattern::RegExp>(pattern_->kind)) {
        if (!regex_) {
            // Not a valid expression: it is found nowhere.
            return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(text)};
        }
        // Expressions always pass true, which keeps the matches as pieces; invert_ acts on
        // literals only.
        return boundedSearch([&] { return split(text, *regex_, true); });
    }
    const auto& literal = std::get<StringSplitPattern::Literal>(pattern_->kind);
    return split(text, LiteralPattern{literal.pattern}, !invert_);
}

// Two strings are in play: stringReplacement_ is written in place of each space, while
// replacement_ is what the text is later cut at. They are the same unless `strRep` is given.
MetaspacePreTokenizer::MetaspacePreTokenizer(const Config& config)
    : addPrefixSpace_(config["addPrefixSpace"].boolean().value_or(false)),
      replacement_(config["replacement"].string().value_or(" ")) {
    stringReplacement_ = config["strRep"].string().value_or(replacement_);
    const auto scheme = config["prependScheme"].string();
    if (scheme == "first") {
        prependScheme_ = PrependScheme::first;
    } else if (scheme == "never") {
        prependScheme_ = PrependScheme::never;
    } else {
        // A missing or unknown scheme counts as `always`.
        prependScheme_ = PrependScheme::always;
    }
    replacementRegex_ = Regex::tryCompile(replacement_);
}

std::vector<std::string> MetaspacePreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    return preTokenizeWithin(text, options, GrowthLimit::forInput(text.size()));
}

// Replaces the spaces and puts a mark in front where the scheme asks for one. With a three-byte
// mark `▁` for both strings, `a b` becomes `▁a▁b`.
std::string MetaspacePreTokenizer::marked(std::string_view text, PreTokenizerOptions options,
                                          const GrowthLimit& limit) const {
    // Every space may become a long replacement: the size is known before
    // anything is built (the prefix counted in, whether it comes or not).
    const std::size_t spaces = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
    const std::size_t each = stringReplacement_.size();
    // Dividing keeps the product in the next check from overflowing.
    if (each > 0 && spaces > limit.maximum() / each) {
        limit.exceeded();
    }
    // For `a b c` and a three-byte mark this is 5 - 2 + 2 * 3 + 3 = 12 bytes.
    limit.check(text.size() - spaces + spaces * each + each);
    const std::string replaced = unicode::replacingOccurrences(text, " ", stringReplacement_);
    std::string prefixed;
    // Tests whether the text already starts with the mark, so ` a` becomes `▁a` and gets no second
    // one.
    if (addPrefixSpace_ && replaced.rfind(replacement_, 0) != 0) {
        const bool prepend = prependScheme_ == PrependScheme::always ||
                             (prependScheme_ == PrependScheme::first &&
                              options.contains(PreTokenizerOption::firstSection));
        if (prepend) {
            prefixed = stringReplacement_;
        }
    }
    prefixed += replaced;
    return prefixed;
}

// Cuts in front of each mark, so `▁a▁b` gives `▁a` and `▁b`. The replacement is read as an
// expression: one that does not compile leaves the marked text whole, and one that is plain text
// is split without the engine.
std::vector<std::string> MetaspacePreTokenizer::preTokenizeWithin(std::string_view text, PreTokenizerOptions options,
                                                                  const GrowthLimit& limit) const {
    const std::string prefixed = marked(text, options, limit);
    if (!replacementRegex_) {
        return prefixed.empty() ? std::vector<std::string>{} : std::vector<std::string>{prefixed};
    }
    if (isLiteralPattern(replacement_)) {
        return split(prefixed, LiteralPattern{replacement_}, SplitDelimiterBehavior::mergedWithNext);
    }
    return boundedSearch([&] { return split(prefixed, *replacementRegex_, SplitDelimiterBehavior::mergedWithNext); });
}

void MetaspacePreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions options,
                                         const std::function<void(std::string_view)>& sink) const {
    forEachPieceWithin(text, options, GrowthLimit::forInput(text.size()), sink);
}

void MetaspacePreTokenizer::forEachPieceWithin(std::string_view text, PreTokenizerOptions options,
                                               const GrowthLimit& limit,
                                               const std::function<void(std::string_view)>& sink) const {
    // Matches of a real expression cannot be found by a plain search, so these go through the
    // vector form. It marks the text itself, which is why this test comes before marked is called.
    if (replacementRegex_ && !isLiteralPattern(replacement_)) {
        PreTokenizer::forEachPieceWithin(text, options, limit, sink);
        return;
    }
    const std::string prefixed = marked(text, options, limit);
    const std::string_view view = prefixed;
    if (!replacementRegex_) {
        if (!view.empty()) {
            sink(view);
        }
        return;
    }
    // The pieces of split(prefixed, replacement, mergedWithNext), cut where
    // they lie: each mark after the first byte starts a piece.
    std::size_t start = 0;
    for (std::size_t found = view.find(replacement_); found != std::string_view::npos;
         found = view.find(replacement_, found + replacement_.size())) {
        // A mark at the very front would close an empty piece, so it is passed over and stays with
        // the first piece.
        if (found == 0 || found <= start) {
            continue;
        }
        sink(view.substr(start, found - start));
        // The mark opens the next piece. In `a▁b` it is found at byte 1, giving `a` and then `▁b`
        // from the tail; in `▁▁b` the first mark becomes a piece of its own.
        start = found;
    }
    if (start < view.size()) {
        sink(view.substr(start));
    }
}

// Views are cut from `text` without copying, and joined together they give the text again. If only
// `1` matches in `ab1cd`, the match is [2, 3): `ab` goes out, then `1`, and the tail after the
// loop is `cd`.
void SplitPreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions options,
                                     const std::function<void(std::string_view)>& sink) const {
    if (!scanner_) {
        PreTokenizer::forEachPiece(text, options, sink);
        return;
    }
    // The matches and the text between them, empty pieces left out, as
    // split(text, regex, true) cuts it.
    std::size_t at = 0;
    std::size_t start = 0;
    TextRange match;
    while (scanner_->next(text, at, match)) {
        if (match.begin > start) {
            sink(text.substr(start, match.begin - start));
        }
        sink(text.substr(match.begin, match.length()));
        start = match.end;
    }
    if (start < text.size()) {
        sink(text.substr(start));
    }
}

void SplitPreTokenizer::forEachPieceWithin(std::string_view text, PreTokenizerOptions options,
                                           const GrowthLimit& limit,
                                           const std::function<void(std::string_view)>& sink) const {
    if (!scanner_) {
        PreTokenizer::forEachPieceWithin(text, options, limit, sink);
        return;
    }
    // The pieces are cut from the text: together never longer than it.
    limit.check(text.size());
    forEachPiece(text, options, sink);
}

}  // namespace pellomar::tokenizers
