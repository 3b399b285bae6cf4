/*
 * Builds a complete WAV file in memory as a byte string. All size checks come before the first
 * byte is written, and integers are emitted byte by byte, so the result does not depend on the
 * host's byte order.
 */
#include "platform/Audio/Wav.hpp"

#include <limits>
#include <stdexcept>

namespace orvanta::platform::audio {

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string wav16FileImage(std::span<const std::int16_t> samples, std::uint16_t channels, std::uint32_t sampleRate) {
    if (channels == 0) throw std::invalid_argument("a WAV file needs at least one channel");
    if (samples.size() % channels != 0) throw std::invalid_argument("samples are not a whole number of frames");
    const std::uint64_t dataSize = static_cast<std::uint64_t>(samples.size()) * 2;
    // The RIFF size counts everything after its own 8 bytes, hence 44 - 8 = 36 plus the data.
    // Eight samples make 16 data bytes, a RIFF size of 52 and a 60-byte file.
    if (dataSize + 36 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many samples for a WAV file");
    const std::uint64_t byteRate = static_cast<std::uint64_t>(sampleRate) * channels * 2;
    if (byteRate > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("sample rate too high for WAV");
    std::string out;
    out.reserve(44 + dataSize);
    out += "RIFF";
    put32(out, static_cast<std::uint32_t>(dataSize + 36));
    out += "WAVE";
    out += "fmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, sampleRate);
    put32(out, static_cast<std::uint32_t>(byteRate));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, static_cast<std::uint32_t>(dataSize));
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is written as FE FF.
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace orvanta::platform::audio
