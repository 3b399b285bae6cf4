#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// The word class of a word in its sentence.
enum class LexicalClass {
    noun,
    verb,
    adjective,
    adverb,
    pronoun,
    determiner,
    particle,
    preposition,
    number,
    conjunction,
    interjection,
    classifier,
    idiom,
    otherWord,
};

// A range of UTF-16 code units in a text.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// Finds person names and word classes in French or English text. Positions
// are UTF-16 code units of the text given. Implementations are immutable once
// built and safe to use from any thread.
class NameTagger {
public:
    // What a tagger has learnt of words while reading one text, kept so that
    // later calls on pieces of the same text need not work it out again. Used
    // by one thread, with the tagger that made it.
    class Memory {
    public:
        virtual ~Memory() = default;
    };

    virtual ~NameTagger() = default;

    // A fresh memory for the calls on one text; null when the tagger keeps none.
    virtual std::unique_ptr<Memory> newMemory() const { return nullptr; }

    // The person names of `text` read as `language` ("fr", "en"), in text
    // order. A name of several words ("Jean de La Salle") is one range;
    // punctuation and white space never start or end a range.
    std::vector<TextRange> personalNames(std::u16string_view text, std::string_view language,
                                         Memory* memory = nullptr) const {
        return findPersonalNames(text, language, memory);
    }

    // The class of the word that starts at `location`, or nothing when no word
    // starts there or the word is unknown.
    std::optional<LexicalClass> lexicalClass(std::u16string_view text, std::size_t location, std::string_view language,
                                             Memory* memory = nullptr) const {
        return findLexicalClass(text, location, language, memory);
    }

    // The tagger of the machine (the system word lists), built on first use.
    static const NameTagger& shared();

protected:
    // `memory` is null or one of this tagger's own.
    virtual std::vector<TextRange> findPersonalNames(std::u16string_view text, std::string_view language,
                                                     Memory* memory) const = 0;
    virtual std::optional<LexicalClass> findLexicalClass(std::u16string_view text, std::size_t location,
                                                         std::string_view language, Memory* memory) const = 0;
};

// Tags names with word lists in the spell-checker format (a ".dic" list of
// "word/flags [po:class…]" lines and its ".aff" affix rules, single affixes and
// prefix–suffix pairs applied): a capitalised word that the lists know only as
// a first name or a family name, or do not know at all, is a name; a
// capitalised ordinary word is a name only next to another name or, for a
// first name that is also an ordinary word, away from a sentence start. Places,
// brands and titles marked as such in the lists are never names.
//
// Without any list every capitalised word is a name: missing data makes the
// tagger find too much, never too little.
class DictionaryNameTagger final : public NameTagger {
public:
    struct WordList {
        std::string language;             // "fr", "en"
        std::filesystem::path dictionary;  // the .dic file
        std::filesystem::path affixes;     // the .aff file; may be empty
    };

    // Lists that cannot be read are left out.
    explicit DictionaryNameTagger(const std::vector<WordList>& lists);
    ~DictionaryNameTagger() override;
    DictionaryNameTagger(const DictionaryNameTagger&) = delete;
    DictionaryNameTagger& operator=(const DictionaryNameTagger&) = delete;

    // The French and English lists installed on the system, when present.
    static std::vector<WordList> systemWordLists(const std::filesystem::path& folder = "/usr/share/hunspell");

    // True when a list for `language` was loaded.
    bool hasLanguage(std::string_view language) const;

    std::unique_ptr<Memory> newMemory() const override;

private:
    std::vector<TextRange> findPersonalNames(std::u16string_view text, std::string_view language,
                                             Memory* memory) const override;
    std::optional<LexicalClass> findLexicalClass(std::u16string_view text, std::size_t location,
                                                 std::string_view language, Memory* memory) const override;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A tagger for tests: finds the names it was given, wherever they stand as
// whole words, and answers the classes it was given.
class FakeNameTagger final : public NameTagger {
public:
    // A name (UTF-8) to find in every language.
    void addName(std::string name);
    // The class of a word (UTF-8, exact case) in every language.
    void setLexicalClass(std::string word, LexicalClass lexicalClass);
    // Called at the start of every personalNames() call (for example to move a test clock).
    void setOnTag(std::function<void()> hook);

    // Every call of personalNames(): the text (UTF-8) and the language.
    std::vector<std::pair<std::string, std::string>> taggedTexts() const;

private:
    std::vector<TextRange> findPersonalNames(std::u16string_view text, std::string_view language,
                                             Memory* memory) const override;
    std::optional<LexicalClass> findLexicalClass(std::u16string_view text, std::size_t location,
                                                 std::string_view language, Memory* memory) const override;

    mutable std::mutex mutex_;
    std::vector<std::u16string> names_;
    std::map<std::u16string, LexicalClass, std::less<>> classes_;
    std::function<void()> onTag_;
    mutable std::vector<std::pair<std::string, std::string>> tagged_;
};

}  // namespace orvanta::platform
