/*
 * Makes audio files for tests by running command-line tools, and measures decoded samples. The
 * generators build an argument list and hand it to one blocking runner, which throws on failure,
 * so a returned path means the tool reported success. The measuring functions are pure and work on
 * one run of samples, so interleaved channels must be separated first.
 */
#include "platform/tests/support/AudioFixtures.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvanta::testing {

void runTool(const std::vector<std::string>& args) {
    if (args.empty()) throw std::runtime_error("runTool needs a program");
    // posix_spawnp takes mutable char pointers; these point into `copy`, which must stay unchanged
    // until the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    // A signal can interrupt waitpid, hence the retry.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // Death by a signal counts as failure too, not just a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

std::filesystem::path makeSine(const std::filesystem::path& path, double sampleRate, int channels, double frequency,
                               double seconds, double amplitude, const std::vector<std::string>& encoding) {
    // Seventeen significant digits preserve a double exactly; std::to_string would turn 0.0000001
    // into 0.000000.
    auto text = [](double v) {
        std::ostringstream s;
        s.precision(17);
        s << v;
        return s.str();
    };
    // sox reads by position: `-n` is the empty input, options after it describe the output, and
    // effects follow the output path. `-D` turns dithering off, which would add random noise.
    std::vector<std::string> args{"sox", "-D", "-n", "-r", text(sampleRate), "-c", std::to_string(channels)};
    if (encoding.empty())
        args.insert(args.end(), {"-b", "16"});
    else
        args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), {path.string(), "synth", text(seconds), "sine", text(frequency), "vol", text(amplitude)});
    runTool(args);
    return path;
}

std::filesystem::path speak(const std::filesystem::path& path, const std::string& voice, const std::string& text) {
    runTool({"espeak-ng", "-v", voice, "-w", path.string(), text});
    return path;
}

std::vector<std::filesystem::path> pocketsphinxRecordings() {
    return {"/usr/share/pocketsphinx/test/data/cards/001.wav",
            "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav"};
}

double zeroCrossingFrequency(std::span<const float> samples, double sampleRate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Linear interpolation: -0.25 at index 9 and 0.75 at index 10 cross at 9 + 0.25 =
            // 9.25. The strict test on the earlier sample keeps the divisor nonzero.
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // n crossings span n - 1 periods: crossings at 10, 110 and 210 at 48000 Hz give 2 / 200 *
    // 48000 = 480 Hz.
    return (crossings - 1) / (last - first) * sampleRate;
}

// Whole periods of a sine with amplitude 0.5 give about 0.354, the amplitude over the square root
// of two.
double rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace orvanta::testing
