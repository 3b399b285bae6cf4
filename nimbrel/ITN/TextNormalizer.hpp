#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvanta::platform {
class NameTagger;
}

namespace nimbrel {

// The speech package's front to the text normalisation library: spoken to
// written form for recognised text, written to spoken form for synthesis,
// and the library's process-wide custom rules. Whenever the library gives no
// result the input comes back unchanged; nothing throws. Sentence-level
// spoken-to-written calls protect a few words ("period", "dash", "slash"…)
// that the library would turn into symbols when they are used as ordinary
// words (nouns, verbs, adjectives, adverbs, as the word tagger reads them).
// No mutable state: any thread may call.
class TextNormalizer {
public:
    // `tagger`: the word-class tagger for the protection; null: the
    // machine's own (NameTagger::shared(), built on first need).
    explicit TextNormalizer(const orvanta::platform::NameTagger* tagger = nullptr) : tagger_(tagger) {}
    static TextNormalizer& shared();

    bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    std::string normalize(const std::string& text) const;
    std::string normalizeSentence(const std::string& text) const;
    // `maxSpanTokens` 0: the library's default of 16.
    std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const;

    // A recognition result with its text normalised as a sentence: the same
    // result when the text does not change, else a copy with the new text and
    // no performance metrics.
    template <typename Result>
    Result normalize(const Result& result) const {
        auto normalised = normalizeSentence(result.text);
        if (normalised == result.text) return result;
        Result changed = result;
        changed.text = std::move(normalised);
        changed.performanceMetrics.reset();
        return changed;
    }

    std::string tnNormalize(const std::string& text) const;
    std::string tnNormalizeSentence(const std::string& text) const;

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

    // The text with its ordinary-word uses of the protected words replaced by
    // private-use placeholders (U+E000 onward), and the table to restore them.
    struct Masked {
        std::string text;
        std::map<std::string, std::string> restore;  // placeholder (UTF-8) → word
    };
    Masked mask(const std::string& text) const;

private:
    template <typename Call>
    std::string protectedSentence(const std::string& text, Call call) const;

    const orvanta::platform::NameTagger* tagger_;
};

}  // namespace nimbrel
