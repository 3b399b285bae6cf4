/*
 * Loads custom vocabularies from JSON or from a simple line format, and converts terms and
 * configurations to and from JSON. For JSON, the parsed tree goes to Decoder, which tracks the
 * path to the value at hand; when a value is bad, Locator follows that path through the raw text
 * to a byte offset and placeOf turns the offset into a line and column. The simple format is
 * checked for UTF-8 and split into lines instead. Both loaders then pass term texts and aliases
 * through sanitizeVocabularyTerm, drop those left empty and fill in defaults.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/JsonIntegers.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// Helpers live in a namespace of their own: the folder's sources share one
// unity translation unit.
namespace nimbrel::vocabulary_file_detail {

namespace vt = vocabularytext;
using nlohmann::json;

// One step of the way from the root to a value: a key or an array index.
struct Step {
    // Left empty when `index` is set; Locator then looks at the index alone.
    std::string key;
    // Counted from 0, while messages and termNumber count from 1.
    std::optional<std::size_t> index;
};

// Raised by the decoder; the loader turns it into a CustomVocabularyError
// with the place found in the file's text.
struct DecodeFailure {
    std::vector<Step> path;  // to the bad value, or to the object that lacks `key`
    // Empty when the root or a term is itself not an object, since no single key is then at fault.
    std::string key;
    std::string detail;
};

namespace {

// JSON text reaches the parser with the mark still in it, so byte offsets into that text include
// these three bytes.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The wording is made to follow "not" or "is" in a message. The three number kinds read alike,
// because their difference is the parser's and not the file's.
std::string withArticle(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a Boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "something else";
    }
}

// A path of "terms", index 2, "weight" gives 3. A path that ends at "terms", or starts at another
// key such as "alpha", gives nullopt.
std::optional<std::size_t> termNumber(const std::vector<Step>& path) {
    if (path.size() >= 2 && path[0].key == "terms" && path[1].index) return *path[1].index + 1;
    return std::nullopt;
}


// Decodes the documented keys, keeping the path for error places. A null
// value counts as absent; unknown keys are ignored.
class Decoder {
public:
    CustomVocabularyConfig config(const json& root) {
        if (!root.is_object()) fail("", "the vocabulary must be a JSON object, not " + withArticle(root));
        CustomVocabularyConfig config;
        config.alpha = optionalFloat(root, "alpha");
        // Looked up with find and not with present, so a null "terms" is reported as a wrong type
        // instead of counting as absent. The "text" of a term is treated the same way.
        const auto terms = root.find("terms");
        if (terms == root.end()) fail("terms", "the vocabulary has no \"terms\" list");
        // The step is added before the type check, so that a wrong type is reported at the value.
        // A missing "terms" fails earlier, with the path still at the root object that lacks it.
        path_.push_back({"terms", std::nullopt});
        if (!terms->is_array()) fail("terms", "\"terms\" must be an array, not " + withArticle(*terms));
        config.terms.reserve(terms->size());
        for (std::size_t i = 0; i < terms->size(); ++i) {
            path_.push_back({"", i});
            config.terms.push_back(term((*terms)[i]));
            path_.pop_back();
        }
        path_.pop_back();
        config.minCtcScore = optionalFloat(root, "minCtcScore");
        config.minSimilarity = optionalFloat(root, "minSimilarity");
        config.minCombinedConfidence = optionalFloat(root, "minCombinedConfidence");
        if (const auto value = present(root, "minTermLength")) {
            path_.push_back({"minTermLength", std::nullopt});
            // A number written as 3.0 passes as 3; 2.5 is refused and quoted in the message.
            const auto integer = vocabularyjson::integerOf(*value);
            if (!integer) fail("minTermLength", "\"minTermLength\" must be a whole number, not " + describeNumber(*value));
            path_.pop_back();
            config.minTermLength = *integer;
        }
        return config;
    }

    // Also called directly by from_json, where the path starts at the term itself and so no term
    // number can be given.
    CustomVocabularyTerm term(const json& object) {
        if (!object.is_object()) fail("", "a term must be an object, not " + withArticle(object));
        const auto text = object.find("text");
        if (text == object.end()) fail("text", "the term has no \"text\"");
        if (!text->is_string()) {
            // No matching pop is needed, since fail throws.
            path_.push_back({"text", std::nullopt});
            fail("text", "\"text\" must be a string, not " + withArticle(*text));
        }
        auto weight = optionalFloat(object, "weight");
        auto aliases = optionalStrings(object, "aliases");
        auto tokenIds = optionalIntegers(object, "tokenIds");
        auto ctcTokenIds = optionalIntegers(object, "ctcTokenIds");
        auto minSimilarity = optionalFloat(object, "minSimilarity");
        // The text is taken as it stands: cleaning is left to decodeJsonVocabulary, so a term read
        // through from_json is not sanitized.
        return CustomVocabularyTerm(text->get<std::string>(), weight, std::move(aliases), std::move(tokenIds),
                                    std::move(ctcTokenIds), minSimilarity);
    }

private:
    // Copies the path into the exception, because the Decoder is a temporary that is gone by the
    // time the failure is handled.
    [[noreturn]] void fail(const std::string& key, std::string detail) {
        throw DecodeFailure{path_, key, std::move(detail)};
    }

    // The pointer leads into the caller's tree and is valid as long as that tree is left
    // unchanged. Null stands for both a missing key and a null value.
    static const json* present(const json& object, const char* key) {
        const auto found = object.find(key);
        if (found == object.end() || found->is_null()) return nullptr;
        return &*found;
    }

    // Quotes the number itself, since "not a number" would mislead when the complaint is that 2.5
    // is not whole.
    static std::string describeNumber(const json& value) {
        if (!value.is_number()) return withArticle(value);
        return value.dump();
    }

    std::optional<float> optionalFloat(const json& object, const char* key) {
        const json* value = present(object, key);
        if (!value) return std::nullopt;
        path_.push_back({key, std::nullopt});
        if (!value->is_number())
            fail(key, "\"" + std::string(key) + "\" must be a number, not " + withArticle(*value));
        const double d = value->get<double>();
        // Checked while still a double, because converting a value outside float's range is
        // undefined behaviour. For example, 1e39 is refused here.
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            fail(key, "\"" + std::string(key) + "\" is " + value->dump() + ", which does not fit in a 32-bit float");
        path_.pop_back();
        return static_cast<float>(d);
    }

    // An empty array gives an empty list, which is distinct from the nullopt of an absent key;
    // sanitizedAliases later merges the two.
    std::optional<std::vector<std::string>> optionalStrings(const json& object, const char* key) {
        const json* value = present(object, key);
        if (!value) return std::nullopt;
        path_.push_back({key, std::nullopt});
        if (!value->is_array())
            fail(key, "\"" + std::string(key) + "\" must be an array of strings, not " + withArticle(*value));
        std::vector<std::string> out;
        out.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i) {
            const json& item = (*value)[i];
            if (!item.is_string()) {
                // Adds the item's own step, so the reported place is the bad item and not the
                // start of the array.
                path_.push_back({"", i});
                fail(key, "\"" + std::string(key) + "\" must hold strings only; item " + std::to_string(i + 1) + " is " +
                              withArticle(item));
            }
            out.push_back(item.get<std::string>());
        }
        path_.pop_back();
        return out;
    }

    // One bad item fails the whole decode; no partial list is returned.
    std::optional<std::vector<std::int64_t>> optionalIntegers(const json& object, const char* key) {
        const json* value = present(object, key);
        if (!value) return std::nullopt;
        path_.push_back({key, std::nullopt});
        if (!value->is_array())
            fail(key, "\"" + std::string(key) + "\" must be an array of whole numbers, not " + withArticle(*value));
        std::vector<std::int64_t> out;
        out.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i) {
            const auto integer = vocabularyjson::integerOf((*value)[i]);
            if (!integer) {
                path_.push_back({"", i});
                fail(key, "\"" + std::string(key) + "\" must hold 64-bit whole numbers only; item " +
                              std::to_string(i + 1) + " is " + describeNumber((*value)[i]));
            }
            out.push_back(*integer);
        }
        path_.pop_back();
        return out;
    }

    // Steps from the root to the value being decoded. Every push needs a pop on the successful way
    // out, or later errors would point to the wrong place. After a failure the steps stay, which
    // does no harm because each Decoder serves a single decode.
    std::vector<Step> path_;
};

// ---- Places in the text ----------------------------------------------------

// A small scanner over a document the parser has accepted, to find where a
// value sits: the parser's tree keeps no positions.
class Locator {
public:
    // Keeps a view, so the text must outlive the Locator. Starting past the byte-order mark, and
    // not cutting it off, keeps offsets valid for the full text that placeOf receives.
    explicit Locator(std::string_view text) : text_(text) {
        if (text_.starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
    }

    // Byte offset of the value at `path`; where a step cannot be followed,
    // the offset of the last value reached.
    std::size_t find(const std::vector<Step>& path) {
        // The root may follow white space; `found` has to sit on its first character, because
        // member and element test for the opening bracket there.
        skipSpace();
        std::size_t found = position_;
        for (const auto& step : path) {
            std::optional<std::size_t> next;
            if (step.index)
                next = element(found, *step.index);
            else
                next = member(found, step.key);
            if (!next) break;
            found = *next;
        }
        return found;
    }

private:
    void skipSpace(std::size_t& at) const {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r'))
            ++at;
    }
    void skipSpace() { skipSpace(position_); }

    // Index just past the string that starts at `at` (on its quote).
    std::size_t skipString(std::size_t at) const {
        // A backslash takes the next byte with it, so an escaped quote does not end the string: in
        // "a\"b" the index goes 1, 2, 4, 5 and the result is 6. An escape cut off by the end of
        // the text could overshoot, hence the min below.
        ++at;
        while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
        return std::min(at + 1, text_.size());
    }

    // Index just past the value that starts at `at`.
    std::size_t skipValue(std::size_t at) const {
        // Strings and bracketed values have their own ends; numbers, true, false and null run up
        // to the next comma, closing bracket or white space.
        if (at >= text_.size()) return at;
        if (text_[at] == '"') return skipString(at);
        if (text_[at] == '{' || text_[at] == '[') {
            // One counter serves both kinds of bracket, since the parser has already checked that
            // they pair up. In [1,{"a":2}] it goes 1, 2, 1, 0.
            std::size_t depth = 0;
            while (at < text_.size()) {
                const char c = text_[at];
                // Strings are jumped over whole, so that a bracket inside one does not change the
                // depth.
                if (c == '"') {
                    at = skipString(at);
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') {
                    if (--depth == 0) return at + 1;
                }
                ++at;
            }
            return at;
        }
        while (at < text_.size() && std::string_view(",}] \t\r\n").find(text_[at]) == std::string_view::npos) ++at;
        return at;
    }

    // Offset of the last member named `key` of the object at `at` (the
    // parser keeps the last of duplicate keys too).
    std::optional<std::size_t> member(std::size_t at, const std::string& key) const {
        if (at >= text_.size() || text_[at] != '{') return std::nullopt;
        std::optional<std::size_t> found;
        ++at;
        for (;;) {
            skipSpace(at);
            // Also the way out for an empty object, where a closing brace stands in place of a
            // key.
            if (at >= text_.size() || text_[at] != '"') return found;
            const std::size_t keyEnd = skipString(at);
            std::string name;
            try {
                name = json::parse(text_.substr(at, keyEnd - at)).get<std::string>();
            } catch (const json::exception&) {
                return found;
            }
            at = keyEnd;
            skipSpace(at);
            if (at >= text_.size() || text_[at] != ':') return found;
            ++at;
            skipSpace(at);
            // The search goes on after a match. With {"alpha":1,"alpha":"x"} the tree holds "x",
            // so that is the value the error has to point to.
            if (name == key) found = at;
            at = skipValue(at);
            skipSpace(at);
            if (at >= text_.size() || text_[at] != ',') return found;
            ++at;
        }
    }

    std::optional<std::size_t> element(std::size_t at, std::size_t index) const {
        if (at >= text_.size() || text_[at] != '[') return std::nullopt;
        ++at;
        for (std::size_t i = 0;; ++i) {
            skipSpace(at);
            if (at >= text_.size() || text_[at] == ']') return std::nullopt;
            // Tested before the value is skipped, so the offset is that of the element's first
            // character.
            if (i == index) return at;
            at = skipValue(at);
            skipSpace(at);
            if (at >= text_.size() || text_[at] != ',') return std::nullopt;
            ++at;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

struct Place {
    std::size_t line = 1;
    std::size_t column = 1;
};

// Line and column (from 1) of a byte offset. LF, CR and CR LF end a line;
// columns count characters, so a byte-order mark before the first line
// does not count.
Place placeOf(std::string_view text, std::size_t offset) {
    Place place;
    // An offset past the end gives the place just after the last character.
    offset = std::min(offset, text.size());
    std::size_t i = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    for (; i < offset; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++place.line;
            place.column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // Continuation bytes of a UTF-8 sequence have the top bits 10 and are not counted, so
            // a two-byte letter moves the column by one.
            ++place.column;
        }
    }
    return place;
}

// The parser's message without its own "[json.exception...] parse error at
// line L, column C: " prefix: the place is given separately.
std::string parserDetail(const json::parse_error& error) {
    std::string_view message = error.what();
    if (const auto at = message.find("parse error"); at != std::string_view::npos) {
        const auto colon = message.find(": ", at);
        if (colon != std::string_view::npos) return std::string(message.substr(colon + 2));
    }
    return std::string(message);
}

// The branches use if constexpr because just one of the error cases is read for a term number.
// With no file and no line, a term error reads: Invalid vocabulary: term 2: the term has no
// "text".
std::string describe(const CustomVocabularyError::Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            std::string where = c.file.empty() ? std::string("Invalid vocabulary")
                                               : "Invalid vocabulary file '" + c.file.string() + "'";
            if (c.line > 0) where += ", line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
            if constexpr (std::is_same_v<T, CustomVocabularyError::MalformedJSON>)
                return where + ": not valid JSON: " + c.detail;
            else if constexpr (std::is_same_v<T, CustomVocabularyError::InvalidVocabulary>)
                return where + ": " + (c.term ? "term " + std::to_string(*c.term) + ": " : std::string()) + c.detail;
            else
                return where + ": not valid UTF-8 text";
        },
        kind);
}

// ---- Simple format -----------------------------------------------------------

// Length of the valid UTF-8 sequence at `at`, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(std::string_view text, std::size_t at) {
    // `at` must lie inside the text, because the lead byte is read without a check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Allowed range of the second byte, narrowed below for four lead bytes. E0 80 80 is overlong
    // and fails as 80 is under A0; ED A0 80 would be the surrogate U+D800 and fails as A0 is over
    // 9F.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else
        return 0;
    // Must come before the reads below: a sequence cut off by the end of the text counts as
    // invalid.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Length of the line break at `at` (CR LF counts as one), or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    // The byte patterns below are matched at sequence starts, because the caller moves on by whole
    // sequences or whole breaks.
    const auto rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;                                   // U+0085
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
    return 0;
}

// The file's lines, failing at the first byte that is not UTF-8.
std::vector<std::string_view> simpleFormatLines(const std::filesystem::path& file, std::string_view text) {
    // The returned lines are views into the caller's text, which has to stay alive while they are
    // used.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0, lineNumber = 1, column = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t breakLength = lineBreakLength(text, i)) {
            lines.push_back(text.substr(lineStart, i - lineStart));
            i += breakLength;
            lineStart = i;
            // Vertical tab, form feed, U+0085, U+2028 and U+2029 also start a new line here, which
            // they do not in placeOf, so the two formats can number lines differently.
            ++lineNumber;
            column = 1;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        if (length == 0) throw CustomVocabularyError(CustomVocabularyError::InvalidUTF8{file, lineNumber, column});
        i += length;
        ++column;
    }
    // A final line break adds no empty line, while empty lines in between are kept: "a", two line
    // feeds, "b" give "a", "" and "b".
    if (lineStart < text.size()) lines.push_back(text.substr(lineStart));
    return lines;
}

// Used around the colon and commas inside a line; the ends of the line itself are trimmed with the
// wider vt::isWhiteSpace.
bool isSpaceOrTab(char32_t scalar) { return scalar == U'\t' || vt::isSpaceSeparator(scalar); }

// Trims whole scalars matching `strip` from both ends.
std::string_view trimmed(std::string_view text, bool (*strip)(char32_t)) {
    // Each stripped scalar is encoded again to learn its length in bytes, so two U+3000 spaces
    // move the front by 6. This relies on the text being valid UTF-8, which simpleFormatLines has
    // checked.
    const auto scalars = vt::scalars(text);
    std::size_t front = 0, back = text.size();
    std::size_t first = 0;
    for (; first < scalars.size() && strip(scalars[first]); ++first) {
        std::string encoded;
        vt::appendScalar(encoded, scalars[first]);
        front += encoded.size();
    }
    // Stopping at `first` keeps blank text from being trimmed twice: front then equals back and
    // the result is empty.
    for (std::size_t last = scalars.size(); last > first && strip(scalars[last - 1]); --last) {
        std::string encoded;
        vt::appendScalar(encoded, scalars[last - 1]);
        back -= encoded.size();
    }
    return text.substr(front, back - front);
}

// No aliases, and aliases that are all empty once cleaned, both give nullopt. Warnings about
// aliases are dropped.
std::optional<std::vector<std::string>> sanitizedAliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& alias : *aliases) {
        auto sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

CustomVocabularyContext decodeJsonVocabulary(const std::filesystem::path& file, const std::string& content) {
    json root;
    // parse_error derives from json::exception, so its handler has to stand first, or the general
    // one would take every error and lose the byte position.
    try {
        root = json::parse(content);
    } catch (const json::parse_error& error) {
        // The parser counts bytes from 1, and 0 means it has no position.
        std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
        // The parser stops on the byte after a broken UTF-8 sequence: point
        // at the sequence's lead byte instead.
        if (std::string_view(error.what()).find("UTF-8") != std::string_view::npos) {
            // A UTF-8 sequence has at most three bytes after its lead, so three steps back are
            // enough. The first byte of C0 or above is the lead; if none is found, the offset
            // stays where the parser stopped.
            for (std::size_t back = 1; back <= 3 && back <= offset && offset < content.size(); ++back) {
                if (static_cast<unsigned char>(content[offset - back]) >= 0xC0) {
                    offset -= back;
                    break;
                }
            }
        }
        const Place place = placeOf(content, offset);
        throw CustomVocabularyError(CustomVocabularyError::MalformedJSON{file, place.line, place.column, parserDetail(error)});
    } catch (const json::exception& error) {
        // A number beyond the range of a double: the parser names the number
        // but not its place.
        const std::string message = error.what();
        std::size_t offset = 0;
        if (const auto quote = message.find('\''); quote != std::string::npos) {
            const auto end = message.find('\'', quote + 1);
            const auto found = content.find(message.substr(quote + 1, end - quote - 1));
            if (end != std::string::npos && found != std::string::npos) offset = found;
        }
        const Place place = placeOf(content, offset);
        // Cuts off the parser's own bracketed tag, which ends with "] ".
        const auto prefix = message.find("] ");
        throw CustomVocabularyError(CustomVocabularyError::MalformedJSON{
            file, place.line, place.column, prefix == std::string::npos ? message : message.substr(prefix + 2)});
    }

    CustomVocabularyConfig config;
    try {
        config = Decoder().config(root);
    } catch (const DecodeFailure& failure) {
        // The text is scanned a second time only after a failure, so a good file pays nothing for
        // error places.
        const Place place = placeOf(content, Locator(content).find(failure.path));
        throw CustomVocabularyError(CustomVocabularyError::InvalidVocabulary{
            file, place.line, place.column, termNumber(failure.path), failure.key, failure.detail});
    }

    // Term texts are people's and clients' names: what the checks found
    // about them is logged at debug level only.
    const AppLogger logger("CustomVocabulary");
    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(config.terms.size());
    for (auto& term : config.terms) {
        auto [sanitized, warnings] = CustomVocabularyContext::sanitizeVocabularyTerm(term.text);
        if (!warnings.empty()) {
            std::string joined;
            for (const auto& warning : warnings) joined += (joined.empty() ? "" : ", ") + warning;
            logger.debug("Term '" + term.text + "': " + joined);
        }
        // An empty term is skipped and the load goes on; it is not an error.
        if (sanitized.empty()) {
            logger.debug("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        // Building a new term also derives textLowercased from the sanitized text, which editing
        // the old term in place would leave stale.
        terms.emplace_back(std::move(sanitized), term.weight, sanitizedAliases(term.aliases), std::move(term.tokenIds),
                           std::move(term.ctcTokenIds), term.minSimilarity);
    }
    // A number given in the file wins even when it is 0; defaults replace absent or null keys.
    return CustomVocabularyContext(std::move(terms), config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
                                   config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
                                   config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
                                   config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence),
                                   config.minTermLength.value_or(3));
}

CustomVocabularyContext decodeSimpleVocabulary(const std::filesystem::path& file, const std::string& content) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto rawLine : simpleFormatLines(file, content)) {
        const auto line = trimmed(rawLine, &vt::isWhiteSpace);
        // A # begins a comment only as the first character after trimming; further along it is
        // part of the term or alias.
        if (line.empty() || line.front() == '#') continue;
        std::string_view termText = line;
        std::optional<std::vector<std::string>> aliases;
        // The first colon splits the line and later ones belong to the aliases. "Foo: bar, , baz"
        // gives the term "Foo" with the aliases "bar" and "baz".
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            termText = trimmed(line.substr(0, colon), &isSpaceOrTab);
            std::vector<std::string> parts;
            std::string_view rest = line.substr(colon + 1);
            for (;;) {
                const auto comma = rest.find(',');
                const auto alias = trimmed(rest.substr(0, comma), &isSpaceOrTab);
                if (!alias.empty()) parts.emplace_back(alias);
                // Has to come before remove_prefix: adding 1 to npos wraps to 0, so nothing would
                // be removed and the loop would never end.
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            aliases = std::move(parts);
        }
        auto sanitized = CustomVocabularyContext::sanitizeVocabularyTerm(termText).sanitized;
        // Also drops a line such as ": x", which has aliases but no term.
        if (sanitized.empty()) continue;
        // The format has no place for a weight, so each term gets 10. A JSON term without one
        // keeps its weight unset.
        terms.emplace_back(std::move(sanitized), 10.0f, sanitizedAliases(aliases));
    }
    return CustomVocabularyContext(std::move(terms), ContextBiasingConstants::defaultAlpha,
                                   ContextBiasingConstants::defaultMinVocabCtcScore,
                                   ContextBiasingConstants::defaultMinSimilarity,
                                   ContextBiasingConstants::defaultMinCombinedConfidence, 3);
}

// Looks at the first character alone. Text that starts with [ is read as the simple format, and so
// is blank text, which gives a vocabulary without terms; a simple-format file whose first term
// starts with { would be read as JSON.
bool looksLikeJson(std::string_view content) {
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    const auto first = content.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && content[first] == '{';
}

// A template so that json and ordered_json share it. The order of the assignments shows in
// ordered_json output, while json sorts its keys.
template <class Json>
void writeTerm(Json& out, const CustomVocabularyTerm& term) {
    out = Json::object();
    out["text"] = term.text;
    // Unset fields are left out instead of written as null, so decoding gives back unset fields.
    if (term.weight) out["weight"] = *term.weight;
    if (term.aliases) out["aliases"] = *term.aliases;
    if (term.tokenIds) out["tokenIds"] = *term.tokenIds;
    if (term.ctcTokenIds) out["ctcTokenIds"] = *term.ctcTokenIds;
    if (term.minSimilarity) out["minSimilarity"] = *term.minSimilarity;
}

template <class Json>
void writeConfig(Json& out, const CustomVocabularyConfig& config) {
    out = Json::object();
    if (config.alpha) out["alpha"] = *config.alpha;
    // Written even when there are no terms, because Decoder refuses a configuration without
    // "terms".
    Json terms = Json::array();
    for (const auto& term : config.terms) {
        Json item;
        writeTerm(item, term);
        terms.push_back(std::move(item));
    }
    out["terms"] = std::move(terms);
    if (config.minCtcScore) out["minCtcScore"] = *config.minCtcScore;
    if (config.minSimilarity) out["minSimilarity"] = *config.minSimilarity;
    if (config.minCombinedConfidence) out["minCombinedConfidence"] = *config.minCombinedConfidence;
    if (config.minTermLength) out["minTermLength"] = *config.minTermLength;
}

// The empty path and the zeros tell describe to leave out the file and the place; the term number
// is still given.
[[noreturn]] void rethrowWithoutFile(const DecodeFailure& failure) {
    throw CustomVocabularyError(
        CustomVocabularyError::InvalidVocabulary{{}, 0, 0, termNumber(failure.path), failure.key, failure.detail});
}

}  // namespace
}  // namespace nimbrel::vocabulary_file_detail

namespace nimbrel {
namespace vfd = vocabulary_file_detail;

std::string CustomVocabularyError::describe(const Case& c) { return vfd::describe(c); }

// The lower-case form reads this->text because the parameter of the same name has been moved from
// by then, so the class must declare text before textLowercased. A given minSimilarity is clamped
// to 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0; an unset one stays unset.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity ? std::optional<float>(std::min(1.0f, std::max(0.0f, *minSimilarity))) : std::nullopt),
      textLowercased(vocabularytext::lowercased(this->text)) {}

// Stores the numbers as given, with no clamping.
CustomVocabularyContext::CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore,
                                                 float minSimilarity, float minCombinedConfidence,
                                                 std::int64_t minTermLength)
    : terms(std::move(terms)),
      alpha(alpha),
      minCtcScore(minCtcScore),
      minSimilarity(minSimilarity),
      minCombinedConfidence(minCombinedConfidence),
      minTermLength(minTermLength) {}

// The JSON library finds these overloads through the argument's namespace, so they have to stay in
// the same namespace as the types.
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term) { vfd::writeTerm(json, term); }
void to_json(nlohmann::ordered_json& json, const CustomVocabularyTerm& term) { vfd::writeTerm(json, term); }
void to_json(nlohmann::json& json, const CustomVocabularyConfig& config) { vfd::writeConfig(json, config); }
void to_json(nlohmann::ordered_json& json, const CustomVocabularyConfig& config) { vfd::writeConfig(json, config); }

// The target is assigned after the whole term has been decoded, so a decode failure leaves it
// unchanged.
void from_json(const nlohmann::json& json, CustomVocabularyTerm& term) {
    try {
        term = vfd::Decoder().term(json);
    } catch (const vfd::DecodeFailure& failure) {
        vfd::rethrowWithoutFile(failure);
    }
}

// Absent numbers stay unset here; the defaults are filled in by decodeJsonVocabulary alone.
void from_json(const nlohmann::json& json, CustomVocabularyConfig& config) {
    try {
        config = vfd::Decoder().config(json);
    } catch (const vfd::DecodeFailure& failure) {
        vfd::rethrowWithoutFile(failure);
    }
}

// Treats the file as JSON whatever it starts with, so a simple-format file fails as malformed;
// loadVocabularyFile is the one that chooses.
CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& from) {
    return vfd::decodeJsonVocabulary(from, orvanta::platform::files::readFile(from));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& from) {
    return vfd::decodeSimpleVocabulary(from, orvanta::platform::files::readFile(from));
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& at) {
    // One read serves both the choice and the load.
    const std::string content = orvanta::platform::files::readFile(at);
    return vfd::looksLikeJson(content) ? vfd::decodeJsonVocabulary(at, content) : vfd::decodeSimpleVocabulary(at, content);
}

CustomVocabularyWithCtcModels CustomVocabularyContext::loadWithCtcTokens(const std::filesystem::path& from,
                                                                        CtcModelVariant ctcVariant) {
    // The models come first, so an error in the vocabulary file shows up only after they have been
    // fetched and loaded.
    const auto directory = CtcModels::download(std::nullopt, ctcVariant);
    CtcModels models = CtcModels::load(directory, ctcVariant);
    const auto vocabulary = loadVocabularyFile(from);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));

    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(vocabulary.terms.size());
    for (const auto& term : vocabulary.terms) {
        auto ids = tokenizer.encode(term.text);
        // A term for which the tokenizer returns no ids is left out without an error.
        if (ids.empty()) continue;
        // The ids just computed replace any ctcTokenIds from the file, and the file's tokenIds are
        // not carried over.
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    return {CustomVocabularyContext(std::move(terms), vocabulary.alpha, vocabulary.minCtcScore, vocabulary.minSimilarity,
                                    vocabulary.minCombinedConfidence, vocabulary.minTermLength),
            std::move(models)};
}

// The warnings are advice and never reject a term. Text without control or format characters comes
// back unchanged, white space included; callers test for an empty result themselves.
CustomVocabularyContext::Sanitized CustomVocabularyContext::sanitizeVocabularyTerm(std::string_view text) {
    namespace vt = vocabularytext;
    Sanitized result;
    std::string current(text);

    auto scalars = vt::scalars(current);
    if (std::any_of(scalars.begin(), scalars.end(), &vt::isControlOrFormat)) {
        result.warnings.emplace_back("contains control characters");
        // Line breaks and white space go, plain spaces stay; other control or
        // format characters are kept as they are.
        std::string kept;
        // Goes by whole characters, so CR LF is dropped as one, and whatever is joined to a
        // dropped character goes with it.
        for (const auto character : vt::graphemes(current)) {
            const char32_t first = vt::firstScalar(character);
            if (character == " ") {
                kept += character;
                continue;
            }
            if (vt::isLineBreak(first) || vt::isWhiteSpace(first)) continue;
            kept += character;
        }
        current = std::move(kept);
        // Refreshed so that the digit and unusual-character checks below see the cleaned text and
        // not the removed characters.
        scalars = vt::scalars(current);
    }

    if (vt::foldingDiacritics(current) != vt::nfc(current))
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");

    if (std::any_of(scalars.begin(), scalars.end(), &vt::isDecimalDigit)) result.warnings.emplace_back("contains numbers");

    const auto usual = [](char32_t s) {
        return vt::isLetterOrMark(s) || vt::isSpaceSeparator(s) || s == U'\t' || s == U'-' || s == U'\'';
    };
    // True for empty text, so a term emptied above does not get this warning.
    if (!std::all_of(scalars.begin(), scalars.end(), usual)) result.warnings.emplace_back("contains unusual characters");

    result.sanitized = std::move(current);
    return result;
}

std::optional<std::int64_t> vocabularyjson::integerOf(const nlohmann::json& value) {
    // Must be tested first: the library's is_number_integer is true for unsigned values too, and
    // one above the signed maximum would then come out negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bounds are -2^63, which a double holds exactly and which is allowed, and 2^63, the
        // first value too large. The signed maximum itself has no exact double, hence >= on the
        // upper side. Thus 3.0 gives 3, while 2.5 gives nullopt.
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace nimbrel
