#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The BPE model of a tokenizer.json (vocabulary, merges, added tokens),
// enough to encode short texts such as vocabulary terms. Immutable.
class BpeTokenizer {
public:
    struct ErrorCases {
        struct FileNotFound { std::filesystem::path file; };
        struct InvalidJSON { std::string text; };
        struct MissingField { std::string name; };
        struct UnsupportedTokenizerType { std::string type; };
        using Case = std::variant<FileNotFound, InvalidJSON, MissingField, UnsupportedTokenizerType>;
    };

    class Error : public orvanta::platform::TypedError<Error, ErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    // Reads `<directory>/tokenizer.json`.
    static BpeTokenizer load(const std::filesystem::path& from);

    // `addSpecialTokens` has no effect: no special token is ever added.
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                     bool prependWordBoundary = false) const;

    const std::map<std::string, std::int64_t>& vocab() const;
    const std::vector<std::pair<std::string, std::string>>& merges() const;
    const std::map<std::string, std::int64_t>& addedTokens() const;

private:
    struct Tables;
    explicit BpeTokenizer(std::shared_ptr<const Tables> tables);
    std::shared_ptr<const Tables> tables_;
};

}  // namespace nimbrel
