// The companion listener over Boost.Asio, with Boost.Beast for HTTP/1.1 heads
// and WebSocket framing. Everything below runs on one thread that owns the
// io_context, so sessions and the connection table need no locks; other
// threads only post work to it.
#include "platform/Network/WebListener.hpp"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace orvanta::platform::network {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Child processes (the browser the program opens…) must not inherit our
// sockets: an inherited listening socket keeps the port after stop().
void closeOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Binds `endpoint`; on a restart, waits up to two seconds for the old run's
// closing connections to release the port.
void bindWaitingForOldConnections(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool restarting) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        error_code ec;
        acceptor.bind(endpoint, ec);
        if (!ec) return;
        if (!restarting || ec != asio::error::address_in_use || std::chrono::steady_clock::now() >= deadline)
            throw boost::system::system_error(ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// How long a closing connection may keep sending before it is cut.
constexpr auto kLingerAfterReply = std::chrono::seconds(2);
constexpr auto kReplyWriteTimeout = std::chrono::seconds(10);

// The parser found the head complete but not valid HTTP/1.1; everything else
// (end of stream, size limits, timeouts, socket errors) is no answer at all.
bool isSyntaxError(const error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
    switch (static_cast<http::error>(ec.value())) {
        case http::error::bad_line_ending:
        case http::error::bad_method:
        case http::error::bad_target:
        case http::error::bad_version:
        case http::error::bad_field:
        case http::error::bad_value:
        case http::error::bad_content_length:
        case http::error::bad_transfer_encoding:
        case http::error::bad_obs_fold:
            return true;
        default:
            return false;
    }
}

// Accept failures that say nothing about the listening socket itself.
bool isTransientAcceptError(const error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system || ec == asio::error::interrupted ||
           ec == asio::error::try_again;
}

class BeastWebListener;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(BeastWebListener& owner, ConnectionId id, tcp::socket socket, std::string remote)
        : owner_(owner), id_(id), remote_(std::move(remote)), stream_(std::move(socket)) {}

    void start();
    void send(std::string text);
    void close();

private:
    void onHead(const error_code& ec);
    void reply(HttpReply answer);
    void linger();
    void drain(std::shared_ptr<std::array<char, 4096>> scratch);
    void upgrade();
    void readFrames();
    void writeNext();
    void depart();
    void finish();

    BeastWebListener& owner_;
    ConnectionId id_;
    std::string remote_;
    beast::tcp_stream stream_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<asio::steady_timer> hold_;  // a delayed answer's wait
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool open_ = false;
    bool finished_ = false;
    bool departed_ = false;
};

class BeastWebListener final : public WebListener {
public:
    ~BeastWebListener() override { stop(); }

    void start(const ListenerOptions& options, WebListenerDelegate& delegate) override;
    void stop() override;
    bool isListening() const override { return listening_.load(); }
    std::uint16_t port() const override { return port_.load(); }
    void sendText(ConnectionId id, std::string text) override;
    void close(ConnectionId id) override;

    // --- used by sessions, on the io thread ---------------------------------
    const ListenerOptions& options() const { return options_; }
    bool stopping() const { return stopping_; }
    WebListenerDelegate& delegate() { return *delegate_; }
    void forget(ConnectionId id) { sessions_.erase(id); }

private:
    void accept(tcp::acceptor& acceptor);
    void fail(const std::string& message);
    template <typename Fn>
    void post(Fn&& fn);

    ListenerOptions options_;
    WebListenerDelegate* delegate_ = nullptr;

    std::mutex ioMutex_;  // guards io_ for threads that post
    std::unique_ptr<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    std::unordered_map<ConnectionId, std::shared_ptr<Session>> sessions_;
    ConnectionId nextId_ = 0;
    bool stopping_ = false;

    std::atomic<bool> listening_{false};
    std::atomic<std::uint16_t> port_{0};
};

// --- session ----------------------------------------------------------------

void Session::start() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(owner_.options().maxHeadBytes));
    stream_.expires_after(owner_.options().headTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& ec, std::size_t) { self->onHead(ec); });
}

void Session::onHead(const error_code& ec) {
    if (finished_ || owner_.stopping()) return;
    RequestHead head;
    if (ec) {
        if (ec == beast::error::timeout || ec == http::error::header_limit) owner_.delegate().headFailed(id_);
        if (!isSyntaxError(ec)) return finish();
        head.wellFormed = false;
    } else {
        const auto& request = parser_->get();
        head.method = std::string(request.method_string());
        head.target = std::string(request.target());
        for (const auto& field : request) head.fields.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    RequestDecision decision = owner_.delegate().handle(id_, remote_, head);
    if (auto* answer = std::get_if<HttpReply>(&decision)) return reply(std::move(*answer));
    if (!head.wellFormed) return reply({400, "Bad Request", {{"Connection", "close"}}, {}});
    upgrade();
}

void Session::reply(HttpReply answer) {
    if (answer.delay > std::chrono::milliseconds::zero()) {
        hold_.emplace(stream_.get_executor(), answer.delay);
        answer.delay = {};
        hold_->async_wait([self = shared_from_this(), answer = std::move(answer)](const error_code& ec) mutable {
            if (ec || self->finished_ || self->owner_.stopping()) return;
            self->reply(std::move(answer));
        });
        return;
    }
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(11);
    response->result(static_cast<unsigned>(answer.status));
    response->reason(answer.reason);
    for (auto& field : answer.fields) response->insert(field.name, field.value);
    response->body() = std::move(answer.body);
    stream_.expires_after(kReplyWriteTimeout);
    http::async_write(stream_, *response, [self = shared_from_this(), response](const error_code& ec, std::size_t) {
        if (ec) return self->finish();
        self->linger();
    });
}

// Half-closes and drains what the peer still sends, so that closing does not
// reset the connection before the peer has read the answer. The deadline is
// set once: a peer trickling bytes must not keep the connection.
void Session::linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerAfterReply);
    drain(std::make_shared<std::array<char, 4096>>());
}

void Session::drain(std::shared_ptr<std::array<char, 4096>> scratch) {
    stream_.async_read_some(asio::buffer(*scratch), [self = shared_from_this(), scratch](const error_code& ec, std::size_t) {
        if (ec) return self->finish();
        self->drain(scratch);
    });
}

void Session::upgrade() {
    stream_.expires_never();  // the WebSocket's own timeouts take over
    ws_.emplace(std::move(stream_));
    ws_->set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        // Beast adds a Server field when there is none; name no library version.
        response.set(http::field::server, "Orvanta");
        response.set(http::field::connection, "Upgrade");
    }));
    // A peer that sends a close frame has left, even while the closing
    // handshake and the TCP teardown are still under way.
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close) return;
        open_ = false;
        depart();
    });
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = owner_.options().handshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_->set_option(timeouts);
    ws_->read_message_max(owner_.options().maxIncomingMessageBytes);
    ws_->auto_fragment(false);
    ws_->text(true);
    ws_->async_accept(parser_->release(), [self = shared_from_this()](const error_code& ec) {
        if (self->finished_ || self->owner_.stopping()) return;
        if (ec) return self->finish();
        self->open_ = true;
        self->buffer_.clear();
        self->owner_.delegate().webSocketOpened(self->id_);
        self->readFrames();
    });
}

// Messages from the page carry nothing we act on: read and drop them. Beast
// answers pings and completes the close handshake on its own.
void Session::readFrames() {
    ws_->async_read(buffer_, [self = shared_from_this()](const error_code& ec, std::size_t) {
        if (ec) return self->finish();
        self->buffer_.consume(self->buffer_.size());
        self->readFrames();
    });
}

void Session::send(std::string text) {
    if (!open_ || finished_) return;
    outbox_.push_back(std::move(text));
    if (!writing_) writeNext();
}

void Session::writeNext() {
    writing_ = true;
    ws_->async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](const error_code& ec, std::size_t) {
        self->writing_ = false;
        // A broken client is dropped by its read loop.
        if (ec) return self->outbox_.clear();
        self->outbox_.pop_front();
        if (!self->outbox_.empty() && !self->finished_) self->writeNext();
    });
}

void Session::close() {
    error_code ignored;
    if (ws_)
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    else
        stream_.socket().close(ignored);
    finish();
}

void Session::depart() {
    if (departed_) return;
    departed_ = true;
    owner_.forget(id_);
    if (!owner_.stopping()) owner_.delegate().closed(id_);
}

void Session::finish() {
    if (finished_) return;
    finished_ = true;
    open_ = false;
    if (hold_) hold_->cancel();
    error_code ignored;
    if (ws_)
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    else
        stream_.socket().close(ignored);
    depart();
}

// --- listener ---------------------------------------------------------------

template <typename Fn>
void BeastWebListener::post(Fn&& fn) {
    std::lock_guard lock(ioMutex_);
    if (io_) asio::post(*io_, std::forward<Fn>(fn));
}

void BeastWebListener::start(const ListenerOptions& options, WebListenerDelegate& delegate) {
    // Restarting on our own port: connections the old run closed may still be
    // finishing (a FIN not yet acknowledged on a busy machine) and the kernel
    // refuses the port until they do, which takes milliseconds.
    const bool restartingOnOwnPort = options.port != 0 && options.port == port_.load();
    stop();
    options_ = options;
    delegate_ = &delegate;
    stopping_ = false;
    auto io = std::make_unique<asio::io_context>(1);

    std::uint16_t port = options.port;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    for (const std::string& text : options.addresses) {
        try {
            const auto address = asio::ip::make_address(text);
            auto acceptor = std::make_unique<tcp::acceptor>(*io);
            const tcp::endpoint endpoint(address, port);
            acceptor->open(endpoint.protocol());
            closeOnExec(acceptor->native_handle());
            acceptor->set_option(tcp::acceptor::reuse_address(true));
            if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(true));
            bindWaitingForOldConnections(*acceptor, endpoint, restartingOnOwnPort);
            acceptor->listen(asio::socket_base::max_listen_connections);
            port = acceptor->local_endpoint().port();
            acceptors.push_back(std::move(acceptor));
        } catch (const boost::system::system_error& e) {
            throw ListenerError(text + " : " + e.code().message());
        }
    }
    if (acceptors.empty()) throw ListenerError("aucune adresse d'écoute");

    {
        std::lock_guard lock(ioMutex_);
        io_ = std::move(io);
        work_.emplace(io_->get_executor());
    }
    acceptors_ = std::move(acceptors);
    for (auto& acceptor : acceptors_) accept(*acceptor);
    port_ = port;
    listening_ = true;
    thread_ = std::thread([this] { io_->run(); });
}

void BeastWebListener::accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](const error_code& ec, tcp::socket socket) {
        if (stopping_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            if (!isTransientAcceptError(ec)) return fail(ec.message());
            // Out of descriptors and the like: try again shortly.
            auto timer = std::make_shared<asio::steady_timer>(*io_, std::chrono::milliseconds(100));
            timer->async_wait([this, &acceptor, timer](const error_code& waited) {
                if (!waited && !stopping_) accept(acceptor);
            });
            return;
        }
        closeOnExec(socket.native_handle());
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::string remote = "?";
        if (const auto endpoint = socket.remote_endpoint(ignored); !ignored) {
            auto address = endpoint.address();
            if (address.is_v6() && address.to_v6().is_v4_mapped())
                address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            remote = address.to_string();
        }
        const ConnectionId id = ++nextId_;
        if (delegate_->admit(id, remote)) {
            auto session = std::make_shared<Session>(*this, id, std::move(socket), remote);
            sessions_.emplace(id, session);
            session->start();
        } else {
            socket.close(ignored);
        }
        accept(acceptor);
    });
}

void BeastWebListener::fail(const std::string& message) {
    listening_ = false;
    error_code ignored;
    for (auto& acceptor : acceptors_) acceptor->close(ignored);
    delegate_->failed(message);
}

void BeastWebListener::stop() {
    if (!thread_.joinable()) return;
    post([this] {
        stopping_ = true;
        error_code ignored;
        for (auto& acceptor : acceptors_) acceptor->close(ignored);
        auto sessions = std::move(sessions_);
        sessions_.clear();
        for (auto& [id, session] : sessions) session->close();
        work_.reset();
        io_->stop();
    });
    thread_.join();
    listening_ = false;
    acceptors_.clear();
    sessions_.clear();
    std::lock_guard lock(ioMutex_);
    work_.reset();
    io_.reset();  // drops every handler still queued, and the sessions they hold
}

void BeastWebListener::sendText(ConnectionId id, std::string text) {
    post([this, id, text = std::move(text)]() mutable {
        if (const auto it = sessions_.find(id); it != sessions_.end()) it->second->send(std::move(text));
    });
}

void BeastWebListener::close(ConnectionId id) {
    post([this, id] {
        if (const auto it = sessions_.find(id); it != sessions_.end()) {
            auto session = it->second;
            session->close();
        }
    });
}

}  // namespace

std::unique_ptr<WebListener> makeWebListener() { return std::make_unique<BeastWebListener>(); }

}  // namespace orvanta::platform::network
