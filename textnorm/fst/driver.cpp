/*
 * Rewrites text through finite-state grammars. A classify grammar turns the input into tagged
 * text, TagParser reads that into a tree of fields, and each token is written out in one field
 * order after another until the verbalize grammar accepts one. The results are joined, optionally
 * passed through a post grammar, and given back the input's spacing around punctuation. A
 * two-generation cache can spare repeated tokens the search. Separately, text_pieces cuts long
 * text at sentence ends, line breaks or spaces.
 */
#include "fst/driver.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>

#include "fst/engine.hpp"
#include "text.hpp"

namespace textnorm::fst {

namespace {

// Deeper nesting than this is not produced by any grammar; it only guards
// the recursion against hostile tag text.
constexpr std::size_t MAX_DEPTH = 64;

bool is_name_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

std::string to_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) text::append_utf8(out, c);
    return out;
}

std::u32string to_chars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(text::decode(s, pos));
    return out;
}

// Only runs of the plain space shrink. A single space at either end survives, which is why
// normalize also trims.
void collapse_spaces(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    s = std::move(out);
}

// The search resumes after each match, so inserted text is not scanned again. The searched string
// must not be empty: the position would then never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos);
    s = std::move(out);
}

// Walks the candidates of a field list in order without building the list.
class CandidateWalk {
public:
    // The visitor is kept by reference and must outlive the walk.
    CandidateWalk(const std::function<bool(const std::string&)>& visit, std::size_t limit)
        : visit_(visit), limit_(limit) {}

    // True when the visitor accepted a candidate.
    bool run(const std::vector<Field>& fields) {
        // Returning true stops the walk, both for an accepted candidate and for a spent limit. The
        // flag accepted_ is set only in the first case, so run can tell them apart.
        list(fields, [this](const std::string& candidate) {
            if (tried_ >= limit_) return true;
            ++tried_;
            if (visit_(candidate)) {
                accepted_ = true;
                return true;
            }
            return tried_ >= limit_;
        });
        return accepted_;
    }

private:
    using Emit = std::function<bool(const std::string&)>;

    // Emits every candidate of `fields`; true once `emit` asks to stop.
    bool list(const std::vector<Field>& fields, const Emit& emit) {
        // The marker fixes the order of its own list only; nested lists are checked for their own
        // marker. It is still written into the candidate as a field.
        const bool fixed =
            std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.name == "preserve_order"; });
        // Positions are permuted, not fields, so two equal fields still count as distinct and give
        // the same string twice. Without the marker, n fields have n! orders, which is why callers
        // need a limit.
        std::vector<std::size_t> order(fields.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // next_permutation from the sorted positions gives the orders in
        // lexicographic order of the positions, the given order first.
        do {
            if (extend(fields, order, 0, std::string(), emit)) return true;
        } while (!fixed && std::next_permutation(order.begin(), order.end()));
        return false;
    }

    // Serialises fields k.. of one order after `prefix`; nested blocks
    // multiply, the earlier field varying slowest.
    bool extend(const std::vector<Field>& fields, const std::vector<std::size_t>& order, std::size_t k,
                const std::string& prefix, const Emit& emit) {
        // Each complete order reaches emit exactly here. An empty list has one empty order, so an
        // empty block still yields one candidate.
        if (k == order.size()) return emit(prefix);
        const Field& field = fields[order[k]];
        if (const auto* text_value = std::get_if<Text>(&field.value)) {
            return extend(fields, order, k + 1, prefix + field.name + ": \"" + text_value->value + "\" ", emit);
        }
        if (std::holds_alternative<Flag>(field.value)) {
            return extend(fields, order, k + 1, prefix + field.name + ": true ", emit);
        }
        const auto& nested = std::get<Nested>(field.value);
        // Each candidate of the block continues with the remaining outer fields inside the
        // callback, and a stop request travels back through both levels. A field a with text 1 and
        // a block b holding c with text 2 come out as a: "1"  b { c: "2"  } , and with a and b
        // swapped in the next order.
        return list(nested.fields, [&](const std::string& inner) {
            return extend(fields, order, k + 1, prefix + " " + field.name + " { " + inner + " } ", emit);
        });
    }

    const std::function<bool(const std::string&)>& visit_;
    std::size_t limit_;
    std::size_t tried_ = 0;
    bool accepted_ = false;
};

}  // namespace

bool Nested::operator==(const Nested& other) const { return fields == other.fields; }

// Decoding once up front lets pos_ count whole characters instead of bytes.
TagParser::TagParser(std::string_view tagged) : chars_(to_chars(tagged)) {}

std::vector<Field> TagParser::fields() { return fields_at(0); }

void TagParser::skip_white_space() {
    while (!at_end() && text::is_white_space(peek())) ++pos_;
}

// Returns an empty name without moving when the next character cannot belong to one; fields_at
// takes that as the end of its list.
std::string TagParser::read_name() {
    const std::size_t start = pos_;
    while (!at_end() && is_name_char(peek())) ++pos_;
    return to_utf8(std::u32string_view(chars_).substr(start, pos_ - start));
}

// Reads fields until a closing brace, the end, or something that is not a name; malformed text
// ends the list early rather than raising an error. The closing brace is left for the caller to
// consume. Each round reads at least one name character, so the loop ends even when a nested call
// returns at once because of the depth limit.
std::vector<Field> TagParser::fields_at(std::size_t depth) {
    std::vector<Field> out;
    if (depth > MAX_DEPTH) return out;
    while (true) {
        skip_white_space();
        if (at_end() || peek() == U'}') break;
        std::string name = read_name();
        if (name.empty()) break;
        skip_white_space();
        if (name == "preserve_order") {
            // The word after the colon is skipped unread: the name alone sets the flag.
            if (!at_end() && peek() == U':') ++pos_;
            skip_white_space();
            while (!at_end() && peek() < 0x80 && text::is_ascii_alpha(static_cast<char>(peek()))) ++pos_;
            out.push_back(Field{std::move(name), Flag{}});
            continue;
        }
        if (!at_end() && peek() == U':') {
            ++pos_;
            skip_white_space();
            if (!at_end() && peek() == U'"') ++pos_;
            // The value ends at a quote followed by a space or by the end;
            // any other quote belongs to it.
            std::size_t end = pos_;
            while (end < chars_.size() &&
                   !(chars_[end] == U'"' && (end + 1 == chars_.size() || chars_[end + 1] == U' '))) {
                ++end;
            }
            std::string value = to_utf8(std::u32string_view(chars_).substr(pos_, end - pos_));
            // Steps over the closing quote. Without one, the value has taken the rest of the text.
            pos_ = end < chars_.size() ? end + 1 : end;
            out.push_back(Field{std::move(name), Text{std::move(value)}});
            continue;
        }
        // A name with no colon after it is taken as a block, even if the opening brace is absent.
        if (!at_end() && peek() == U'{') ++pos_;
        std::vector<Field> nested = fields_at(depth + 1);
        skip_white_space();
        if (!at_end() && peek() == U'}') ++pos_;
        out.push_back(Field{std::move(name), Nested{std::move(nested)}});
    }
    return out;
}

bool for_each_candidate(const std::vector<Field>& fields, const std::function<bool(const std::string&)>& visit,
                        std::size_t limit) {
    // With no tries allowed the visitor is not called at all.
    if (limit == 0) return false;
    return CandidateWalk(visit, limit).run(fields);
}

std::vector<std::string> permute(const std::vector<Field>& fields, std::size_t limit) {
    std::vector<std::string> out;
    for_each_candidate(
        fields,
        [&](const std::string& candidate) {
            out.push_back(candidate);
            // Refusing each candidate keeps the walk going until the orders or the limit run out.
            // Three plain fields give six strings when the limit allows.
            return false;
        },
        limit);
    return out;
}

namespace {

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Beside a mark in the text, a tab or a line break parts words as a space
// does; the output has only spaces there.
bool parts_words(char32_t c) { return c == U' ' || c == U'\t' || is_line_break(c); }

}  // namespace

// Pairs each ASCII punctuation mark in the output with one in the input and copies the input's
// spacing around it. For input a-b and output a - b, the hyphens at positions 1 and 2 pair up; the
// input has letters on both sides, so both spaces are cleared and the result is a-b.
std::string post_process_punct(std::string_view input_text, std::string_view out_text) {
    std::string input(input_text);
    // Double backticks in the input count as a plain double quote when the output has none, so
    // that they can pair with a quote there.
    if (input.find("``") != std::string::npos && out_text.find("``") == std::string_view::npos) {
        replace_all(input, "``", "\"");
    }
    const std::u32string in = to_chars(input);
    // One string per character lets an element be emptied or lengthened without shifting the
    // positions of the others.
    std::vector<std::u32string> out;
    for (char32_t c : to_chars(out_text)) out.emplace_back(1, c);

    const std::size_t in_size = in.size();
    const std::size_t out_size = out.size();
    // Where each mark stands, gathered in one pass over each side. An
    // element of `out` is only ever changed away from a single mark (cleared
    // or given a space), so the marks an earlier round left are a subset of
    // these, filtered below.
    std::array<std::vector<std::size_t>, 128> in_marks, out_marks;
    for (std::size_t k = 0; k < in_size; ++k) {
        // The range test also keeps the index inside the 128 entries.
        if (in[k] >= U'!' && in[k] <= U'~') in_marks[in[k]].push_back(k);
    }
    for (std::size_t k = 0; k < out_size; ++k) {
        if (out[k].size() == 1 && out[k][0] >= U'!' && out[k][0] <= U'~') out_marks[out[k][0]].push_back(k);
    }
    for (char32_t p = U'!'; p <= U'~'; ++p) {
        if (text::is_ascii_alnum(static_cast<char>(p))) continue;
        const std::vector<std::size_t>& in_positions = in_marks[p];
        if (in_positions.empty()) continue;
        const std::u32string mark(1, p);
        std::vector<std::size_t> out_positions;
        for (std::size_t k : out_marks[p]) {
            // A mark that was given a space in an earlier round, such as a comma now followed by a
            // space, no longer equals its mark and drops out.
            if (out[k] == mark) out_positions.push_back(k);
        }
        // With equal counts the marks pair up in order. Otherwise a pair must also share a
        // neighbouring character.
        const bool equal = in_positions.size() == out_positions.size();

        // The positions lists stand in for "the first position at or after":
        // an element equal to the mark is only ever changed once matched,
        // and matching moves past it.
        std::size_t i = 0, o = 0;
        std::size_t next_in = 0, next_out = 0;
        while (true) {
            while (next_in < in_positions.size() && in_positions[next_in] < i) ++next_in;
            while (next_out < out_positions.size() && out_positions[next_out] < o) ++next_out;
            if (next_in == in_positions.size() || next_out == out_positions.size()) break;
            i = in_positions[next_in];
            o = out_positions[next_out];
            const bool valid = (i > 0 && o > 0 && out[o - 1] == std::u32string(1, in[i - 1])) ||
                               (i + 1 < in_size && o + 1 < out_size && out[o + 1] == std::u32string(1, in[i + 1]));
            // Only the input moves on, so its next mark is tried against the same output mark.
            // With 1,000, ok and one thousand, ok, the first comma has digits on both sides and
            // matches neither neighbour; the second shares the following space and is paired.
            if (!equal && !valid) {
                ++i;
                continue;
            }
            // A line break beside the mark must not glue the words on either
            // side together.
            if (i > 0 && o > 0) {
                const bool spaced = parts_words(in[i - 1]);
                if (out[o - 1] == U" " && !spaced) {
                    out[o - 1].clear();
                } else if (out[o - 1] != U" " && spaced) {
                    out[o - 1].push_back(U' ');
                }
            }
            if (i + 1 < in_size && o + 1 < out_size) {
                const bool spaced = parts_words(in[i + 1]);
                if (out[o + 1] == U" " && !spaced) {
                    out[o + 1].clear();
                } else if (out[o + 1] != U" " && spaced) {
                    // The space is added to the mark itself, which leaves the next element
                    // unchanged for its own round.
                    out[o].push_back(U' ');
                }
            }
            ++i;
            ++o;
        }
    }
    std::string result;
    result.reserve(out_text.size() + 8);
    for (const auto& piece : out) result += to_utf8(piece);
    return result;
}

namespace {

bool ends_sentence(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == 0x2026 || c == 0x203D || c == 0x3002 || c == 0xFF01 ||
           c == 0xFF1F;
}

// Full stops that need no space after them.
bool is_wide_stop(char32_t c) { return c == 0x3002 || c == 0xFF01 || c == 0xFF1F; }

// Quotes and brackets that may close a sentence after its stop.
bool closes_sentence(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'}' || c == 0xBB || c == 0x2019 ||
           c == 0x201D || c == 0x300D || c == 0x300F || c == 0xFF09;
}

}  // namespace

// The pieces are views into the text, which must outlive them. Each holds the white space before
// it and then its content, so putting all of them together in order gives back the input. Trailing
// white space becomes a last piece with empty content, and empty text gives no pieces. The byte
// limit covers the content only, not the white space.
std::vector<TextPiece> text_pieces(std::string_view text, std::size_t max_bytes) {
    // A smaller limit could leave no character within reach; the cut would then not move forward
    // and the outer loop would never end.
    max_bytes = std::max<std::size_t>(max_bytes, 4);  // room for any character
    std::vector<TextPiece> pieces;
    const std::size_t n = text.size();
    std::size_t pos = 0;
    while (pos < n) {
        // The white space before the piece.
        std::size_t start = pos;
        while (start < n) {
            std::size_t next = start;
            if (!text::is_white_space(text::decode(text, next))) break;
            start = next;
        }
        const std::string_view space = text.substr(pos, start - pos);
        if (start == n) {
            pieces.push_back({space, {}});
            break;
        }
        // The piece ends at the first line break or sentence end (before
        // the white space after it, or right after a wide full stop) or at
        // the end of the text. Failing that within reach, at the last white
        // space in reach, else after the last character in reach.
        const std::size_t limit = start + max_bytes;
        // Zero can stand for "no cut yet" because the content starts with a visible character, so
        // any real cut lies beyond start.
        std::size_t end = 0, space_cut = 0, char_cut = 0;
        bool after_stop = false;  // a sentence end, and perhaps closers, just before
        // Reaching the limit itself is allowed, so content of exactly max_bytes can still end at a
        // sentence or at the end of the text. With a limit of 7, Hi there. Ok gives Hi, then
        // there., then Ok: the first cut falls back to the space at 2, since the word after it
        // runs past 7.
        for (std::size_t at = start; at <= limit;) {
            if (at == n) {
                end = at;
                break;
            }
            std::size_t next = at;
            const char32_t c = text::decode(text, next);
            if (!text::is_white_space(c)) {
                if (next > limit) break;
                char_cut = next;
                if (is_wide_stop(c)) {
                    end = next;
                    break;
                }
                // Closing quotes and brackets leave the flag set, so a stop inside quotes still
                // ends the sentence at the next white space. Any other character clears it, so the
                // point in 3.5 cuts nothing.
                if (ends_sentence(c)) {
                    after_stop = true;
                } else if (!closes_sentence(c)) {
                    after_stop = false;
                }
                at = next;
                continue;
            }
            bool line = false;
            // Looks at the whole run of white space, past the limit if need be, because a line
            // break anywhere in it ends the piece before the run.
            std::size_t run_end = at;
            while (run_end < n) {
                std::size_t after = run_end;
                const char32_t w = text::decode(text, after);
                if (!text::is_white_space(w)) break;
                line = line || is_line_break(w);
                run_end = after;
            }
            if (line || after_stop || run_end == n) {
                end = at;
                break;
            }
            space_cut = at;
            at = run_end;
        }
        if (end == 0) end = space_cut > start ? space_cut : char_cut;
        pieces.push_back({space, text.substr(start, end - start)});
        pos = end;
    }
    return pieces;
}

namespace {

// Lengths written before names and values keep the key unambiguous whatever characters they
// contain. A block date holding month with the text may becomes 4:date{1:5:month"3:may. Field
// order is part of the key.
void append_key(std::string& out, const Field& field) {
    out += std::to_string(field.name.size());
    out += ':';
    out += field.name;
    if (const auto* text_value = std::get_if<Text>(&field.value)) {
        out += '"';
        out += std::to_string(text_value->value.size());
        out += ':';
        out += text_value->value;
    } else if (std::holds_alternative<Flag>(field.value)) {
        out += '!';
    } else {
        const auto& nested = std::get<Nested>(field.value);
        out += '{';
        out += std::to_string(nested.fields.size());
        out += ':';
        for (const Field& inner : nested.fields) append_key(out, inner);
    }
}

}  // namespace

std::string token_key(const Field& token) {
    std::string key;
    append_key(key, token);
    return key;
}

// Entries live in two maps, and a hit in the older one moves to the recent one. When the recent
// map is full it becomes the older one, which drops whatever was not used since the last change.
// Lookups therefore change the maps and need the lock too.
std::optional<std::string> VerbalizeCache::find(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto hit = recent_.find(key); hit != recent_.end()) return hit->second;
    const auto hit = older_.find(key);
    if (hit == older_.end()) return std::nullopt;
    // Copied before the maps change, because replacing older_ destroys the entry that hit points
    // to.
    std::string words = hit->second;
    if (recent_.size() >= capacity_) {
        older_ = std::move(recent_);
        // A moved-from map has no specified content, so it is cleared before reuse.
        recent_.clear();
        recent_.emplace(key, words);
    } else {
        recent_.emplace(key, words);
        older_.erase(key);
    }
    return words;
}

void VerbalizeCache::store(const std::string& key, const std::string& words) {
    // Oversized entries are not kept; such a token is simply worked out again next time.
    if (key.size() > MAX_ENTRY_BYTES || words.size() > MAX_ENTRY_BYTES) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (recent_.size() >= capacity_) {
        older_ = std::move(recent_);
        recent_.clear();
    }
    recent_.insert_or_assign(key, words);
}

std::size_t VerbalizeCache::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return recent_.size() + older_.size();
}

// Returns the input unchanged when the classify grammar rejects it. The cache key describes only
// the token, so one cache must not be shared between different verbalize grammars.
std::string normalize(const Grammar& classify, const Grammar& verbalize, const Grammar* post, std::string_view input,
                      std::string_view separator, VerbalizeCache* cache) {
    const std::optional<std::string> tagged = fst::apply(classify, input);
    if (!tagged) return std::string(input);

    TagParser parser(*tagged);
    const std::vector<Field> tokens = parser.fields();

    std::string joined;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        std::string key;
        std::optional<std::string> known;
        if (cache != nullptr) {
            key = token_key(tokens[t]);
            known = cache->find(key);
        }
        std::string words;
        if (known) {
            words = std::move(*known);
        } else {
            // The list holds a single token, so only the fields inside it change order, and the
            // first candidate the grammar accepts wins.
            for_each_candidate({tokens[t]}, [&](const std::string& candidate) {
                std::optional<std::string> spoken = fst::apply(verbalize, candidate);
                if (!spoken) return false;
                words = std::move(*spoken);
                return true;
            });
            // If no candidate was accepted, words is empty, and that outcome is stored as well,
            // which spares the next lookup the full search.
            if (cache != nullptr) cache->store(key, words);
        }
        if (t > 0) joined += separator;
        joined += words;
    }

    // A token without words leaves two separators side by side; when these are spaces they become
    // one here.
    collapse_spaces(joined);
    std::string out(text::trim(joined));
    if (post != nullptr) {
        // If the post grammar rejects the text, it stays as it was.
        if (std::optional<std::string> tidied = fst::apply(*post, out)) out = std::move(*tidied);
    }
    // Spaces before these marks are removed first; post_process_punct then puts back those the
    // input had, so a . b keeps its spaced stop.
    static constexpr std::string_view MARKS[] = {".", ",", "!", "?", ";", ":"};
    for (std::string_view mark : MARKS) {
        std::string spaced(1, ' ');
        spaced += mark;
        replace_all(out, spaced, mark);
    }
    out = post_process_punct(input, out);
    // Two neighbouring marks can each add the space between them: for an input with a comma, a
    // space and a semicolon, both rounds append one after the comma.
    collapse_spaces(out);
    return out;
}

}  // namespace textnorm::fst
