#pragma once

// Chatterbox repositories for loader tests: safetensors files of the shapes
// the loaders check (contents generated on the fly, so the 80 MB Nano tables
// cost no memory on the hub), small tokenizer files, and model folders served
// by a FakeHub.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"

namespace nimbrel::testsupport {

struct SafetensorsTensor {
    std::string name;
    std::string dtype;  // "F32", "F16", "I32"
    std::vector<std::int64_t> shape;
    // The tensor's bytes; empty: zeros of the shape's size.
    std::string bytes = {};
};

inline std::string int32Bytes(const std::vector<std::int32_t>& values) {
    std::string out(values.size() * 4, '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// A safetensors file whose content is produced segment by segment.
inline FakeHub::File safetensorsFile(std::vector<SafetensorsTensor> tensors) {
    struct Segment {
        std::uint64_t size;
        std::string bytes;  // empty: zeros
    };
    std::string header = "{";
    std::uint64_t dataOffset = 0;
    std::vector<Segment> segments;
    for (const auto& t : tensors) {
        const std::uint64_t width = t.dtype == "F16" ? 2 : 4;
        const auto count = static_cast<std::uint64_t>(
            std::accumulate(t.shape.begin(), t.shape.end(), std::int64_t{1}, std::multiplies<>()));
        const std::uint64_t size = t.bytes.empty() ? count * width : t.bytes.size();
        if (header.size() > 1) header += ",";
        header += "\"" + t.name + "\":{\"dtype\":\"" + t.dtype + "\",\"shape\":[";
        for (std::size_t i = 0; i < t.shape.size(); ++i) header += (i ? "," : "") + std::to_string(t.shape[i]);
        header += "],\"data_offsets\":[" + std::to_string(dataOffset) + "," + std::to_string(dataOffset + size) + "]}";
        segments.push_back({size, t.bytes});
        dataOffset += size;
    }
    header += "}";
    while (header.size() % 8 != 0) header += ' ';
    std::string prefix(8, '\0');
    const std::uint64_t headerLength = header.size();
    for (int i = 0; i < 8; ++i)
        prefix[static_cast<std::size_t>(i)] = static_cast<char>((headerLength >> (8 * i)) & 0xFF);
    segments.insert(segments.begin(), Segment{8 + headerLength, prefix + header});

    FakeHub::File file;
    file.size = 0;
    for (const auto& s : segments) file.size += s.size;
    file.bytes = [segments = std::move(segments)](std::uint64_t offset, char* out, std::size_t length) {
        std::uint64_t start = 0;
        for (const auto& s : segments) {
            const std::uint64_t end = start + s.size;
            if (length > 0 && offset < end) {
                const std::uint64_t from = offset - start;
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, s.size - from));
                if (s.bytes.empty()) std::memset(out, 0, n);
                else std::memcpy(out, s.bytes.data() + from, n);
                out += n;
                offset += n;
                length -= n;
            }
            start = end;
        }
    };
    return file;
}

// Writes a hub file's content to disk in blocks.
inline void writeHubFile(const std::filesystem::path& path, const FakeHub::File& file) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::uint64_t at = 0; at < file.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.size - at));
        file.bytes(at, block.data(), n);
        out.write(block.data(), static_cast<std::streamsize>(n));
        at += n;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A voice file: `condRows` conditioning rows of `width`, `promptTokens`
// tokens, `promptFrames` 80-bin frames and a speaker vector of `embedding` values.
inline FakeHub::File voiceFile(std::int64_t width, std::int64_t condRows, std::int64_t promptTokens,
                               std::int64_t promptFrames, std::int64_t embedding = 192) {
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(promptTokens));
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = static_cast<std::int32_t>(i % 6561);
    return safetensorsFile({{"t3_cond_emb", "F32", {1, condRows, width}},
                            {"prompt_feat", "F32", {1, promptFrames, 80}},
                            {"prompt_token", "I32", {1, promptTokens}, int32Bytes(tokens)},
                            {"embedding", "F32", {1, embedding}}});
}

// Nano's tables: text rows x 768 and speech rows x 768, half precision.
inline FakeHub::File nanoTablesFile(std::int64_t textRows = 50276, std::int64_t speechRows = 6563,
                                    std::int64_t cols = 768) {
    return safetensorsFile({{"text_emb", "F16", {textRows, cols}}, {"speech_emb", "F16", {speechRows, cols}}});
}

// The multilingual tables with their least accepted shapes.
inline FakeHub::File multilingualTablesFile(std::int64_t textRows = 2454) {
    return safetensorsFile({{"text_emb", "F16", {textRows, 1024}},
                            {"speech_emb", "F16", {8194, 1024}},
                            {"text_pos_emb", "F16", {1, 256, 1024}},
                            {"speech_pos_emb", "F16", {1, 1024, 1024}}});
}

// Nano's three tokenizer files, as repository path -> content; `topId` is
// the largest id the vocabulary uses.
inline std::vector<std::pair<std::string, std::string>> nanoTokenizerFiles(std::int64_t topId = 4) {
    return {{"tokenizer/vocab.json", "{\"h\":0,\"i\":1,\"hi\":2,\"\\u0120\":3,\"!\":" + std::to_string(topId) + "}"},
            {"tokenizer/merges.txt", "#version: 0.2\nh i\n"},
            {"tokenizer/added_tokens.json", "{\"<|endoftext|>\":5}"}};
}

inline std::string multilingualTokenizerFile() {
    return R"({"model":{"type":"BPE","vocab":{"[STOP]":0,"[UNK]":1,"h":2,"i":3,"hi":4},"merges":["h i"]},)"
           R"("added_tokens":[{"id":0,"content":"[STOP]"},{"id":1,"content":"[UNK]"}]})";
}

}  // namespace nimbrel::testsupport
