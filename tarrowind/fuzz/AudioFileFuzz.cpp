// Audio of arbitrary bytes through the loader: a file that libsndfile may or
// may not recognise, loaded as 16 kHz mono (at most its first 30 s), and
// the same range through the incremental loader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tarrowind/Core/Audio/AudioProcessor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("audio-fuzz-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const tarrowind::ChannelMode mode = size > 0 && (data[0] & 1)
                                            ? tarrowind::ChannelMode(tarrowind::SpecificChannel{data[0] >> 1})
                                            : tarrowind::ChannelMode(tarrowind::SumChannels{});
    try {
        auto samples = tarrowind::AudioProcessor::loadAudioAsFloatArray(path, mode, 0, 30);
        (void)samples;
    } catch (...) {
    }
    try {
        auto buffer = tarrowind::AudioProcessor::loadAudio(path, mode, 0.5, 10, 4096);
        (void)buffer;
    } catch (...) {
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
