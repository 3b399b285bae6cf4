/*
 * Measures how repetitive tokens or text are by comparing their size with their compressed size.
 * Both overloads reduce their input to bytes and hand them to ratioOf, which calls deflatedSize
 * and turns a compressor failure into a logged infinity. The compressed bytes themselves are
 * discarded.
 */
#include "tarrowind/Utilities/TextUtilities.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <zlib.h>

#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

namespace {

// Bytes of the raw DEFLATE stream (no header, no checksum) at level 5, or
// nothing when the compressor fails.
std::optional<std::size_t> deflatedSize(const unsigned char* data, std::size_t size, std::string& error) {
    z_stream stream{};
    // Negative window bits select the raw format; 15 means a 32 KiB window.
    if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "deflateInit2 failed";
        return std::nullopt;
    }
    std::size_t total = 0;
    unsigned char out[16384];
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
        // The same buffer is reused each round because only the count matters: one full round and
        // one of 100 bytes add up to 16484.
        stream.next_out = out;
        stream.avail_out = sizeof(out);
        status = deflate(&stream, Z_FINISH);
        if (status == Z_STREAM_ERROR) break;
        total += sizeof(out) - stream.avail_out;
    } while (status != Z_STREAM_END);
    // Also reached after a stream error, so the compressor's memory is released on both paths.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        error = "deflate failed";
        return std::nullopt;
    }
    return total;
}

float ratioOf(const unsigned char* data, std::size_t size) {
    std::string error;
    // zlib takes at most 4 GiB in one go; such inputs are far beyond a window.
    if (size > std::numeric_limits<uInt>::max()) {
        pellomar::Logging::debug("Compression error: input too large");
        return std::numeric_limits<float>::infinity();
    }
    const auto compressed = deflatedSize(data, size, error);
    if (!compressed) {
        pellomar::Logging::debug("Compression error: " + error);
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(size) / static_cast<float>(*compressed);
}

}  // namespace

float TextUtilities::compressionRatio(const std::vector<int>& tokens) {
    std::string bytes;
    bytes.reserve(tokens.size() * 4);
    for (int token : tokens) {
        // The bytes are taken from the lowest up, whatever the machine's byte order: 50257 is
        // 0xC451 and becomes 51 C4 00 00. Unsigned shifts keep negative ids well defined.
        const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(token));
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return ratioOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

float TextUtilities::compressionRatio(std::string_view text) {
    // Without this case an empty text would give 0, as an empty token list does, because even an
    // empty stream has some bytes.
    if (text.empty()) return std::numeric_limits<float>::infinity();
    return ratioOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace tarrowind
