/*
 * Starts a dbus-daemon as a child and learns its address through a pipe: the constructor returns
 * only once the daemon has printed it. The child leads its own process group, which the destructor
 * signals as a whole.
 */
#include "platform/tests/support/PrivateSessionBus.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace orvanta::testing {

PrivateSessionBus::PrivateSessionBus(const std::map<std::string, std::string>& environment) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("PrivateSessionBus: no pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("PrivateSessionBus: cannot fork");
    if (pid_ == 0) {
        // The daemon's own process group, so stopping it also stops the
        // services it started.
        setpgid(0, 0);
        close(pipeFds[0]);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        const std::string printAddress = "--print-address=" + std::to_string(pipeFds[1]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", printAddress.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first.
    setpgid(pid_, pid_);
    // Without this the parent would hold a write end itself, and the read below would never see
    // the end of the pipe if the daemon fails to start.
    close(pipeFds[1]);
    std::string line;
    char buffer[256];
    // The address may arrive in pieces; the newline marks it complete.
    while (line.find('\n') == std::string::npos) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    // Throwing from the constructor skips the destructor, so the child is reaped here.
    if (line.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("PrivateSessionBus: dbus-daemon did not start");
    }
    address_ = line;
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ <= 0) return;
    // A negative pid signals the whole group.
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace orvanta::testing
