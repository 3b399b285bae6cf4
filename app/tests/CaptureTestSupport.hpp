#pragma once

// Shared pieces of the capture, detection and transcription tests: a debug
// log whose lines can be read back, a scripted speech engine, audio helpers
// and a window published on an X display the way a window manager would.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Transcription/ExclusiveGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "core/DebugLog.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

// A debug log in a temporary folder.
class ReadableLog {
public:
    ReadableLog() : log_(dir_.path(), nullptr) {}
    DebugLog& log() { return log_; }
    std::vector<std::string> lines();
    bool contains(const std::string& text);

private:
    TempDir dir_;
    DebugLog log_;
};

struct EngineCall {
    std::size_t samples = 0;
    std::vector<std::string> languages;
    std::optional<std::string> locked;
    bool wait = false;
};

// An engine whose answers come from a function; it keeps every call and
// serialises them with its own gate, as real engines do.
class ScriptedEngine final : public SpeechEngine {
public:
    using Reply = std::function<std::optional<SpeechOutput>(const EngineCall&)>;
    explicit ScriptedEngine(Reply reply, double maxSeconds = 27.0) : reply_(std::move(reply)), maxSeconds_(maxSeconds) {}

    std::string displayName() const override { return "Scripted"; }
    double maxUtteranceSeconds() const override { return maxSeconds_; }
    bool isReady() const override { return true; }
    void load(const SettingsData&, StateHandler onState) override {
        if (onState) onState(EngineReady{});
    }
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                           const std::optional<std::string>& locked, bool wait) override;
    std::vector<EngineCall> calls();
    // Calls waiting for the engine while another one runs.
    std::size_t waitingCalls() const { return gate_.waiterCount(); }

private:
    Reply reply_;
    double maxSeconds_;
    ExclusiveGate gate_;
    std::mutex mutex_;
    std::vector<EngineCall> calls_;
};

// A 16 kHz mono signal: `silenceBefore` s of zeros, `speech` s of a loud
// tone, `silenceAfter` s of zeros.
std::vector<float> toneUtterance(double silenceBefore, double speech, double silenceAfter);
// An audio file as 16 kHz mono floats.
std::vector<float> readMono16k(const std::filesystem::path& path);

// Polls `pred` until it holds or `limit` passes; its last answer.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A top-level window of another process on the X display, listed in the root
// window's client list with its title and process id. Removed when destroyed.
class DesktopWindow {
public:
    DesktopWindow(const std::string& title, int x, int y, int width, int height);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;
    pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace orvanta::testing
