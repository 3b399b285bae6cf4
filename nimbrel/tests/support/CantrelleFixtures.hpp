#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

namespace nimbrel::testsupport {

// A generated Cantrelle model folder (see cantrelle_fixtures.py, kind "repo"),
// made once per process for each set of options; only read.
inline std::filesystem::path sharedCantrelleRepo(const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("cantrelle_fixtures.py", "repo", options);
}

// Puts `repo` where a store built with `base` and the variant looks for it.
inline void placeCantrelleRepo(const std::filesystem::path& repo, const std::filesystem::path& base,
                               const std::string& variantRaw) {
    const auto folder = base / "cantrelle-v2-coreml" / variantRaw;
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::create_directory_symlink(repo, folder);
}

// What the generated models say about a token id.
struct CantrelleToneCode {
    // Tone of the token's frames.
    static double frequency(std::int32_t id) { return 300.0 + 40.0 * id; }
    // Frames of the token at speed 1 for the encoder option base=<base>.
    static std::int64_t frames(std::int32_t id, int base = 2) { return id == 0 ? 0 : base + id % 5; }
    // Frames at another speed: the encoder predicts frames - 0.5.
    static std::int64_t frames(std::int32_t id, int base, float speed) {
        if (id == 0) return 0;
        return static_cast<std::int64_t>(std::ceil((1.0f / speed) * (static_cast<float>(frames(id, base)) - 0.5f)));
    }
    // Peak level of the tone synthesiser of a bucket.
    static double amplitude(int bucket) { return 0.25 + bucket / 8192.0; }
};

}  // namespace nimbrel::testsupport
