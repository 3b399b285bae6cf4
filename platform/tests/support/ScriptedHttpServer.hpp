#pragma once

// Header-only, without GoogleTest, so that fuzz targets can use it too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::testing {

// A raw HTTP/1.1 server on 127.0.0.1 (ephemeral port) that writes scripted
// answers byte for byte, for the answers no server library would write:
// folded header lines, broken status lines, lengths that lie. Each request
// (its head, then as many body bytes as its Content-Length says) takes the
// next answer, in the order requests arrive on any connection; a request
// with no answer left gets its connection closed. One thread serves every
// connection; the server stops when destroyed.
//
//   ScriptedHttpServer server;
//   server.script({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false}});
//   client.send({.url = server.url("/")});
class ScriptedHttpServer {
public:
    struct Answer {
        std::string bytes;
        // Close the connection once written; otherwise wait there for the
        // next request (the connection closes after `idle` without one).
        bool close = true;
    };

    explicit ScriptedHttpServer(std::chrono::milliseconds idle = std::chrono::seconds(5)) : idle_(idle) {
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            std::string value = std::getenv(name) ? std::getenv(name) : "";
            if (value.find("127.0.0.1") == std::string::npos) {
                if (!value.empty()) value += ',';
                ::setenv(name, (value + "127.0.0.1,localhost,::1").c_str(), 1);
            }
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            closeAll();
            throw std::runtime_error("ScriptedHttpServer: cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~ScriptedHttpServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        poke();
        thread_.join();
        closeAll();
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Replaces the answers still to give, and starts the counts again.
    void script(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        answers_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
        requests_.clear();
        connections_ = 0;
    }

    int port() const noexcept { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path = "/") const { return origin() + std::string(path); }

    // Connections accepted since the last script().
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // The heads of the requests read since the last script(), in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t answersLeft() const {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        int fd = -1;
        std::string in;
        std::string out;
        bool closeAfterWrite = false;
        bool peerDone = false;
        Clock::time_point lastActivity = Clock::now();
    };

    void poke() {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    }

    void closeAll() {
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
        listener_ = wake_[0] = wake_[1] = -1;
    }

    static std::optional<std::size_t> contentLength(std::string_view head) {
        std::size_t at = 0;
        while ((at = head.find('\n', at)) != std::string_view::npos) {
            ++at;
            const std::string_view name = "content-length:";
            if (head.size() - at < name.size()) break;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i)
                same = static_cast<char>(std::tolower(static_cast<unsigned char>(head[at + i]))) == name[i];
            if (!same) continue;
            std::size_t value = 0;
            for (std::size_t i = at + name.size(); i < head.size() && head[i] != '\r' && head[i] != '\n'; ++i)
                if (head[i] >= '0' && head[i] <= '9') value = value * 10 + static_cast<std::size_t>(head[i] - '0');
            return value;
        }
        return std::nullopt;
    }

    // Takes every complete request out of the connection's input and queues
    // their answers; false when the connection is to be closed now.
    bool answerRequests(Connection& c) {
        for (;;) {
            if (c.closeAfterWrite) return true;  // nothing more is read there
            const auto end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) return true;
            const std::size_t body = contentLength(std::string_view(c.in).substr(0, end + 2)).value_or(0);
            if (c.in.size() < end + 4 + body) return true;
            std::lock_guard lock(mutex_);
            requests_.push_back(c.in.substr(0, end + 4));
            c.in.erase(0, end + 4 + body);
            if (answers_.empty()) {
                // Nothing left to say: close, once what is queued is out.
                c.closeAfterWrite = true;
                return !c.out.empty();
            }
            c.out += answers_.front().bytes;
            c.closeAfterWrite = answers_.front().close;
            answers_.pop_front();
        }
    }

    void run() {
        std::vector<Connection> connections;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
            }
            std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            for (const auto& c : connections)
                fds.push_back({c.fd, static_cast<short>(c.out.empty() ? (c.peerDone ? 0 : POLLIN) : POLLOUT), 0});
            ::poll(fds.data(), fds.size(), 20);
            if (fds[1].revents != 0) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0) break;
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    connections.push_back({fd});
                    std::lock_guard lock(mutex_);
                    ++connections_;
                }
            }
            const auto now = Clock::now();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& c = connections[i];
                const short events = i + 2 < fds.size() && fds[i + 2].fd == c.fd ? fds[i + 2].revents : 0;
                bool keep = true;
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[16384];
                    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c.in.append(buffer, static_cast<std::size_t>(n));
                        c.lastActivity = now;
                        keep = answerRequests(c);
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        c.peerDone = true;
                        keep = !c.out.empty() && n == 0;
                    }
                }
                if (keep && !c.out.empty() && (events & POLLOUT)) {
                    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                    if (n > 0) {
                        c.out.erase(0, static_cast<std::size_t>(n));
                        c.lastActivity = now;
                    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                        keep = false;
                    }
                }
                if (keep && c.out.empty() && (c.closeAfterWrite || c.peerDone)) keep = false;
                if (keep && now - c.lastActivity > idle_) keep = false;
                if (!keep) {
                    ::shutdown(c.fd, SHUT_RDWR);
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        }
        for (auto& c : connections) ::close(c.fd);
    }

    std::chrono::milliseconds idle_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::deque<Answer> answers_;
    std::vector<std::string> requests_;
    std::size_t connections_ = 0;
};

}  // namespace orvanta::testing
