#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvanta::platform::audio {

// The bytes of a canonical 16-bit PCM WAV file: the 44-byte RIFF header
// (all integers little-endian) followed by the samples, frames interleaved.
// Throws std::length_error when the data would not fit the header's 32-bit
// sizes, std::invalid_argument for zero channels or a sample count that is
// not a whole number of frames.
std::string wav16FileImage(std::span<const std::int16_t> samples, std::uint16_t channels, std::uint32_t sampleRate);

}  // namespace orvanta::platform::audio
