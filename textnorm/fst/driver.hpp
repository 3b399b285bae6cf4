#pragma once

// The grammar normaliser: classify grammar → tagged tokens → verbalize
// grammar per token → post-processing and punctuation spacing repair.
//
// The tag language between the two grammars:
//   tokens { name: "I" } tokens { cardinal { integer: "twenty three" } }
// a text field is `name: "value"`, a nested field is `name { fields }`, and
// a block holding `preserve_order: true` is verbalised only in its own order.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <variant>
#include <vector>

#include "fst/mod.hpp"

namespace textnorm::fst {

struct Field;

struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
};
struct Nested {
    std::vector<Field> fields;
    bool operator==(const Nested&) const;
};
// Produced only for a field named "preserve_order".
struct Flag {
    bool operator==(const Flag&) const = default;
};
using Val = std::variant<Text, Nested, Flag>;

struct Field {
    std::string name;
    Val value;
    bool operator==(const Field&) const = default;
};

// Reads fields from tagged text. Malformed text is read as far as it goes;
// nothing here fails.
class TagParser {
public:
    explicit TagParser(std::string_view tagged);

    // Fields from the current position up to the end, a closing brace or a
    // character that cannot start a name; the position ends after what was
    // read.
    std::vector<Field> fields();

private:
    std::vector<Field> fields_at(std::size_t depth);
    void skip_white_space();
    std::string read_name();
    bool at_end() const { return pos_ >= chars_.size(); }
    char32_t peek() const { return chars_[pos_]; }

    std::u32string chars_;
    std::size_t pos_ = 0;
};

// At most this many serialisations of one token are offered to the
// verbalize grammar; a block of k unordered fields has k! orders.
inline constexpr std::size_t MAX_CANDIDATES = 720;

// Calls `visit` with each serialisation of `fields` in turn: every order of
// the fields (the given order first, then in lexicographic order of their
// positions; only the given order when a field is "preserve_order"), nested
// blocks expanded the same way, earlier fields varying slowest. Built one at
// a time; stops as soon as `visit` returns true or after `limit` candidates.
// Returns true when `visit` stopped it.
bool for_each_candidate(const std::vector<Field>& fields, const std::function<bool(const std::string&)>& visit,
                        std::size_t limit = MAX_CANDIDATES);

// The first `limit` candidates of `fields`, in the order they are tried.
std::vector<std::string> permute(const std::vector<Field>& fields, std::size_t limit = MAX_CANDIDATES);

// Restores the input's spacing around ASCII punctuation in the normalised text.
std::string post_process_punct(std::string_view input, std::string_view out);

// A piece of a long text: the white space before it, kept as it is, and
// the text to normalise (empty only after white space that ends the text).
struct TextPiece {
    std::string_view space;
    std::string_view text;
    bool operator==(const TextPiece&) const = default;
};

// Cuts a text into pieces of at most `max_bytes`, each as long as it can be:
// after the last line break that fits, else after the last sentence end,
// else at the last white space, else at a character boundary. The spaces
// and texts of the pieces, in order, make up the whole text.
std::vector<TextPiece> text_pieces(std::string_view text, std::size_t max_bytes);

// A text form of a token that differs whenever the token does (lengths
// before names and values), to key the verbalisations of one grammar.
std::string token_key(const Field& token);

// The words a verbalize grammar gave for tokens it has seen, by token_key
// (empty words when no candidate was accepted): most tokens of a text are
// common words and recur. At most twice `capacity` tokens are kept, the
// recently used ones; tokens or words longer than MAX_ENTRY_BYTES are not
// kept. Safe to use from any number of threads.
class VerbalizeCache {
public:
    static constexpr std::size_t MAX_ENTRY_BYTES = 256;

    explicit VerbalizeCache(std::size_t capacity = 2048) : capacity_(capacity) {}

    std::optional<std::string> find(const std::string& key);
    void store(const std::string& key, const std::string& words);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    // Entries go into `recent_`; when it is full it becomes `older_`, and the
    // entries found there move back into `recent_`.
    std::unordered_map<std::string, std::string> recent_;
    std::unordered_map<std::string, std::string> older_;
};

// The whole run for one text. A text the classify grammar rejects comes back
// byte for byte; a token no candidate verbalises is dropped. With a cache,
// tokens seen before take their words from it.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view input,
                      std::string_view separator, VerbalizeCache* cache = nullptr);

}  // namespace textnorm::fst
