#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Audio/PcmBuffer.hpp"

namespace orvanta::platform::audio {

// Sample-level access to buffers of any layout. Integers map to floats by
// their full scale (x / 32768, x / 2^31); floats map back to integers
// rounded to nearest and clipped. Ranges beyond the capacity are refused
// (std::out_of_range).

// `out.size()` frames of one channel starting at frame `offset`, as floats.
void readChannel(const PcmBuffer& buffer, std::uint32_t channel, std::uint32_t offset, std::span<float> out);
// Stores `in.size()` frames into one channel starting at frame `offset`.
void writeChannel(PcmBuffer& buffer, std::uint32_t channel, std::uint32_t offset, std::span<const float> in);
// Copies `count` frames between two buffers of the same format; the target's
// frame length is left as it is.
void copyFrames(const PcmBuffer& from, std::uint32_t fromOffset, PcmBuffer& to, std::uint32_t toOffset,
                std::uint32_t count);

// The layer's channel rules, shared by the converter and by callers that mix
// by hand. A mono signal from any number of channels is, frame by frame, the
// channels' samples summed in channel order and multiplied by 1 / channel
// count, in single precision: two channels give (L + R) x 0.5, an equal-power
// loss for unrelated content, no change for a centred voice.
std::vector<float> mixToMono(const PcmBuffer& buffer);

// Straight-line resampling of a mono signal (our fallback where the
// high-quality converter is not used). ratio = fromRate / toRate; the output
// has floor(count / ratio) samples; sample i sits at position p = ratio * i
// of the input, k = floor(p), f = p - k (computed in double, then rounded to
// single): (1 - f) * in[k] + in[k + 1] * f while k + 1 is inside the input,
// in[k] for the last input sample, 0 beyond it. Equal rates copy the input.
std::vector<float> linearResample(std::span<const float> mono, double fromRate, double toRate);

}  // namespace orvanta::platform::audio
