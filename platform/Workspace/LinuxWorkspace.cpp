/*
 * Opens addresses through xdg-open and reads the machine's name and identifier from the system.
 * Both ways of opening start the same child process and return without waiting for it; a detached
 * thread collects its exit status and tells the callback, if there is one.
 */
#include "platform/Workspace/Workspace.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace orvanta::platform {

namespace {

std::optional<std::string> firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // A blank first line counts as no value, which lets machineIdentifier go on to its second
    // file.
    if (line.empty()) return std::nullopt;
    return line;
}

// PRETTY_HOSTNAME= of /etc/machine-info, unquoted.
std::optional<std::string> prettyHostName() {
    std::ifstream in("/etc/machine-info");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        // Skips the 16 characters of the key.
        std::string value = line.substr(16);
        // The size check keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

class LinuxWorkspace final : public Workspace {
public:
    bool openURL(const std::string& url) override { return open(url, {}); }

    void openURLWatched(const std::string& url, std::function<void(bool opened)> finished) override {
        // open gets a copy of the callback and calls it only once a child has started, so a failed
        // start is reported here, on the caller's thread.
        if (!open(url, finished) && finished) finished(false);
    }

    std::optional<std::string> hostName() const override {
        if (auto pretty = prettyHostName()) return pretty;
        char name[256] = {};
        // Leaving out the last byte of the zeroed buffer keeps the name terminated even when it is
        // cut.
        if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
        return std::string(name);
    }

    std::optional<std::string> machineIdentifier() const override {
        if (auto id = firstLine("/etc/machine-id")) return id;
        return firstLine("/var/lib/dbus/machine-id");
    }

private:
    // Starts xdg-open; `finished` hears its exit status (0: opened; 3 or 4:
    // no application could take the address).
    static bool open(const std::string& url, std::function<void(bool opened)> finished) {
        // The address goes as one argument: no shell ever reads it.
        std::string program = "xdg-open";
        // argv takes writable char pointers, hence a local copy of the const address.
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
        // Waiting here also reaps the child, so it leaves no zombie. The callback runs on this
        // thread, not on the caller's.
        std::thread([pid, finished = std::move(finished)] {
            int status = 0;
            const bool waited = ::waitpid(pid, &status, 0) == pid;
            if (finished) finished(waited && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }).detach();
        return true;
    }
};

}  // namespace

Workspace& Workspace::shared() {
    static LinuxWorkspace workspace;
    return workspace;
}

}  // namespace orvanta::platform
