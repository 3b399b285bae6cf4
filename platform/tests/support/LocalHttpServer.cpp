#include "platform/tests/support/LocalHttpServer.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace orvanta::testing {

namespace {
// Requests to this machine never go through a proxy named in the
// environment, whatever machine the tests run on.
void bypassProxyForLoopback() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            std::string value = std::getenv(name) ? std::getenv(name) : "";
            if (!value.empty()) value += ',';
            value += "127.0.0.1,localhost,::1";
            ::setenv(name, value.c_str(), 1);
        }
    });
}
}  // namespace

void shutDownAcceptedConnections(int port) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return;
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            local.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening)
            continue;
        ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(fds);
}

LocalHttpServer::LocalHttpServer() {
    bypassProxyForLoopback();
    // Short keep-alive so that a client still holding a connection does not
    // delay tear-down for long.
    server_.set_keep_alive_timeout(1);
    // Small writes go out at once (no 40 ms delayed-ACK waits between the
    // head and the body).
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LocalHttpServer: cannot bind 127.0.0.1");
}

LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server&)>& setup) : LocalHttpServer() {
    setup(server_);
    start();
}

LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; wait for the accept loop so that stop()
    // right after start() is seen by it.
    for (int i = 0; i < 30000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The listening socket is only closed by a running server: run one that
    // was never started, so its port does not linger in the listen state.
    if (!started_) start();
    server_.stop();
    // Connections a client keeps alive would hold each serving thread for the
    // rest of its keep-alive wait (a second) before the join below returns.
    shutDownAcceptedConnections(port_);
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpServer::url(std::string_view path) const {
    std::string out = origin();
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

bool LocalHttpServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool LocalHttpServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void LocalHttpServer::addEventStream(const std::string& path, std::vector<std::string> events,
                                     std::chrono::milliseconds gap, std::string contentType, int status) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(events));
    auto handler = [this, shared, gap, contentType, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider(contentType, [this, shared, gap, index = std::size_t{0}](
                                                          size_t, httplib::DataSink& sink) mutable {
            if (index >= shared->size()) {
                sink.done();
                return true;
            }
            if (gap.count() > 0 && !pause(gap)) return false;
            const auto& event = (*shared)[index++];
            return sink.write(event.data(), event.size());
        });
    };
    server_.Get(path, handler);
    server_.Post(path, handler);
}

}  // namespace orvanta::testing
