#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct ARPAErrorCases {
    struct CannotOpen { std::filesystem::path path; };
    struct CannotRead { std::filesystem::path path; std::string detail; };
    // `line` counts from 1; past the last line for what only the end shows.
    struct Malformed { std::filesystem::path path; std::int64_t line = 0; std::string reason; };
    using Case = std::variant<CannotOpen, CannotRead, Malformed>;
};

// Failures of reading an ARPA file. A file is taken whole or not at all: a
// malformed or unreadable line fails the load rather than leaving a model cut
// short or missing entries while the load reports success.
class ARPAError : public orvanta::platform::TypedError<ARPAError, ARPAErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// A word bigram back-off model read from an ARPA file. Only the unigram and
// bigram sections are kept; higher orders are checked and dropped. Immutable
// once loaded; values are natural logarithms.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    // About ln 1e-10: the log-probability of a word the unigrams lack.
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    // History word, then word.
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Streams the file in 64 KiB chunks. Throws ARPAError.
    static ARPALanguageModel load(const std::filesystem::path& from);

    // ln P(word | prev): the bigram when there is one, else prev's back-off
    // (when prev is a unigram) plus the word's unigram or `unkLogProb`.
    float score(const std::string& word, const std::optional<std::string>& prev = std::nullopt) const;
};

}  // namespace nimbrel
