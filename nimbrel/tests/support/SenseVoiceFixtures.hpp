#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// A SenseVoice model folder with real graphs, made by
// nimbrel/tests/support/sensevoice_fixtures.py with the given key=value
// options (see the script's header). Only read, so made once per process.
inline std::filesystem::path senseVoiceFolder(const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("sensevoice_fixtures.py", "folder", options);
}

// Audio whose generated front end gives one feature frame per code, carrying
// the code (a token id of the generated encoder, 0 for blank). Every sample
// of a frame holds its code, so a token has energy all through its frame,
// a blank is silence, and a window starting anywhere inside a frame still
// reads that frame's code.
inline std::vector<float> senseVoiceAudioForCodes(const std::vector<int>& codes) {
    constexpr std::size_t hop = 960;
    std::vector<float> audio(codes.size() * hop, 0.0f);
    for (std::size_t t = 0; t < codes.size(); ++t)
        std::fill_n(audio.begin() + static_cast<std::ptrdiff_t>(t * hop), hop, static_cast<float>(codes[t]) / 32768.0f);
    return audio;
}

}  // namespace nimbrel::testsupport
