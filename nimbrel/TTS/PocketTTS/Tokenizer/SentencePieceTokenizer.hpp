#pragma once

// Reader of a unigram `tokenizer.model` (the serialised model message) and the
// encoder that turns text into the ids of the model's pieces.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

struct SentencePieceProto {
    struct Piece {
        std::string piece;
        float score = 0.0f;
        bool operator==(const Piece&) const = default;
    };

    class ParseError : public std::exception {
    public:
        enum class Case { invalidData, unexpectedEnd, invalidUtf8 };
        explicit ParseError(Case kind) : kind_(kind) {}
        Case kind() const noexcept { return kind_; }
        const char* what() const noexcept override;
        bool operator==(const ParseError& other) const noexcept { return kind_ == other.kind_; }

    private:
        Case kind_;
    };

    // The pieces of a model file in file order; the first malformed field
    // ends the read.
    static std::vector<Piece> parse(std::span<const std::uint8_t> data);

    SentencePieceProto() = delete;
};

class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError, and ParseError(invalidData) for a
    // model without any piece, which could encode nothing.
    explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);

    // Never fails: characters outside the vocabulary become byte pieces, or
    // vanish when a byte has no piece.
    std::vector<int> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const noexcept { return pieces_; }
    int maxPieceLength() const noexcept { return maxPieceLength_; }
    float unknownScore() const noexcept { return unknownScore_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    std::vector<int> viterbiDecode(std::string_view marked) const;
    void byteFallbackIds(char32_t scalar, std::vector<int>& out) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, int, TextHash, std::equal_to<>> pieceToId_;
    int maxPieceLength_ = 0;
    std::unordered_map<std::uint8_t, int> byteToId_;
    float unknownScore_ = -10.0f;
};

}  // namespace nimbrel
