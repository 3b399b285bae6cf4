/*
 * Runs child programs, gathers streamed text and formats report lines for the test modes. A
 * ChildProcess is spawned in its constructor, drained and reaped in wait(), and killed by its
 * destructor if nobody waited. Speech builds on this: one process writes a sound file in a
 * temporary folder, and a second one plays it while owning that folder. Failures to start or to
 * create the folder show as an unstarted process or an empty path, not as exceptions.
 */
#include "app/SelfTest/ToolSupport.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/Keychain.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

extern char** environ;

namespace orvanta::tools {

Printer standardOutput() {
    return [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Flushed line by line so the report shows progress even when output goes to a pipe or a
        // file.
        std::fflush(stdout);
    };
}

void TextBuffer::append(std::string_view piece) {
    std::lock_guard lock(mutex_);
    text_.append(piece);
}

std::string TextBuffer::text() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock; a reference could be read while another thread appends.
    return text_;
}

// Takes the lock through text(), so it must not be called with the mutex held: a std::mutex cannot
// be locked twice by one thread.
std::string TextBuffer::trimmed() const { return std::string(platform::text::trimmedWhitespace(text())); }

void ToolEnvironment::complete() {
    if (!print) print = standardOutput();
    if (!getenv) {
        getenv = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        };
    }
    if (!keychainKey) keychainKey = [] { return Keychain::get(Keychain::anthropicAccount); };
    if (envFolders.empty()) {
        std::error_code ignored;
        // The error_code form does not throw when the working directory is gone; an empty path is
        // then added.
        envFolders.push_back(std::filesystem::current_path(ignored));
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureOutput) {
    // Leaves pid_ at -1, so wait() returns -1 at once. playSpeech relies on this for its failure
    // result.
    if (argv.empty()) return;
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn call. The list must end
    // with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (captureOutput) {
        // Close-on-exec keeps other children from inheriting the write end, which would hold back
        // the end of file. The copy made by dup2 lacks the flag, so the child's standard output
        // stays open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    }
    // Nothing of the child's chatter on the report: its errors go nowhere.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!captureOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop in wait() would never see the end
    // of file.
    if (captureOutput) ::close(fds[1]);
    if (failed != 0) {
        if (captureOutput) ::close(fds[0]);
        return;
    }
    pid_ = pid;
    pipe_ = captureOutput ? fds[0] : -1;
}

ChildProcess::~ChildProcess() {
    // Once a status is kept the child has been reaped and its number may belong to another
    // process, so no signal is sent. Otherwise wait() follows the kill so that no zombie remains.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (pipe_ >= 0) ::close(pipe_);
}

int ChildProcess::wait() {
    // A child can be reaped once, so later calls give the kept status.
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    // Reads to the end before waitpid: a child that fills the pipe blocks until someone reads, and
    // waiting first would then hang both sides.
    if (pipe_ >= 0) {
        char chunk[4096];
        while (true) {
            const ssize_t n = ::read(pipe_, chunk, sizeof chunk);
            if (n > 0) {
                output_.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(pipe_);
        pipe_ = -1;
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; an end by a signal gives -1.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return *status_;
}

std::string runProcess(const std::vector<std::string>& argv) {
    ChildProcess child(argv, true);
    child.wait();
    // The exit status is not looked at: a program that fails after writing valid text still has
    // its output returned.
    if (!platform::decodeUtf8(child.output())) return {};
    return child.output();
}

std::vector<std::string> speechCommand(std::string_view voice, std::string_view text, bool fast,
                                       const std::optional<std::filesystem::path>& wavFile) {
    std::string engineVoice(voice);
    if (voice == "Thomas") engineVoice = "fr";
    // The female American variant: the one the system recogniser reads best.
    if (voice == "Samantha") engineVoice = "en-us+f2";
    std::vector<std::string> argv{"espeak-ng", "-v", engineVoice};
    if (fast) argv.insert(argv.end(), {"-s", "250"});
    if (wavFile) argv.insert(argv.end(), {"-w", wavFile->string()});
    // The sentence is one argument, so its spaces and quotes need no escaping.
    argv.emplace_back(text);
    return argv;
}

namespace {

// A playback that owns the folder of the file it plays.
class SpokenSentence final : public ChildProcess {
public:
    SpokenSentence(const std::vector<std::string>& argv, std::unique_ptr<TemporaryFolder> folder)
        : ChildProcess(argv), folder_(std::move(folder)) {}

private:
    // Tied to this object's life: destroying it before the playback has ended removes the sound
    // file.
    std::unique_ptr<TemporaryFolder> folder_;
};

}  // namespace

std::unique_ptr<ChildProcess> playSpeech(const std::string& voice, const std::string& sentence) {
    auto folder = std::make_unique<TemporaryFolder>("orvanta-speech-");
    const auto file = folder->path() / "phrase.wav";
    // The synthesis runs to its end here, since the player needs the finished file.
    if (folder->path().empty() || ChildProcess(speechCommand(voice, sentence, false, file)).wait() != 0)
        return std::make_unique<ChildProcess>(std::vector<std::string>{});
    return std::make_unique<SpokenSentence>(std::vector<std::string>{"paplay", file.string()}, std::move(folder));
}

std::string checkLine(bool passed, std::string_view label, std::string_view detail) {
    std::string line = passed ? "  ✓ PASS  " : "  ✗ FAIL  ";
    line += label;
    if (!detail.empty()) {
        line += " — ";
        line += detail;
    }
    return line;
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    // mkdtemp needs the six X at the very end and writes the real name over them in place. On
    // failure path_ stays empty, and the destructor then removes nothing.
    std::string pattern = (base / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses up its argument list, hence the copy for it and the
    // original for the second pass.
    const int size = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string out;
    if (size > 0) {
        // One extra byte for the terminator, cut off again below: "%d ms" with 42 measures 5,
        // writes into 6 and returns 5.
        out.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(out.data(), out.size(), pattern, args);
        out.resize(static_cast<std::size_t>(size));
    }
    va_end(args);
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace orvanta::tools
