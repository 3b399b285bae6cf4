#pragma once

// The pinyin readings of the Mandarin front end: a phrase table (one reading
// per character of a word) and a single-character table (every reading of a
// character, the first being the default). Readings are kept as stored.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

class MandarinPinyinDict {
public:
    struct LoadErrorCases {
        struct Truncated {
            std::string part;
        };
        using Case = std::variant<Truncated>;
    };

    class LoadError : public orvanta::platform::TypedError<LoadError, LoadErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    MandarinPinyinDict(Phrases phrases, Singles singles);

    // Throw LoadError for a malformed buffer; no partial table is returned.
    static Singles parseSingles(std::string_view bytes);
    static Phrases parsePhrases(std::string_view bytes);
    // Reads and parses the singles file, then the phrases file; file errors pass through.
    static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);

    const Phrases& phrases() const { return phrases_; }
    const Singles& singles() const { return singles_; }
    std::int64_t maxPhraseCharCount() const { return maxPhraseCharCount_; }
    // The character count of the longest phrase whose first character starts
    // with `firstScalar`; 0 when none does. Bounds the lengths worth looking up.
    std::int64_t maxPhraseCharCountFrom(char32_t firstScalar) const;

private:
    Phrases phrases_;
    Singles singles_;
    std::int64_t maxPhraseCharCount_ = 1;
    std::unordered_map<char32_t, std::int64_t> longestByFirstScalar_;
};

}  // namespace nimbrel
