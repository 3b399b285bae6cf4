#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace nimbrel {

// A safetensors file read whole and indexed, for the Chatterbox engines.
// Every failure is ChatterboxError::malformedAsset, except a failure to read
// the file or a JSON syntax error in its header, which pass through.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // Half-open byte range relative to dataStart().
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& url);

    const std::map<std::string, Entry, std::less<>>& entries() const noexcept { return entries_; }
    std::int64_t dataStart() const noexcept { return dataStart_; }

    const Entry& entry(std::string_view name) const;
    // F32 or F16 data as 32-bit floats.
    std::vector<float> floatValues(std::string_view name) const;
    // I32 data only.
    std::vector<std::int32_t> int32Values(std::string_view name) const;
    // rows = product of all but the last dimension, cols = the last (1 when none).
    ChatterboxTables::Table table(std::string_view name) const;

private:
    std::string data_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::int64_t dataStart_ = 0;
};

}  // namespace nimbrel
