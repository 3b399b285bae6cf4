/*
 * Reads a voice from a raw float file or from JSON and cuts out the style row that suits a phoneme
 * count. Both loaders build one flat vector, row after row, and pass it to the constructor, which
 * checks the total size for both. Writing uses the same little-endian layout as reading, and
 * slices are copies that do not depend on the pack's lifetime.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

// Ties the header's literal size to the row and column constants used for indexing. If only one
// side changed, slice could read outside the table.
static_assert(KokoroAneVoicePack::elementCount ==
              static_cast<std::size_t>(KokoroAneConstants::voicePackRows) * KokoroAneConstants::voicePackCols);
// Loading and saving reinterpret 32-bit words as floats, which needs this exact format.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

namespace {

KokoroAneError invalidVoicePack(std::string reason) {
    return KokoroAneError(KokoroAneError::InvalidVoicePack{std::move(reason)});
}

// Swapping bytes twice restores them, so the same function serves reading and writing.
std::uint32_t fromLittleEndian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
}

}  // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount)
        throw invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                               std::to_string(storage_.size()));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const fs::path& from) {
    std::error_code ec;
    if (!fs::exists(from, ec)) throw KokoroAneError(KokoroAneError::VoicePackMissing{from});
    const std::string bytes = orvanta::platform::files::readFile(from);
    // The division below would silently drop leftover bytes: a file of 522241 bytes would pass as
    // a full table of 522240.
    if (bytes.size() % sizeof(float) != 0)
        throw invalidVoicePack("file size " + std::to_string(bytes.size()) + " is not a multiple of sizeof(Float)=" +
                               std::to_string(sizeof(float)));
    std::vector<float> values(bytes.size() / sizeof(float));
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + i * sizeof(float), sizeof(word));
        values[i] = std::bit_cast<float>(fromLittleEndian(word));
    }
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack KokoroAneVoicePack::loadFromJSON(std::string_view json) {
    const nlohmann::json root = nlohmann::json::parse(json);
    if (!root.is_object()) throw invalidVoicePack("JSON voice pack is not an object");
    const auto cols = static_cast<std::size_t>(KokoroAneConstants::voicePackCols);
    std::vector<float> values;
    values.reserve(elementCount);
    // Rows are fetched by key in counting order, so the order of members in the JSON does not
    // matter. Row k starts at value (k - 1) * 256.
    for (int k = 1; k <= KokoroAneConstants::voicePackRows; ++k) {
        const auto it = root.find(std::to_string(k));
        const bool usable = it != root.end() && it->is_array() && it->size() == cols &&
                            std::all_of(it->begin(), it->end(), [](const nlohmann::json& v) { return v.is_number(); });
        if (!usable)
            throw invalidVoicePack("JSON voice pack row " + std::to_string(k) + " missing or not " +
                                   std::to_string(cols) + " numbers");
        for (const auto& v : *it) values.push_back(static_cast<float>(v.get<double>()));
    }
    return KokoroAneVoicePack(std::move(values));
}

std::string KokoroAneVoicePack::binaryData() const {
    std::string bytes(rawByteCount, '\0');
    for (std::size_t i = 0; i < storage_.size(); ++i) {
        const std::uint32_t word = fromLittleEndian(std::bit_cast<std::uint32_t>(storage_[i]));
        std::memcpy(bytes.data() + i * sizeof(float), &word, sizeof(word));
    }
    return bytes;
}

KokoroAneVoicePack::Slice KokoroAneVoicePack::slice(std::int64_t phonemeCount) const {
    const std::int64_t last = KokoroAneConstants::voicePackRows - 1;
    // Counts of 1 or less, negatives included, take row 0, and 510 or more take row 509. A count
    // of 42 takes row 41, which starts at value 41 * 256 = 10496.
    const std::int64_t row = phonemeCount <= 1 ? 0 : std::min(phonemeCount - 1, last);
    const auto cols = static_cast<std::size_t>(KokoroAneConstants::voicePackCols);
    const auto half = cols / 2;
    const float* base = storage_.data() + static_cast<std::size_t>(row) * cols;
    // Slice lists the prosody half first although it lies second in the row, so the ranges appear
    // in reverse order here.
    return Slice{std::vector<float>(base + half, base + cols), std::vector<float>(base, base + half)};
}

}  // namespace nimbrel
