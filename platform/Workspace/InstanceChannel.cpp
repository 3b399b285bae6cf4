#include "platform/Workspace/InstanceChannel.hpp"

#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Paths/StandardPaths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orvanta::platform {

namespace {

std::system_error systemError(const std::string& what) { return {errno, std::generic_category(), what}; }

// A socket's address. A path too long for sun_path (a deep home or cache
// folder) is reached through its folder's descriptor, /proc/self/fd/N/name,
// so the socket stays in our own folder whatever its depth; the descriptor
// lives as long as the address is used.
class SocketAddress {
public:
    explicit SocketAddress(const std::filesystem::path& path) {
        address_.sun_family = AF_UNIX;
        std::string text = path.string();
        if (text.size() >= sizeof address_.sun_path) {
            folder_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0) return;
            text = "/proc/self/fd/" + std::to_string(folder_) + "/" + path.filename().string();
            if (text.size() >= sizeof address_.sun_path) return;
        }
        std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
        valid_ = true;
    }
    ~SocketAddress() {
        if (folder_ >= 0) ::close(folder_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    explicit operator bool() const { return valid_; }
    const sockaddr_un& operator*() const { return address_; }
    const sockaddr_un* operator->() const { return &address_; }

private:
    sockaddr_un address_{};
    int folder_ = -1;
    bool valid_ = false;
};

// An owner-only folder that this user owns; refuses anything else.
void ensurePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw systemError("instance folder");
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw std::system_error(EPERM, std::generic_category(), "instance folder not ours: " + folder.string());
    if ((info.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
}

int connectTo(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The listener's user id as the kernel recorded it when it bound: a socket
// another user put where ours is expected never gets our message.
bool peerIsUs(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// Waits for `events` on fd until the deadline; false on timeout or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

std::filesystem::path InstanceChannel::defaultPath(const std::filesystem::path& dataFolder) {
    // One folder, one name, however it is written (relative, through a link,
    // with a trailing slash).
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(dataFolder, error).lexically_normal();
    if (auto resolved = std::filesystem::weakly_canonical(folder, error); !error) folder = resolved.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    const auto digest = crypto::sha256(folder.string());
    const std::string name =
        "instance-" + crypto::hexEncode(crypto::ByteView(digest.data(), digest.size())).substr(0, 16) + ".sock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / "orvanta" / name;
    // Under our own home, where no other user can make the folder first (as
    // anyone can in /tmp, leaving sign-in links with nowhere to go).
    return StandardPaths::cacheHome() / "orvanta" / name;
}

std::unique_ptr<InstanceChannel> InstanceChannel::listen(const std::filesystem::path& socket, Handler handler) {
    ensurePrivateFolder(socket.parent_path());
    const SocketAddress address(socket);
    if (!address) throw std::system_error(ENAMETOOLONG, std::generic_category(), "instance socket path");

    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw systemError("instance socket");
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            if (::listen(fd, 16) != 0) {
                ::close(fd);
                throw systemError("instance listen");
            }
            return std::unique_ptr<InstanceChannel>(new InstanceChannel(fd, socket, std::move(handler)));
        }
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) throw std::system_error(error, std::generic_category(), "instance bind");
        // Someone answers: the program already runs. Nobody: a dead one's socket.
        // (The folder is ours and private, so whoever answers is this user.)
        if (const int peer = connectTo(*address); peer >= 0) {
            ::close(peer);
            return nullptr;
        }
        ::unlink(socket.c_str());
    }
    throw std::system_error(EADDRINUSE, std::generic_category(), "instance bind");
}

bool InstanceChannel::send(const std::filesystem::path& socket, std::string_view message,
                           std::chrono::milliseconds timeout) {
    const SocketAddress address(socket);
    if (!address || message.size() >= maxMessageBytes || message.find('\n') != std::string_view::npos) return false;
    const int fd = connectTo(*address);
    if (fd < 0) return false;
    if (!peerIsUs(fd)) {
        ::close(fd);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line(message);
    line += '\n';
    bool delivered = false;
    std::string_view rest = line;
    while (!rest.empty() && waitFor(fd, POLLOUT, deadline)) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (rest.empty() && waitFor(fd, POLLIN, deadline)) {
        char answer[3] = {};
        delivered = ::recv(fd, answer, 3, MSG_WAITALL) == 3 && std::string_view(answer, 3) == "ok\n";
    }
    ::close(fd);
    return delivered;
}

InstanceChannel::InstanceChannel(int fd, std::filesystem::path path, Handler handler)
    : fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd_);
        throw systemError("instance pipe");
    }
    thread_ = std::thread([this] { run(); });
}

InstanceChannel::~InstanceChannel() {
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
}

void InstanceChannel::run() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;

        // Only this user's processes may talk to us.
        if (!peerIsUs(client)) {
            ::close(client);
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::string line;
        bool complete = false;
        while (!complete && line.size() < maxMessageBytes && waitFor(client, POLLIN, deadline)) {
            char buffer[1024];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
            if (const auto end = line.find('\n'); end != std::string::npos) {
                line.resize(end);
                complete = true;
            }
        }
        if (complete && line.size() < maxMessageBytes) {
            ::send(client, "ok\n", 3, MSG_NOSIGNAL);
            ::close(client);
            handler_(std::move(line));
        } else {
            ::close(client);
        }
    }
}

}  // namespace orvanta::platform
