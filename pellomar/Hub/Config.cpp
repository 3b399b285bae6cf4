/*
 * Turns JSON into Config values and back, and gives typed access to them. There are two ways in:
 * readConfigFile and bomPreservingJsonObject feed ConfigBuilder, store booleans as 1 and 0 and
 * throw on bad input, while Config::decode goes through decodeStructured, keeps booleans,
 * recognises tokens and yields null for malformed text. Reading a value as the wrong kind gives
 * nothing or null rather than an error, so lookups can be chained. Equality, hash, description and
 * encoding each switch over kind(), so a new kind has to be added to all of them.
 */
#include "pellomar/Hub/Config.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace pellomar::hub {

namespace {

// One shared instance lets operator[] return a reference even when nothing was found. As a
// function-local static it is initialised once, even across threads.
const Config& nullConfig() {
    static const Config instance;
    return instance;
}

// The integer a double equals exactly, or nothing for fractions, nan, infinities and values out of
// range: 3.0 gives 3, while 3.5 and 1e20 give nothing. The range must be tested before the cast,
// which is undefined for a value that does not fit.
std::optional<std::int64_t> integralValue(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) {
        return std::nullopt;
    }
    // 2^63 is the first double outside the signed 64-bit range.
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Shortest decimal text that reads back as the same float, marked so that it still looks like one:
// 1 becomes 1.0, while 0.5 and 1e+10 stay as they are. nan and the infinities return early, since
// they contain neither "." nor "e" and would get the suffix.
std::string floatText(float f) {
    if (std::isnan(f)) {
        return "nan";
    }
    if (std::isinf(f)) {
        return f < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The length goes in first, so that the boundary between this text and whatever is hashed next
// counts.
void hashUnits(std::size_t& seed, const std::u16string& units) {
    hashCombine(seed, units.size());
    for (char16_t u : units) {
        hashCombine(seed, u);
    }
}

// Builds a Config straight from the JSON parser's events, so a large
// tokenizer file is never held twice, and caps the nesting depth so that a
// hostile file cannot exhaust the stack later.
class ConfigBuilder {
public:
    static constexpr std::size_t maxDepth = 512;

    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // Each handler returns true to let the parser continue and false to stop it. Finished values
    // of every sort end in put(), which decides where they belong.
    bool null() { return put(Config()); }
    // The configuration reader reports JSON booleans as the numbers 1 and 0.
    bool boolean(bool value) { return put(Config(static_cast<std::int64_t>(value ? 1 : 0))); }
    bool number_integer(number_integer_t value) { return put(Config(static_cast<std::int64_t>(value))); }
    bool number_unsigned(number_unsigned_t value) {
        // Up to 9223372036854775807 the number stays an integer; from one more on it is kept as a
        // float, with only a float's precision.
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return put(Config(static_cast<std::int64_t>(value)));
        }
        return put(Config(static_cast<float>(value)));
    }
    bool number_float(number_float_t value, const string_t&) {
        // The value decides, not the spelling: 1.0 and 1e3 are stored as the integers 1 and 1000,
        // while 0.1 is narrowed to float.
        if (const auto i = integralValue(value)) {
            return put(Config(*i));
        }
        return put(Config(static_cast<float>(value)));
    }
    bool string(string_t& value) { return put(Config(std::string_view(value))); }
    bool binary(binary_t&) { return put(Config()); }

    bool start_object(std::size_t) {
        // The size counts the containers already open, so 512 nested levels pass and the 513th is
        // refused. error_ is set here because stopping the parser this way does not go through
        // parse_error().
        if (stack_.size() >= maxDepth) {
            error_ = "nesting deeper than " + std::to_string(maxDepth) + " levels";
            return false;
        }
        stack_.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool key(string_t& value) {
        // Held in the open frame until its value arrives and put() uses it up. The parser reports
        // keys only inside an object, so the stack is not empty here.
        stack_.back().key = BinaryDistinctString(std::string_view(value));
        return true;
    }
    bool end_object() {
        // The frame comes off the stack before put() runs, so the finished object lands in its
        // parent container, or becomes the result if it was the outermost.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return put(Config(std::move(frame.dictionary)));
    }
    bool start_array(std::size_t) {
        if (stack_.size() >= maxDepth) {
            error_ = "nesting deeper than " + std::to_string(maxDepth) + " levels";
            return false;
        }
        stack_.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    bool end_array() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        return put(Config(std::move(frame.array)));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    Config take() { return std::move(result_); }

private:
    // A container still being filled. Only one of dictionary and array is used, as isObject says,
    // and key waits there for its value.
    struct Frame {
        bool isObject;
        BinaryDistinctString key;
        Config::Dictionary dictionary;
        Config::Array array;
    };

    bool put(Config value) {
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (top.isObject) {
            // A repeated key overwrites the earlier entry: {"a":1,"a":2} ends with a holding 2.
            top.dictionary.insert_or_assign(std::move(top.key), std::move(value));
            top.key = BinaryDistinctString();
        } else {
            top.array.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> stack_;
    Config result_;
    std::string error_;
};

// Converts a parsed document recursively. The root has depth 0 and values at depth 512 are still
// converted; anything deeper silently becomes null, whereas ConfigBuilder rejects the whole
// document.
Config decodeStructured(const nlohmann::json& j, std::size_t depth) {
    if (depth > ConfigBuilder::maxDepth) {
        return Config();
    }
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return Config();
        case nlohmann::json::value_t::number_integer:
            return Config(static_cast<std::int64_t>(j.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Config(static_cast<std::int64_t>(u));
            }
            return Config(static_cast<float>(u));
        }
        case nlohmann::json::value_t::number_float: {
            const double d = j.get<double>();
            if (const auto i = integralValue(d)) {
                return Config(*i);
            }
            return Config(static_cast<float>(d));
        }
        case nlohmann::json::value_t::boolean:
            return Config(j.get<bool>());
        case nlohmann::json::value_t::string:
            return Config(std::string_view(j.get_ref<const std::string&>()));
        case nlohmann::json::value_t::array: {
            // A number followed by a string is read as a token if the number is a whole,
            // non-negative id: [5,"a"] and [5.0,"a"] become token 5, while [-1,"a"] and [1.5,"a"]
            // stay arrays.
            if (j.size() == 2 && j[1].is_string() && j[0].is_number()) {
                const nlohmann::json& first = j[0];
                std::optional<std::uint64_t> id;
                // Unsigned is tested first because is_number_integer() is true for it too, and
                // reading it as signed would spoil ids above the signed range.
                if (first.is_number_unsigned()) {
                    id = first.get<std::uint64_t>();
                } else if (first.is_number_integer() && first.get<std::int64_t>() >= 0) {
                    id = static_cast<std::uint64_t>(first.get<std::int64_t>());
                } else if (first.is_number_float()) {
                    const auto i = integralValue(first.get<double>());
                    if (i && *i >= 0) {
                        id = static_cast<std::uint64_t>(*i);
                    }
                }
                if (id) {
                    return Config(Config::Token{*id, BinaryDistinctString(j[1].get_ref<const std::string&>())});
                }
            }
            Config::Array elements;
            elements.reserve(j.size());
            for (const auto& element : j) {
                elements.push_back(decodeStructured(element, depth + 1));
            }
            return Config(std::move(elements));
        }
        case nlohmann::json::value_t::object: {
            Config::Dictionary entries;
            for (auto it = j.begin(); it != j.end(); ++it) {
                entries.insert_or_assign(BinaryDistinctString(it.key()), decodeStructured(it.value(), depth + 1));
            }
            return Config(std::move(entries));
        }
        default:
            return Config();
    }
}

// Appends c to out as compact JSON. Strings and keys go through the JSON library for quoting and
// escapes. A token is written as [id,"text"], the form that decodeStructured turns back into a
// token.
void encodeInto(const Config& c, std::string& out) {
    switch (c.kind()) {
        case Config::Kind::string:
            out += nlohmann::json(c.stringValue()->string()).dump();
            break;
        case Config::Kind::integer:
            out += std::to_string(*c.integer());
            break;
        case Config::Kind::boolean:
            out += *c.booleanValue() ? "true" : "false";
            break;
        case Config::Kind::floating: {
            const float f = *c.floating();
            // JSON has no notation for nan or infinity, so one such number anywhere in the tree
            // makes the encoding throw.
            if (!std::isfinite(f)) {
                throw std::domain_error("Unable to encode " + floatText(f) + " as JSON");
            }
            // A whole float is written like 1.0, which decode() reads back as the integer 1;
            // operator== still treats the two as equal.
            out += floatText(f);
            break;
        }
        case Config::Kind::dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : *c.dictionaryValue()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += nlohmann::json(key.string()).dump();
                out += ':';
                encodeInto(value, out);
            }
            out += '}';
            break;
        }
        case Config::Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : *c.arrayValue()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                encodeInto(element, out);
            }
            out += ']';
            break;
        }
        case Config::Kind::token: {
            const auto* t = c.tokenValue();
            out += '[' + std::to_string(t->id) + ',' + nlohmann::json(t->text.string()).dump() + ']';
            break;
        }
        case Config::Kind::null:
            out += "null";
            break;
    }
}

}  // namespace

// The container moves into a shared, immutable block, so copying a Config shares it instead of
// copying the elements.
Config::Config(Dictionary d) : data_(std::make_shared<const Dictionary>(std::move(d))) {}
Config::Config(Array a) : data_(std::make_shared<const Array>(std::move(a))) {}

Config Config::dictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> entries) {
    Dictionary d;
    for (const auto& [key, value] : entries) {
        d.insert_or_assign(key, value);
    }
    return Config(std::move(d));
}

Config Config::array(std::initializer_list<Config> elements) {
    return Config(Array(elements));
}

// Points into this Config, so it is valid only while the value is alive and unchanged; null for
// another kind.
const BinaryDistinctString* Config::stringValue() const noexcept {
    return std::get_if<BinaryDistinctString>(&data_);
}

std::optional<std::string> Config::string() const {
    if (const auto* s = stringValue()) {
        return s->string();
    }
    return std::nullopt;
}

std::optional<std::int64_t> Config::integer() const noexcept {
    if (const auto* i = std::get_if<std::int64_t>(&data_)) {
        return *i;
    }
    return std::nullopt;
}

std::optional<float> Config::floating() const noexcept {
    if (const auto* f = std::get_if<float>(&data_)) {
        return *f;
    }
    return std::nullopt;
}

std::optional<bool> Config::booleanValue() const noexcept {
    if (const auto* b = std::get_if<bool>(&data_)) {
        return *b;
    }
    return std::nullopt;
}

const Config::Dictionary* Config::dictionaryValue() const noexcept {
    if (const auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&data_)) {
        return d->get();
    }
    return nullptr;
}

const Config::Array* Config::arrayValue() const noexcept {
    if (const auto* a = std::get_if<std::shared_ptr<const Array>>(&data_)) {
        return a->get();
    }
    return nullptr;
}

const Config::Token* Config::tokenValue() const noexcept {
    return std::get_if<Token>(&data_);
}

// The lenient reading of a flag, needed for files because ConfigBuilder stores JSON booleans as
// numbers. Among integers 1 is true and any other is false. Strings are matched without regard to
// case, and one such as "yes" gives nothing, as do the remaining kinds.
std::optional<bool> Config::boolean() const {
    switch (kind()) {
        case Kind::boolean:
            return booleanValue();
        case Kind::integer:
            return *integer() == 1;
        case Kind::string: {
            const std::string text = unicode::lowercased(stringValue()->string());
            if (text == "true" || text == "t" || text == "1") {
                return true;
            }
            if (text == "false" || text == "f" || text == "0") {
                return false;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Gathers the string elements of an array. Others are skipped, so ["a",1,"b"] gives two texts and
// positions can shift. An empty array gives an empty list, a non-array nothing.
std::optional<std::vector<std::string>> Config::get() const {
    const Array* a = arrayValue();
    if (a == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const auto& element : *a) {
        if (const auto* s = element.stringValue()) {
            texts.push_back(s->string());
        }
    }
    return texts;
}

std::optional<std::pair<std::uint64_t, std::string>> Config::token() const {
    if (const auto* t = tokenValue()) {
        return std::make_pair(t->id, t->text.string());
    }
    // Failing that, a plain array of exactly two elements is accepted, text first and id second:
    // ["a",5] gives the pair (5, "a").
    const Array* a = arrayValue();
    if (a == nullptr || a->size() != 2) {
        return std::nullopt;
    }
    const auto* text = (*a)[0].stringValue();
    const auto id = (*a)[1].integer();
    // A negative id is no token.
    if (text == nullptr || !id || *id < 0) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::uint64_t>(*id), text->string());
}

// Tries the key as given, then its snake-case spelling, so maxLength also finds max_length, but
// not the other way round. A missing key, a stored null and a Config that is no dictionary look
// alike to the caller. The reference points into the dictionary or to the shared null, so it must
// not be kept past the dictionary's life.
const Config& Config::operator[](const BinaryDistinctString& key) const {
    const Dictionary* d = dictionaryValue();
    if (d == nullptr) {
        return nullConfig();
    }
    if (auto found = d->find(key); found != d->end()) {
        return found->second;
    }
    if (auto found = d->find(uncamelCase(key)); found != d->end()) {
        return found->second;
    }
    return nullConfig();
}

const Config& Config::operator[](std::string_view name) const {
    return (*this)[BinaryDistinctString(name)];
}

// Gives nothing only when this is not a dictionary; a missing key gives a Config holding null.
std::optional<Config> Config::member(std::string_view name) const {
    if (dictionaryValue() == nullptr) {
        return std::nullopt;
    }
    return (*this)[name];
}

// Puts "_" before an upper-case letter that follows anything but another upper-case letter, and
// lower-cases it: maxLength becomes max_length, modelID becomes model_id and HTTPServer becomes
// httpserver. The very first letter gets no underscore.
BinaryDistinctString Config::uncamelCase(const BinaryDistinctString& key) {
    const std::string text = key.string();
    std::string out;
    out.reserve(text.size() + 8);
    bool previousExists = false;
    bool previousUpper = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = unicode::nextScalar(text, i);
        const bool upper = unicode::isUppercaseLetter(c);
        if (upper) {
            if (previousExists && !previousUpper) {
                out.push_back('_');
            }
            out += unicode::lowercased(std::string_view(text).substr(start, i - start));
        } else {
            out.append(text, start, i - start);
        }
        previousExists = true;
        previousUpper = upper;
    }
    return BinaryDistinctString(std::string_view(out));
}

bool Config::operator==(const Config& other) const {
    const Kind a = kind();
    const Kind b = other.kind();
    if (a == b) {
        switch (a) {
            case Kind::string:
                return *stringValue() == *other.stringValue();
            case Kind::integer:
                return *integer() == *other.integer();
            case Kind::boolean:
                return *booleanValue() == *other.booleanValue();
            case Kind::floating:
                return *floating() == *other.floating();
            case Kind::dictionary: {
                const Dictionary& left = *dictionaryValue();
                const Dictionary& right = *other.dictionaryValue();
                // With equal sizes, finding each left entry in right is enough, so no second pass
                // is needed and iteration order does not matter.
                if (left.size() != right.size()) {
                    return false;
                }
                for (const auto& [key, value] : left) {
                    auto found = right.find(key);
                    if (found == right.end() || !(found->second == value)) {
                        return false;
                    }
                }
                return true;
            }
            case Kind::array:
                return *arrayValue() == *other.arrayValue();
            case Kind::token:
                return *tokenValue() == *other.tokenValue();
            case Kind::null:
                return true;
        }
    }
    // The text is read through boolean(): "T" equals true, "0" equals false, and "yes" equals
    // neither.
    if (a == Kind::string && b == Kind::boolean) {
        const auto view = boolean();
        return view && *view == *other.booleanValue();
    }
    if (a == Kind::boolean && b == Kind::string) {
        const auto view = other.boolean();
        return view && *view == *booleanValue();
    }
    if (a == Kind::integer && b == Kind::boolean) {
        return (*integer() == 1) == *other.booleanValue();
    }
    if (a == Kind::boolean && b == Kind::integer) {
        return *booleanValue() == (*other.integer() == 1);
    }
    // The integer is rounded to float before the comparison, so 16777217 equals 16777216.0.
    if (a == Kind::integer && b == Kind::floating) {
        return static_cast<float>(*integer()) == *other.floating();
    }
    if (a == Kind::floating && b == Kind::integer) {
        return *floating() == static_cast<float>(*other.integer());
    }
    return false;
}

std::size_t Config::hash() const {
    std::size_t seed = 0;
    switch (kind()) {
        case Kind::null:
            hashCombine(seed, 0);
            break;
        case Kind::string:
            hashCombine(seed, 1);
            hashUnits(seed, stringValue()->value());
            break;
        case Kind::integer:
            hashCombine(seed, 2);
            hashCombine(seed, static_cast<std::size_t>(*integer()));
            break;
        case Kind::boolean:
            hashCombine(seed, 3);
            hashCombine(seed, *booleanValue() ? 1 : 0);
            break;
        case Kind::floating: {
            hashCombine(seed, 4);
            float f = *floating();
            if (f == 0.0f) {
                f = 0.0f;  // -0.0 hashes as 0.0, since they are equal
            }
            // Copying the bytes is a defined way to read a float's bit pattern; a pointer cast
            // would break the aliasing rules.
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            hashCombine(seed, bits);
            break;
        }
        case Kind::dictionary: {
            hashCombine(seed, 5);
            std::size_t entries = 0;
            for (const auto& [key, value] : *dictionaryValue()) {
                std::size_t entry = 0;
                // Key and value are mixed into one entry hash before the summing, so the sum still
                // reflects which value belongs to which key.
                hashUnits(entry, key.value());
                hashCombine(entry, value.hash());
                entries += entry;  // order-independent
            }
            hashCombine(seed, entries);
            break;
        }
        case Kind::array:
            hashCombine(seed, 6);
            for (const auto& element : *arrayValue()) {
                hashCombine(seed, element.hash());
            }
            break;
        case Kind::token:
            hashCombine(seed, 7);
            hashCombine(seed, static_cast<std::size_t>(tokenValue()->id));
            hashUnits(seed, tokenValue()->text.value());
            break;
    }
    return seed;
}

// Readable text, not JSON: strings are not escaped, and containers get double brackets, as in {[a:
// 1]} and [[1, 2]]. nan and the infinities print here, where encode() throws.
std::string Config::description() const {
    switch (kind()) {
        case Kind::string:
            return "\"" + stringValue()->string() + "\"";
        case Kind::integer:
            return std::to_string(*integer());
        case Kind::boolean:
            return *booleanValue() ? "true" : "false";
        case Kind::floating:
            return floatText(*floating());
        case Kind::dictionary: {
            const Dictionary& d = *dictionaryValue();
            if (d.empty()) {
                return "{[:]}";
            }
            std::string out = "{[";
            bool first = true;
            for (const auto& [key, value] : d) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                out += key.string() + ": " + value.description();
            }
            return out + "]}";
        }
        case Kind::array: {
            std::string out = "[[";
            bool first = true;
            for (const auto& element : *arrayValue()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                out += element.description();
            }
            return out + "]]";
        }
        case Kind::token:
            return "(" + std::to_string(tokenValue()->id) + ", " + tokenValue()->text.string() + ")";
        case Kind::null:
            return "null";
    }
    return "null";
}

Config Config::decode(std::string_view json) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and the caller gets null, just as for the JSON text null.
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded()) {
        return Config();
    }
    return decodeStructured(parsed, 0);
}

std::string Config::encode() const {
    std::string out;
    encodeInto(*this, out);
    return out;
}

// The base class is initialised first, so file and reason are still intact when the message is
// built; the moves into the members come after.
ConfigFileError::ConfigFileError(std::filesystem::path file, std::string reason)
    : std::runtime_error(file.string() + ": " + reason), file_(std::move(file)), reason_(std::move(reason)) {}

Config bomPreservingJsonObject(std::string_view jsonBytes) {
    // The JSON reader used here keeps a U+FEFF at the start of a string
    // value, so no compensation is needed; only the one at the very start of
    // the document is skipped, as a byte-order mark.
    ConfigBuilder builder;
    // The final true makes the parser reject further content after the document. The result is
    // false both for bad syntax and when a handler stops the parse, hence the fallback message
    // below.
    const bool ok = nlohmann::json::sax_parse(jsonBytes, &builder, nlohmann::json::input_format_t::json, true);
    if (!ok) {
        throw JsonReadError(builder.error().empty() ? "invalid JSON" : builder.error());
    }
    return builder.take();
}

Config readConfigFile(const std::filesystem::path& file) {
    std::error_code ec;
    // With ec the check does not throw; a path whose status cannot be read is also reported as not
    // found.
    if (!std::filesystem::exists(file, ec)) {
        throw ConfigFileError(file, "file not found");
    }
    if (std::filesystem::is_directory(file, ec)) {
        throw ConfigFileError(file, "is a folder, not a file");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ConfigFileError(file, "cannot be opened for reading");
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        throw ConfigFileError(file, "read failed");
    }
    try {
        // An empty file reaches the parser as empty text and fails there as invalid JSON.
        return bomPreservingJsonObject(bytes.str());
    } catch (const JsonReadError& e) {
        // Rewrapped so that the message names the file and callers see the same error type as for
        // the other failures.
        throw ConfigFileError(file, std::string("not valid JSON: ") + e.what());
    }
}

}  // namespace pellomar::hub
