#include "platform/Workspace/Relaunch.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/Crypto/Crypto.hpp"
#include "platform/Crypto/Encoding.hpp"

extern char** environ;

namespace orvanta::platform {

namespace {

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Until `pid` has ended or the deadline passed; true when it ended. A process
// descriptor sees the very process, never one that reused its number.
bool waitForEnd(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return true;
        while (!processGone(pid)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        ended = ready > 0;
        break;
    }
    ::close(fd);
    return ended;
}

constexpr const char* selfExe = "/proc/self/exe";

// The kernel's name of this process (at most 15 bytes).
std::string processName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// argv[0] as the kernel keeps it.
std::string firstArgument() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

}  // namespace

std::filesystem::path Relaunch::runningProgram() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink(selfExe, error);
    if (error || !path.is_absolute()) return selfExe;
    // The same file, not merely the same name: a rebuilt or upgraded program
    // at that path is not the one running.
    struct stat running {};
    struct stat named {};
    if (::stat(selfExe, &running) != 0 || ::stat(path.c_str(), &named) != 0) return selfExe;
    if (running.st_dev != named.st_dev || running.st_ino != named.st_ino) return selfExe;
    return path;
}

Relaunch::Pending Relaunch::spawnReplacement(const std::vector<std::string>& arguments,
                                             const std::filesystem::path& given) {
    if (arguments.empty()) throw std::system_error(EINVAL, std::generic_category(), "relaunch arguments");
    const std::filesystem::path program = given.empty() ? runningProgram() : given;
    Pending pending;
    pending.token = crypto::hexEncode(crypto::randomBytes(16));
    const std::string handover =
        std::string(variable) + "=" + std::to_string(::getpid()) + " " + pending.token;

    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Our environment, less an earlier handover of our own.
    std::vector<char*> envp;
    const std::string prefix = std::string(variable) + "=";
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char*>(handover.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sockets, the sound server's connection and the like stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session: the replacement outlives us and our terminal's signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), "relaunch");
    pending.child = child;
    // Reaped whenever it ends, so a replacement that fails leaves no zombie.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pending;
}

bool Relaunch::isHandover(std::string_view message, const Pending& pending) {
    if (pending.token.empty() || !message.starts_with(messagePrefix)) return false;
    message.remove_prefix(messagePrefix.size());
    return crypto::constantTimeEqual(message, std::string_view(pending.token));
}

std::optional<Relaunch::Predecessor> Relaunch::takePredecessor() {
    const std::string name(variable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    const std::string text = value;
    ::unsetenv(name.c_str());
    // Started through /proc/self/exe (our file was replaced meanwhile): the
    // kernel named us "exe"; the name we were started under comes back.
    if (processName() == "exe") {
        const std::string first = std::filesystem::path(firstArgument()).filename().string();
        if (!first.empty() && first != "exe") ::prctl(PR_SET_NAME, first.substr(0, 15).c_str(), 0, 0, 0);
    }
    const auto space = text.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 >= text.size()) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + space || pid <= 1) return std::nullopt;
    return Predecessor{static_cast<pid_t>(pid), text.substr(space + 1)};
}

std::unique_ptr<InstanceChannel> Relaunch::takeOver(const Predecessor& predecessor, const std::filesystem::path& socket,
                                                    InstanceChannel::Handler handler, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // No answer means it already let go (or died): its end is awaited all the same.
    InstanceChannel::send(socket, std::string(messagePrefix) + predecessor.token,
                          std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(3)));
    if (!waitForEnd(predecessor.pid, deadline)) return nullptr;
    return InstanceChannel::listen(socket, std::move(handler));
}

}  // namespace orvanta::platform
