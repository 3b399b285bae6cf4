#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneSolver.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nimbrel::testsupport {

// The generated Orbenne repository folder (orbenne_fixtures.py), made once
// per process: its audio is a sine at 200 + 20 x id Hz during each frame,
// silent for ids up to 8 (pad, space, pause punctuation).
inline const std::filesystem::path& orbenneRepository() {
    static orvanta::testing::TempDir* dir = [] {
        auto* d = new orvanta::testing::TempDir();
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/orbenne_fixtures.py"),
                                           {"repo", (d->path() / "orbenne").string()});
        return d;
    }();
    static const std::filesystem::path repo = dir->path() / "orbenne";
    return repo;
}

inline constexpr const char* kOrbenneRepoId = "Halvena/orbenne-coreml";
inline constexpr int kOrbenneFirstSpokenId = 9;

// Every file of the generated repository, relative to it.
inline std::vector<std::string> orbenneRepositoryFiles() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(orbenneRepository()))
        if (entry.is_regular_file())
            out.push_back(std::filesystem::relative(entry.path(), orbenneRepository()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// Serves the generated repository from the local hub, leaving out some files.
inline void serveOrbenne(FakeHub& hub, const std::vector<std::string>& leaveOut = {}) {
    for (const auto& file : orbenneRepositoryFiles())
        if (std::find(leaveOut.begin(), leaveOut.end(), file) == leaveOut.end())
            hub.add(kOrbenneRepoId, "main", file,
                    FakeHub::text(orvanta::platform::files::readFile(orbenneRepository() / file)));
}

// The fixture vocoder's sample i (of its whole output) in a frame of token `id`:
// amplitude x sin(2 pi (200 + 20 id) i / 48000).
inline float orbenneToneSample(long long id, long long i, float amplitude) {
    return amplitude * static_cast<float>(
                           std::sin(2.0 * M_PI * (200.0 + 20.0 * static_cast<double>(id)) * static_cast<double>(i) / 48000.0));
}

// What the generated models give for one pass: frame f of the features
// reads token index[f] (the pad slot past the ids); each generated frame but
// the last is the tone of its token, silence for pads and ids up to 8.
inline std::vector<float> orbenneExpectedSamples(const std::vector<std::int64_t>& prompt,
                                                 const std::vector<std::int64_t>& text, int promptFrames,
                                                 int featuresLength, float amplitude) {
    std::vector<std::int64_t> all = prompt;
    all.insert(all.end(), text.begin(), text.end());
    const auto index = OrbenneSolver::tokensIndex(static_cast<std::int64_t>(all.size()), featuresLength);
    const int generated = featuresLength - promptFrames;
    std::vector<float> out(static_cast<std::size_t>((generated - 1) * 512), 0.0f);
    for (int j = 0; j + 1 < generated; ++j) {
        const std::size_t slot = static_cast<std::size_t>(index[static_cast<std::size_t>(promptFrames + j)]);
        if (slot >= all.size() || all[slot] < kOrbenneFirstSpokenId) continue;
        for (int s = 0; s < 512; ++s)
            out[static_cast<std::size_t>(j * 512 + s)] = orbenneToneSample(all[slot], j * 512 + s, amplitude);
    }
    return out;
}

// A reference recording: `seconds` of a sine at 24 kHz written as 16-bit WAV.
inline std::filesystem::path writeReferenceWav(const std::filesystem::path& folder, double seconds, float amplitude,
                                               double hz = 220.0, int rate = 24000) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    const auto path = folder / ("reference-" + std::to_string(samples.size()) + "-" + std::to_string(rate) + ".wav");
    orvanta::platform::files::writeAtomically(path, AudioWAV::data(samples, rate, false));
    return path;
}

}  // namespace nimbrel::testsupport
