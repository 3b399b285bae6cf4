#pragma once

#include "pellomar/Hub/BinaryDistinctString.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pellomar::hub {

// The dynamic, JSON-shaped value that configuration and tokenizer files are
// read into. Dictionary keys are byte-exact (BinaryDistinctString). Copies
// are independent values; nested dictionaries and arrays are shared
// immutable storage, so copying is cheap.
class Config {
public:
    enum class Kind { string, integer, boolean, floating, dictionary, array, token, null };

    using Dictionary = BinaryDistinctDictionary<Config>;
    using Array = std::vector<Config>;
    struct Token {
        std::uint64_t id = 0;
        BinaryDistinctString text;
        bool operator==(const Token&) const = default;
    };

    Config() = default;  // null
    Config(std::nullptr_t) {}
    Config(BinaryDistinctString s) : data_(std::move(s)) {}
    Config(std::string_view s) : data_(BinaryDistinctString(s)) {}
    Config(const std::string& s) : data_(BinaryDistinctString(s)) {}
    Config(const char* s) : data_(BinaryDistinctString(s)) {}
    Config(std::int64_t i) : data_(i) {}
    Config(int i) : data_(static_cast<std::int64_t>(i)) {}
    Config(bool b) : data_(b) {}
    Config(float f) : data_(f) {}
    Config(double f) : data_(static_cast<float>(f)) {}
    Config(Dictionary d);
    Config(Array a);
    Config(Token t) : data_(std::move(t)) {}

    // A dictionary from key and value pairs; a repeated key keeps its last value.
    static Config dictionary(std::initializer_list<std::pair<BinaryDistinctString, Config>> entries);
    static Config array(std::initializer_list<Config> elements);

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // Payloads, each only from its own kind.
    const BinaryDistinctString* stringValue() const noexcept;
    std::optional<std::string> string() const;  // the text of a `string`
    std::optional<std::int64_t> integer() const noexcept;
    std::optional<float> floating() const noexcept;
    std::optional<bool> booleanValue() const noexcept;  // only the `boolean` kind
    const Dictionary* dictionaryValue() const noexcept;
    const Array* arrayValue() const noexcept;
    const Token* tokenValue() const noexcept;

    // Boolean view: a boolean; an integer (1 is true, anything else false);
    // a string lower-cased: "true", "t", "1" / "false", "f", "0"; else nothing.
    std::optional<bool> boolean() const;
    // The texts of the `string` elements of an array, in order.
    std::optional<std::vector<std::string>> get() const;
    // (id, text): a `token`, or an array of a string then a non-negative integer.
    std::optional<std::pair<std::uint64_t, std::string>> token() const;

    // Entry of a dictionary under `key`, else under uncamelCase(key), else null.
    const Config& operator[](const BinaryDistinctString& key) const;
    const Config& operator[](std::string_view name) const;
    const Config& operator[](const char* name) const { return (*this)[std::string_view(name)]; }
    const Config& operator[](const std::string& name) const { return (*this)[std::string_view(name)]; }
    // The same, but absent when this value is not a dictionary.
    std::optional<Config> member(std::string_view name) const;

    static BinaryDistinctString uncamelCase(const BinaryDistinctString& key);

    bool operator==(const Config& other) const;
    std::size_t hash() const;
    std::string description() const;

    // Structured JSON coding: null, integer, float, boolean, string, then a
    // two-element [unsigned id, text] list as a token, a list, an object;
    // anything else null. Never fails on well-formed JSON.
    static Config decode(std::string_view json);
    std::string encode() const;

private:
    using Data = std::variant<BinaryDistinctString, std::int64_t, bool, float, std::shared_ptr<const Dictionary>,
                              std::shared_ptr<const Array>, Token, std::monostate>;
    Data data_ = std::monostate{};
};

// A configuration file that could not be read or is not JSON.
class ConfigFileError : public std::runtime_error {
public:
    ConfigFileError(std::filesystem::path file, std::string reason);
    const std::filesystem::path& file() const noexcept { return file_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::filesystem::path file_;
    std::string reason_;
};

// JSON text that is not well-formed; carries the parser's reason.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads JSON into a Config the way configuration files are read: objects to
// dictionaries with byte-exact keys, strings kept exactly (a leading U+FEFF
// included), integral numbers that fit 64 bits to integers (true and false
// become 1 and 0, 2.0 becomes 2), other numbers to 32-bit floats, null to
// null. Throws JsonReadError.
Config bomPreservingJsonObject(std::string_view jsonBytes);

// The same from a file; throws ConfigFileError naming the file and the reason
// (missing, unreadable, truncated, not JSON).
Config readConfigFile(const std::filesystem::path& file);

}  // namespace pellomar::hub

template <>
struct std::hash<pellomar::hub::Config> {
    std::size_t operator()(const pellomar::hub::Config& c) const { return c.hash(); }
};
