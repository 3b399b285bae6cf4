// Raw bytes on the single-instance socket, written in pieces whose size the
// first byte picks, as any process of this user could write them. A message
// reaches the handler exactly when the bytes hold a line break within the size
// limit, and it is the bytes before it; only then does the writer read "ok".
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Workspace/InstanceChannel.hpp"
#include "platform/fuzz/RetriedCalls.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

using orvanta::platform::InstanceChannel;
using Clock = std::chrono::steady_clock;

void check(bool holds) {
    if (!holds) std::abort();
}

struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;

    void push(std::string message) {
        {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
        }
        arrived.notify_all();
    }
    // Every message up to and including `last`; aborts when it does not come.
    std::vector<std::string> until(const std::string& last) {
        std::unique_lock lock(mutex);
        const bool came = arrived.wait_for(lock, std::chrono::seconds(8), [&] {
            return !messages.empty() && messages.back() == last;
        });
        check(came);
        return std::exchange(messages, {});
    }
};

// Writes `bytes` in pieces of `piece`, closes the writing side, and returns
// what the channel answers before it closes.
std::string talk(const std::filesystem::path& socket, std::string_view bytes, std::size_t piece) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    check(orvanta::fuzzing::connected(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    while (!bytes.empty()) {
        const ssize_t n = orvanta::fuzzing::sent(fd, bytes.data(), std::min(piece, bytes.size()), MSG_NOSIGNAL);
        if (n <= 0) break;  // the channel stopped reading
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        check(left > 0);  // the channel never keeps a writer waiting
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[64];
        const ssize_t n = orvanta::fuzzing::received(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const std::filesystem::path socket = scratch / "run" / "instance.sock";
    static Inbox inbox;
    static const auto channel = InstanceChannel::listen(socket, [](std::string message) { inbox.push(std::move(message)); });
    static std::uint64_t round = 0;
    check(channel != nullptr);
    if (size == 0) return 0;

    const std::size_t piece = 1 + data[0] * 41u;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string answer = talk(socket, bytes, piece);

    const auto end = bytes.find('\n');
    const bool taken = end != std::string_view::npos && end < InstanceChannel::maxMessageBytes;
    check(answer == (taken ? "ok\n" : ""));

    // A well-formed message after it marks where this input's messages end.
    const std::string marker = "orva://marker/" + std::to_string(++round);
    check(InstanceChannel::send(socket, marker));
    const auto received = inbox.until(marker);
    std::vector<std::string> expected;
    if (taken) expected.emplace_back(bytes.substr(0, end));
    expected.push_back(marker);
    check(received == expected);
    return 0;
}
