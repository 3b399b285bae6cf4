/*
 * Makes model fixtures by running a Python script as a child process and waiting for it, and tells
 * tests where the fetched models and tables lie. The folder functions only build paths from macros
 * set at compile time and do not check that anything exists there.
 */
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace orvanta::testing {

// Runs the script without a shell, so arguments need no quoting, and blocks until it ends. The
// child shares this process's environment and output, so the script's own messages show up in the
// test log.
void runFixtureScript(const std::filesystem::path& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> args{"/usr/bin/python3", script.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change from here until the
    // spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot start the ONNX fixture generator");
    int status = 0;
    // A signal handler may interrupt the wait; the child is still running then, so wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("cannot wait for the fixture generator");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the fixture generator failed: " + script.filename().string());
}

std::filesystem::path makeOnnxFixture(const std::filesystem::path& parent, const std::string& bundleName,
                                      const std::string& kind, const std::vector<std::string>& options) {
    const auto folder = parent / bundleName;
    // The script takes the kind first, then the output folder, then the options.
    std::vector<std::string> args{kind, folder.string()};
    args.insert(args.end(), options.begin(), options.end());
    runFixtureScript(sourcePath("platform/tests/support/onnx_fixtures.py"), args);
    return folder;
}

std::filesystem::path sileroVadDirectory() { return ORVANTA_SILERO_VAD_DIR; }

std::filesystem::path whisperTinyEnDirectory() { return ORVANTA_WHISPER_TINY_EN_DIR; }

std::filesystem::path gpt2RankTable() { return std::filesystem::path(ORVANTA_TIKTOKEN_DIR) / "encoders" / "gpt2.json"; }
std::filesystem::path kokoroVoicesDirectory() { return std::filesystem::path(ORVANTA_KOKORO_VOICES_DIR) / "voices"; }

}  // namespace orvanta::testing
