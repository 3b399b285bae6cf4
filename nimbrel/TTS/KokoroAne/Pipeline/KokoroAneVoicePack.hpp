#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// One Kokoro voice: 510 style rows of 256 floats, row r serving phoneme
// strings of r + 1 scalars; columns 0-127 are the timbre half, 128-255 the
// prosody half. Every instance holds the full table.
class KokoroAneVoicePack {
public:
    static constexpr std::size_t elementCount = 510 * 256;
    static constexpr std::size_t rawByteCount = elementCount * sizeof(float);

    struct Slice {
        std::vector<float> styleS;       // prosody half
        std::vector<float> styleTimbre;  // timbre half
    };

    // Throws KokoroAneError::InvalidVoicePack unless given exactly 130560 values.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // A raw voice file: 130560 little-endian floats, no header. Throws
    // VoicePackMissing when absent, InvalidVoicePack on a wrong size; read
    // errors pass unchanged.
    static KokoroAneVoicePack load(const std::filesystem::path& from);
    // A JSON voice: members "1" to "510", each an array of 256 numbers
    // (row k - 1); other members are ignored. JSON errors pass unchanged.
    static KokoroAneVoicePack loadFromJSON(std::string_view json);

    const std::vector<float>& storage() const noexcept { return storage_; }
    // The raw file's bytes; load() of them gives this pack back bit for bit.
    std::string binaryData() const;
    // The row for a phoneme string of `phonemeCount` scalars, clamped to the table.
    Slice slice(std::int64_t phonemeCount) const;

private:
    std::vector<float> storage_;
};

}  // namespace nimbrel
