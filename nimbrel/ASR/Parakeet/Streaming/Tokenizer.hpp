#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace nimbrel {

// A vocabulary file (a JSON object from decimal token ids to SentencePiece
// pieces) and the decoding of id sequences back into text.
class Tokenizer {
public:
    // Throws std::runtime_error when the file cannot be read, is not JSON or
    // is not one object of string values. Keys that are not decimal integers
    // (an optional sign allowed) are skipped.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // Pieces in order, unknown ids skipped, "▁" as a space, spaces and tabs trimmed.
    std::string decode(std::span<const int> ids) const;
    std::optional<std::string> piece(int id) const;
    std::optional<std::string> rawToken(int id) const { return piece(id); }
    const std::unordered_map<int, std::string>& vocabulary() const noexcept { return idToToken_; }
    // The file's dictionary as read.
    const std::map<std::string, std::string>& vocab() const noexcept { return vocab_; }

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<int, std::string> idToToken_;
};

// The text of a growing id sequence: text() equals decode() of every id
// appended since the last clear, but an append costs its own ids and a
// text() only a copy, so a long stream's partial text does not re-decode
// the whole stream at every chunk.
class TokenText {
public:
    void append(std::span<const int> ids, const Tokenizer& tokenizer);
    std::string text() const;
    void clear() noexcept;

private:
    std::string joined_;  // the pieces as they are
    std::string spaced_;  // the same with "▁" as a space, while every piece is well-formed UTF-8
    bool wellFormed_ = true;
};

}  // namespace nimbrel
