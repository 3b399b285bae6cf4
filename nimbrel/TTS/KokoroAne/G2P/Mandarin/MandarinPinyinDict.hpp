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

namespace nimbrel {

class MandarinPinyinDict {
public:
    class LoadError : public std::exception {
    public:
        struct Truncated {
            std::string part;
        };
        using Case = std::variant<Truncated>;

        explicit LoadError(Case kind);
        const Case& kind() const noexcept { return kind_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        Case kind_;
        std::string message_;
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

private:
    Phrases phrases_;
    Singles singles_;
    std::int64_t maxPhraseCharCount_ = 1;
};

}  // namespace nimbrel
