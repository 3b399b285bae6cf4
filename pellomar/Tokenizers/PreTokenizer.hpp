#pragma once

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/GrowthLimit.hpp"
#include "pellomar/Tokenizers/PatternScanner.hpp"
#include "pellomar/Utilities/Regex.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Pre-tokenisers cut one section of normalised text into pieces before the
// model sees them. Building throws PellomarCoreError (invalidConfiguration)
// for a configuration that cannot be used; pre-tokenising throws
// TokenizerError (tooLong) only for pieces that would grow past their
// GrowthLimit or regular expressions that run out of their budget.
namespace pellomar::tokenizers {

using hub::Config;

enum class PreTokenizerOption { firstSection };

// A set of PreTokenizerOption values.
class PreTokenizerOptions {
public:
    PreTokenizerOptions() = default;
    PreTokenizerOptions(std::initializer_list<PreTokenizerOption> options) {
        for (auto o : options) {
            insert(o);
        }
    }
    void insert(PreTokenizerOption o) { bits_ |= bit(o); }
    bool contains(PreTokenizerOption o) const { return (bits_ & bit(o)) != 0; }
    bool empty() const { return bits_ == 0; }
    bool operator==(const PreTokenizerOptions&) const = default;

private:
    static unsigned bit(PreTokenizerOption o) { return 1u << static_cast<unsigned>(o); }
    unsigned bits_ = 0;
};
std::string_view toRaw(PreTokenizerOption option);

enum class PreTokenizerType {
    Sequence, ByteLevel, Punctuation, Digits, Split, Whitespace, WhitespaceSplit, Metaspace, BertPreTokenizer, Unknown
};
std::string_view toRaw(PreTokenizerType type);
PreTokenizerType preTokenizerTypeFromRaw(std::string_view raw);

// A split pattern as the configuration gives it.
struct StringSplitPattern {
    struct RegExp { std::string regexp; };
    struct Literal { std::string pattern; };
    std::variant<RegExp, Literal> kind;

    // "String" gives a literal, else "Regex" a regular expression, else nothing.
    static std::optional<StringSplitPattern> from(const Config& config);
};

class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    virtual std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const = 0;
    // Each text pre-tokenised in order, the results concatenated.
    virtual std::vector<std::string> preTokenize(const std::vector<std::string>& texts,
                                                 PreTokenizerOptions options) const;
    std::vector<std::string> operator()(std::string_view text, PreTokenizerOptions options = {}) const {
        return preTokenize(text, options);
    }
    std::vector<std::string> operator()(const std::vector<std::string>& texts, PreTokenizerOptions options = {}) const {
        return preTokenize(texts, options);
    }
    // Hands the pieces to `sink` one by one, in order: the pieces of
    // preTokenize, without keeping them all.
    virtual void forEachPiece(std::string_view text, PreTokenizerOptions options,
                              const std::function<void(std::string_view)>& sink) const;
    // Pre-tokenises within `limit` (the bytes of all pieces together), which
    // a sequence hands on to its members.
    virtual std::vector<std::string> preTokenizeWithin(std::string_view text, PreTokenizerOptions options,
                                                       const GrowthLimit& limit) const;
    // The pieces of preTokenizeWithin handed to `sink` one by one; throws
    // once the pieces handed over pass the limit.
    virtual void forEachPieceWithin(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit,
                                    const std::function<void(std::string_view)>& sink) const;
};

struct PreTokenizerFactory {
    // No pre-tokeniser for a configuration without a string "type"; throws
    // "Unsupported PreTokenizer type: …" for an unknown one.
    static std::unique_ptr<PreTokenizer> fromConfig(const Config& config);
};

class PreTokenizerSequence final : public PreTokenizer {
public:
    explicit PreTokenizerSequence(const Config& config);
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    std::vector<std::string> preTokenizeWithin(std::string_view text, PreTokenizerOptions options,
                                               const GrowthLimit& limit) const override;
    // Each piece goes through the whole chain before the next is cut, so
    // no member's pieces are ever all kept.
    void forEachPiece(std::string_view text, PreTokenizerOptions options,
                      const std::function<void(std::string_view)>& sink) const override;
    void forEachPieceWithin(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit,
                            const std::function<void(std::string_view)>& sink) const override;

private:
    std::vector<std::unique_ptr<PreTokenizer>> preTokenizers_;
};

class ByteLevelPreTokenizer final : public PreTokenizer {
public:
    // The fixed split pattern (74 characters).
    static constexpr std::string_view RE =
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

    explicit ByteLevelPreTokenizer(const Config& config);
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    void forEachPiece(std::string_view text, PreTokenizerOptions options,
                      const std::function<void(std::string_view)>& sink) const override;
    void forEachPieceWithin(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit,
                            const std::function<void(std::string_view)>& sink) const override;

    // What a search for RE finds in `text`, found without the regular
    // expression engine (the same ranges, in linear time).
    static std::vector<TextRange> matches(std::string_view text);

    bool addPrefixSpace() const { return addPrefixSpace_; }
    bool trimOffsets() const { return trimOffsets_; }
    bool useRegex() const { return useRegex_; }

private:
    bool addPrefixSpace_ = false;
    bool trimOffsets_ = true;
    bool useRegex_ = true;
};

// Pre-tokenisers whose pieces are the matches of one pattern; text between
// matches is dropped.
class MatchPreTokenizer : public PreTokenizer {
public:
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    const std::string& re() const { return regex_.pattern(); }

protected:
    explicit MatchPreTokenizer(std::string_view pattern) : regex_(pattern) {}

private:
    Regex regex_;
};

class PunctuationPreTokenizer final : public MatchPreTokenizer {
public:
    explicit PunctuationPreTokenizer(const Config& = Config());
};

class DigitsPreTokenizer final : public MatchPreTokenizer {
public:
    explicit DigitsPreTokenizer(const Config& config);
};

class WhitespacePreTokenizer final : public MatchPreTokenizer {
public:
    explicit WhitespacePreTokenizer(const Config& = Config());
};

class BertPreTokenizer final : public MatchPreTokenizer {
public:
    explicit BertPreTokenizer(const Config& = Config());
};

class SplitPreTokenizer final : public PreTokenizer {
public:
    explicit SplitPreTokenizer(const Config& config);
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    void forEachPiece(std::string_view text, PreTokenizerOptions options,
                      const std::function<void(std::string_view)>& sink) const override;
    void forEachPieceWithin(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit,
                            const std::function<void(std::string_view)>& sink) const override;

    // Whether the pattern is scanned by hand (PatternScanner) rather than by
    // the regular expression engine.
    bool scansByHand() const { return scanner_.has_value(); }

private:
    std::optional<StringSplitPattern> pattern_;
    // The compiled form of a "Regex" pattern; a pattern that does not compile
    // matches nothing.
    std::optional<Regex> regex_;
    std::optional<PatternScanner> scanner_;
    bool invert_ = false;
};

class MetaspacePreTokenizer final : public PreTokenizer {
public:
    enum class PrependScheme { first, never, always };

    explicit MetaspacePreTokenizer(const Config& config);
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    std::vector<std::string> preTokenizeWithin(std::string_view text, PreTokenizerOptions options,
                                               const GrowthLimit& limit) const override;
    void forEachPiece(std::string_view text, PreTokenizerOptions options,
                      const std::function<void(std::string_view)>& sink) const override;
    void forEachPieceWithin(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit,
                            const std::function<void(std::string_view)>& sink) const override;

private:
    // The text with its spaces replaced and the prefix added; throws when
    // that would pass `limit`.
    std::string marked(std::string_view text, PreTokenizerOptions options, const GrowthLimit& limit) const;

    bool addPrefixSpace_ = false;
    std::string replacement_;
    std::string stringReplacement_;
    PrependScheme prependScheme_ = PrependScheme::always;
    std::optional<Regex> replacementRegex_;  // the mark read as a pattern
};

}  // namespace pellomar::tokenizers
