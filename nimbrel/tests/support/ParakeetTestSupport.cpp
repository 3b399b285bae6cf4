/*
 * Supplies recogniser bundles and inputs with known decoding results. Bundles come from a Python
 * generator and are cached on disk per option list, for use across processes. The other functions
 * pack a token, a duration class and a probability into one float, and place it either in audio or
 * directly in an encoder output.
 */
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

extern char** environ;

namespace nimbrel::testing {

namespace fs = std::filesystem;

std::filesystem::path parakeetBundle(const std::vector<std::string>& options) {
    std::string key;
    // The order of the options counts. The key covers nothing else, so bundles made before a
    // change to the generator stay in use until the cache folder is deleted.
    for (const auto& option : options) key += option + ";";
    const fs::path cache = fs::temp_directory_path() / "parakeet-bundles";
    std::string bundle(1, 'b');
    bundle += std::to_string(std::hash<std::string>{}(key));
    const fs::path folder = cache / bundle;
    if (fs::exists(folder / "Preprocessor.mlmodelc")) return folder;
    fs::create_directories(cache);
    // Built aside and renamed into place, so parallel test processes never see half a bundle.
    const fs::path staging = cache / ("staging-" + std::to_string(::getpid()) + "-" + folder.filename().string());
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(staging);
    std::vector<std::string> args{"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/parakeet_fixtures.py").string(),
                                  staging.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must not change from here until the
    // spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot start the bundle generator");
    int status = 0;
    // Waits again when a signal interrupts the call.
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the bundle generator failed");
    std::error_code raced;
    // Fails when another process has already put its bundle there; that one is then returned and
    // the copy made here is dropped.
    fs::rename(staging, folder, raced);
    if (raced) fs::remove_all(staging);
    return folder;
}

float frameCode(const FrameCode& code) {
    // Token 5, class 2 and probability 0.5 give 42.5. The parts can be separated again only while
    // the class is 0 to 7 and the probability is at least 0 and below 1.
    return static_cast<float>(code.token * 8 + code.durationClass) + code.probability;
}

std::vector<float> codedAudio(const std::vector<FrameCode>& frames, std::size_t totalSamples) {
    std::vector<float> samples(totalSamples ? totalSamples : frames.size() * 1280, 0.0f);
    // Frames that start past the requested length are dropped: with 2000 samples, only frames 0
    // and 1 (samples 0 and 1280) are written.
    for (std::size_t i = 0; i < frames.size() && i * 1280 < samples.size(); ++i) {
        samples[i * 1280] = frameCode(frames[i]);
    }
    return samples;
}

orvanta::platform::ml::MLMultiArray encoderOutput(const std::vector<FrameCode>& frames, std::int64_t hidden, bool timeMajor) {
    const auto count = static_cast<std::int64_t>(frames.size());
    orvanta::platform::ml::MLMultiArray array(timeMajor ? std::vector<std::int64_t>{1, count, hidden} : std::vector<std::int64_t>{1, hidden, count},
                                             orvanta::platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < count; ++t) {
        for (std::int64_t h = 0; h < hidden; ++h) {
            const std::int64_t index[3] = {0, timeMajor ? t : h, timeMajor ? h : t};
            // Each hidden value of a frame holds the same code, so it does not matter which one is
            // read.
            array.setValue(index, frameCode(frames[static_cast<std::size_t>(t)]));
        }
    }
    return array;
}

}  // namespace nimbrel::testing
