#pragma once

// Raw 32-bit float files, the form the tests exchange with their NumPy
// reference scripts (numpy.fromfile / tofile, native byte order).
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace nimbrel::testsupport {

inline void writeFloats(const std::filesystem::path& path, std::span<const float> values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
}

inline std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> values(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes));
    return values;
}

}  // namespace nimbrel::testsupport
