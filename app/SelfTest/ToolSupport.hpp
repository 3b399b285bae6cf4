#pragma once

// Pieces shared by the developer test modes: a locked text buffer for
// streamed answers, child programs run without a shell, the speech
// synthesiser's command line and the check lines of the self-tests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tools {

// Where the test modes write their report (standard output by default).
using Printer = std::function<void(std::string_view line)>;
Printer standardOutput();

// What every test mode takes from the machine; empty members mean the real
// ones (see complete()).
struct ToolEnvironment {
    Printer print;
    // An environment variable of the process, read directly (present even when empty).
    std::function<std::optional<std::string>(const char*)> getenv;
    // The keychain's cloud API key.
    std::function<std::optional<std::string>()> keychainKey;
    // The folders searched for a ".env" (the working directory by default).
    std::vector<std::filesystem::path> envFolders;

    // Fills every empty member with the real service.
    void complete();
};

// Text that grows by streamed pieces from any thread.
class TextBuffer {
public:
    void append(std::string_view piece);
    std::string text() const;
    // The text without white space or line breaks at either end.
    std::string trimmed() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// A program started with an argument list (no shell); killed and reaped if
// still running when destroyed.
class ChildProcess {
public:
    // `captureOutput`: standard output goes to a pipe read by wait().
    explicit ChildProcess(const std::vector<std::string>& argv, bool captureOutput = false);
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const noexcept { return pid_ > 0; }
    // Waits for the end; the exit status (-1 when it never started or was
    // killed by a signal).
    int wait();
    // What it wrote on standard output (after wait).
    const std::string& output() const noexcept { return output_; }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::string output_;
    std::optional<int> status_;
};

// Runs a program to its end and returns its standard output, "" when it
// cannot start or writes something that is not UTF-8.
std::string runProcess(const std::vector<std::string>& argv);

// The speech synthesiser (espeak-ng). `voice` is one of the named voices
// ("Thomas": French, "Samantha": English) or a synthesiser voice; `fast`
// speaks at 250 words a minute; with `wavFile` the speech is written there
// instead of played on the default output.
std::vector<std::string> speechCommand(std::string_view voice, std::string_view text, bool fast = false,
                                       const std::optional<std::filesystem::path>& wavFile = std::nullopt);

// Speaks a sentence on the sound server's default output: synthesised into a
// temporary file, then played. The process ends once it has been played (at
// once when the synthesis failed).
std::unique_ptr<ChildProcess> playSpeech(const std::string& voice, const std::string& sentence);

// "  ✓ PASS  label — detail" / "  ✗ FAIL  label" (no dash without detail).
std::string checkLine(bool passed, std::string_view label, std::string_view detail = {});

// A fresh folder under the temporary folder, removed with its content when
// the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "orvanta-tool-");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    // Empty when the folder could not be made.
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Seconds elapsed since `start`.
double secondsSince(std::chrono::steady_clock::time_point start);
// The items with `separator` between them.
std::string joined(const std::vector<std::string>& items, std::string_view separator);

// printf into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvanta::tools
