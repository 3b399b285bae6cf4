#pragma once

// A hand-written tokenizer model for PocketTTS tests: its pieces are "▁"
// (id 0) and the printable ASCII characters (ids 1 ...), one each, so an
// ASCII text of n characters has n + 1 tokens.

#include <bit>
#include <cstdint>
#include <span>
#include <string>

#include "nimbrel/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace nimbrel::testsupport {

// A protobuf base-128 varint.
inline std::string protoVarint(std::uint64_t v) {
    std::string out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

inline std::string characterModel() {
    auto piece = [](const std::string& text) {
        std::string message = "\x0A" + protoVarint(text.size()) + text + "\x15";
        const auto raw = std::bit_cast<std::uint32_t>(-1.0f);
        for (int b = 0; b < 4; ++b) message += static_cast<char>((raw >> (8 * b)) & 0xFF);
        return "\x0A" + protoVarint(message.size()) + message;
    };
    std::string model = piece("\xE2\x96\x81");
    for (char c = 0x21; c < 0x7F; ++c) model += piece(std::string(1, c));
    return model;
}

inline const SentencePieceTokenizer& characterTokenizer() {
    static const std::string model = characterModel();
    static const SentencePieceTokenizer tokenizer(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
    return tokenizer;
}

}  // namespace nimbrel::testsupport
