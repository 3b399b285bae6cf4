/*
 * Forks a real pulseaudio process, waits for its Unix socket to appear, then points PulseAudio
 * clients at it through the environment; a second class forks parec on the null sink's monitor.
 * The two are linked only by PULSE_SERVER, which parec inherits when it is forked. So the server
 * is built first, ready() is checked, and a recorder is created and finished while the server
 * still lives. Each object stops its child by signal and reaps it with waitpid.
 */
#pragma once

// A PulseAudio server of the test's own, with one null sink ("orvanta_test")
// whose monitor records what is played, in a temporary folder; stopped when
// the object goes. PULSE_SERVER points at it while it lives.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

class PrivatePulseServer {
public:
    PrivatePulseServer() {
        const std::string dir = folder_.path().string();
        socket_ = dir + "/native";
        pid_ = ::fork();
        // These variables are set in the child alone, so the test process keeps its own HOME.
        // execlp returns only when it fails, and _exit then ends the child without running the
        // destructors it copied from the test.
        if (pid_ == 0) {
            ::setenv("HOME", dir.c_str(), 1);
            ::setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
            ::setenv("PULSE_STATE_PATH", dir.c_str(), 1);
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            // With -n the default script is skipped, so the modules come from the -L arguments.
            // Anonymous authentication spares clients a cookie.
            const std::string protocol = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
            ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "--use-pid-file=no", "-L", protocol.c_str(), "-L", "module-null-sink sink_name=orvanta_test",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits at most 200 × 25 ms, that is 5 seconds, for the socket; a server that never starts
        // leaves ready() false.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (std::filesystem::exists(socket_)) {
            const char* previous = std::getenv("PULSE_SERVER");
            // Copied at once, because the setenv below may invalidate the pointer getenv returned.
            if (previous != nullptr) previous_ = previous;
            ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
            ready_ = true;
        }
    }
    ~PrivatePulseServer() {
        if (previous_.empty())
            ::unsetenv("PULSE_SERVER");
        else
            ::setenv("PULSE_SERVER", previous_.c_str(), 1);
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and reap the same child twice.
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    bool ready() const noexcept { return ready_; }
    const std::filesystem::path& folder() const noexcept { return folder_.path(); }

private:
    TempDir folder_;
    std::string socket_;
    std::string previous_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Records the null sink's monitor as raw 16-bit mono at 22 050 Hz into a file
// until destroyed.
class SinkRecorder {
public:
    explicit SinkRecorder(std::filesystem::path file) : file_(std::move(file)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("parec", "parec", "--device=orvanta_test.monitor", "--raw", "--format=s16le", "--rate=22050",
                     "--channels=1", "--latency-msec=20", file_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connected and recording
    }
    ~SinkRecorder() { finish(); }
    // Stops recording; the file is complete afterwards.
    void finish() {
        // Resetting the pid makes a second call do nothing, so the destructor may follow an
        // explicit finish().
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

}  // namespace orvanta::testing
