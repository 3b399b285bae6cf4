/*
 * Holds a map from words to pronunciation tokens and the types that carry a lookup result.
 * MandarinG2P::segment calls longestMatch at each non-ASCII, non-punctuation character before it
 * tries the phrase dictionary, then turns the tokens of a match into segments. Each phonemize call
 * works on one shared const snapshot, so replacing the lexicon does not disturb a call already
 * running.
 */
#pragma once

// A user's pronunciation overrides for Mandarin words: each word maps to
// pinyin syllables or ready-made bopomofo pieces.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"

namespace nimbrel {

class MandarinCustomLexicon {
public:
    struct Token {
        // Holds one alternative at a time, so at most one of asSyllable and asBopomofo returns
        // non-null; emitLexiconHit starts a new segment wherever the kind changes.
        std::variant<MandarinPinyinNormalizer::Syllable, std::string> value;

        static Token syllable(MandarinPinyinNormalizer::Syllable s) { return Token{std::move(s)}; }
        static Token bopomofo(std::string text) { return Token{std::move(text)}; }
        const MandarinPinyinNormalizer::Syllable* asSyllable() const {
            return std::get_if<MandarinPinyinNormalizer::Syllable>(&value);
        }
        const std::string* asBopomofo() const { return std::get_if<std::string>(&value); }
        bool operator==(const Token&) const = default;
    };

    struct Match {
        // Counts elements of the character vector, not bytes: segment advances its index by it,
        // and treats 0 as no match.
        std::int64_t length = 0;
        std::vector<Token> tokens;
    };

    MandarinCustomLexicon() = default;
    // Tokens taken as given; words are keyed in canonical form.
    explicit MandarinCustomLexicon(const std::map<std::string, std::vector<Token>>& entries);
    // Throws KokoroAneError (input processing failed) for a bad word or token.
    static MandarinCustomLexicon fromTokenStrings(const std::map<std::string, std::vector<std::string>>& entries);
    static MandarinCustomLexicon parse(std::string_view text);
    static MandarinCustomLexicon load(const std::filesystem::path& from);
    static const MandarinCustomLexicon& empty();

    // The reference lives only as long as this object, so keep the copy returned by
    // MandarinG2P::customLexicon() in a variable while using it.
    const std::map<std::string, std::vector<Token>>& entries() const { return entries_; }
    std::int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }

    MandarinCustomLexicon merged(const MandarinCustomLexicon& with) const;
    std::optional<Match> longestMatch(const std::vector<std::string>& in, std::int64_t from) const;

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    void recount();

    std::map<std::string, std::vector<Token>> entries_;
    // Takes part in the defaulted operator==, so a stale value would make lexicons with equal
    // entries compare unequal.
    std::int64_t maxKeyCharCount_ = 0;
};

}  // namespace nimbrel
