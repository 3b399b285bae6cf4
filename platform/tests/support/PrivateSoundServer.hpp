#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

// A PulseAudio server of the test's own (no system-wide instance, no
// autospawn, a private runtime folder) with a null output "test_sink" and a
// null microphone "test_mic" as defaults. While it lives, PULSE_SERVER points
// this process (and the tools it runs) at it. Stopped when destroyed.
class PrivateSoundServer {
public:
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // "unix:<runtime>/native"
    const std::string& address() const noexcept { return address_; }
    // Runs pactl with the arguments against this server; throws on failure.
    void pactl(const std::vector<std::string>& args) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::unique_ptr<ScopedEnv> serverEnv_;
};

// A child program (paplay, parec…) run against the private server; killed
// when destroyed.
class ChildProgram {
public:
    explicit ChildProgram(const std::vector<std::string>& args);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    pid_t pid() const noexcept { return pid_; }
    // Waits for it to end; its exit status.
    int wait();

private:
    pid_t pid_ = -1;
};

// An X server of the test's own (Xvfb on a free display number). While it
// lives, DISPLAY names it and WAYLAND_DISPLAY / XDG_SESSION_TYPE are unset.
class PrivateDisplay {
public:
    explicit PrivateDisplay(int width = 1280, int height = 800);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& name() const noexcept { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::unique_ptr<ScopedEnv> display_, wayland_, session_;
};

}  // namespace orvanta::testing
