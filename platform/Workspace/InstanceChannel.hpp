#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvanta::platform {

// One running instance of the program per user, and a way for a second start
// to hand it a message: addresses opened through the "orva" link scheme
// arrive as `orvanta --open-url <address>`, which passes the address to the
// running instance and exits.
//
// The primary instance listens on a Unix socket in an owner-only folder of
// the user's runtime directory; it accepts only peers of the same user id and
// one line of at most `maxMessageBytes` per connection, answered "ok". A
// sender talks only to a listener of its own user id.
class InstanceChannel {
public:
    using Handler = std::function<void(std::string message)>;

    static constexpr std::size_t maxMessageBytes = 8192;

    // One instance per data folder, not per user: the same user with another
    // HOME or data folder (a second account on a shared uid, a test run)
    // starts an instance of its own. The socket is
    // $XDG_RUNTIME_DIR/orvanta/instance-<scope>.sock, else the same name in
    // the user's cache folder (~/.cache/orvanta/), never in a folder another
    // user could make first; <scope> is the first 16 hex digits of the
    // SHA-256 of the folder's absolute, symlink-resolved path. A path longer
    // than a socket address holds is reached through its folder.
    static std::filesystem::path defaultPath(const std::filesystem::path& dataFolder);

    // Becomes the primary instance: `handler` receives each message on the
    // channel's own thread. Nothing when another instance already listens
    // there (a leftover socket of a dead one is replaced). Throws
    // std::system_error when the socket cannot be made.
    static std::unique_ptr<InstanceChannel> listen(const std::filesystem::path& socket, Handler handler);

    // Hands `message` (one line) to the primary instance; false when none
    // took it within `timeout`.
    static bool send(const std::filesystem::path& socket, std::string_view message,
                     std::chrono::milliseconds timeout = std::chrono::seconds(3));

    // Stops listening and removes the socket.
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

private:
    InstanceChannel(int fd, std::filesystem::path path, Handler handler);
    void run();

    int fd_;
    int wake_[2] = {-1, -1};
    std::filesystem::path path_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace orvanta::platform
