// A stand-in for the program in the relaunch tests: one instance per socket,
// started as `RelaunchHelper <socket> <journal>`. It writes "<pid> serving"
// to the journal once it holds the socket and "<pid> ended" as it exits.
// Messages: "relaunch" starts its replacement the program's way; "quit" ends
// it; the handover request of its replacement makes it let go and end. Its
// first line, "<pid> named <name>", is the name the kernel gave it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Workspace/Relaunch.hpp"

using orvanta::platform::InstanceChannel;
using orvanta::platform::Relaunch;

namespace {

void journal(const std::string& path, const std::string& what) {
    const std::string line = std::to_string(::getpid()) + " " + what + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string socket = argv[1];
    const std::string log = argv[2];
    const std::vector<std::string> arguments(argv, argv + argc);
    {
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        journal(log, "named " + name);
    }

    std::mutex m;
    std::condition_variable wake;
    std::vector<std::string> inbox;
    auto handler = [&](std::string message) {
        {
            std::lock_guard lock(m);
            inbox.push_back(std::move(message));
        }
        wake.notify_all();
    };

    const auto predecessor = Relaunch::takePredecessor();
    std::unique_ptr<InstanceChannel> channel = InstanceChannel::listen(socket, handler);
    if (!channel && predecessor) channel = Relaunch::takeOver(*predecessor, socket, handler, std::chrono::seconds(10));
    if (!channel) {
        journal(log, "second");
        return 3;
    }
    journal(log, std::string("serving") + (std::getenv(std::string(Relaunch::variable).c_str()) ? " with-variable" : ""));

    std::optional<Relaunch::Pending> pending;
    for (;;) {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return !inbox.empty(); });
        const std::string message = inbox.front();
        inbox.erase(inbox.begin());
        lock.unlock();
        if (message == "quit") break;
        if (message == "relaunch") {
            pending = Relaunch::spawnReplacement(arguments);
            journal(log, "relaunching " + std::to_string(pending->child));
        } else if (pending && Relaunch::isHandover(message, *pending)) {
            channel.reset();
            // A slow shutdown: the replacement must wait for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        } else {
            journal(log, "ignored " + message);
        }
    }
    channel.reset();
    journal(log, "ended");
    return 0;
}
