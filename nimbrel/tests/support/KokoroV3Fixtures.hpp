#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"

namespace nimbrel::testsupport {

// A published English voice pack, raw (522,240 bytes).
inline std::string realVoice(const std::string& name) {
    return orvanta::platform::files::readFile(orvanta::testing::kokoroVoicesDirectory() / (name + ".bin"));
}

// The JSON form the hub serves English voices in: rows "1" to "510", each
// 256 numbers written so they read back to the same 32-bit floats.
// `rows` and `rowLength` cut the document short for failure cases.
inline std::string voiceDocument(const std::string& raw, int rows = 510, int shortRow = 0) {
    std::string out = "{";
    char number[32];
    for (int r = 0; r < rows; ++r) {
        if (r) out += ",";
        out += "\"" + std::to_string(r + 1) + "\":[";
        const int length = r + 1 == shortRow ? 255 : 256;
        for (int c = 0; c < length; ++c) {
            std::uint32_t word = 0;
            for (int k = 0; k < 4; ++k)
                word |= std::uint32_t(static_cast<std::uint8_t>(raw[std::size_t(r * 256 + c) * 4 + std::size_t(k)])) << (8 * k);
            std::snprintf(number, sizeof number, "%.9g", double(std::bit_cast<float>(word)));
            out += (c ? "," : "") + std::string(number);
        }
        out += "]";
    }
    return out + "}";
}

}  // namespace nimbrel::testsupport
