#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::testing {

// An HTTP server on 127.0.0.1 with an ephemeral port, for tests. The port is
// bound on construction, so url() works at once (handlers may point at each
// other). Register handlers on server() before start(), or pass a setup
// function to the constructor, which then starts at once; the server stops
// when destroyed. A server is started at most once.
//
//   LocalHttpServer server([](httplib::Server& s) {
//       s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
//           res.set_content("hi", "text/plain");
//       });
//   });
//   client.send({.url = server.url("/hello")});
//
// A handler that must stall (to test timeouts or cancellation) calls
// pause(): it returns early once the server is stopping, so tear-down never
// waits on a sleeping handler.
class LocalHttpServer {
public:
    LocalHttpServer();
    explicit LocalHttpServer(const std::function<void(httplib::Server&)>& setup);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() noexcept { return server_; }

    // Serves on a thread of its own.
    void start();
    // Wakes paused handlers, stops the server and joins its thread. Idempotent.
    void stop();

    int port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "/") const;
    std::string origin() const;

    // Sleeps for `duration` or until stop(); true when the full time passed.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const;

    // Serves `events` (each sent as it is, e.g. "data: {...}\n\n") on GET and
    // POST `path` with chunked encoding, waiting `gap` before each one.
    void addEventStream(const std::string& path, std::vector<std::string> events, std::chrono::milliseconds gap,
                        std::string contentType = "text/event-stream", int status = 200);

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    bool started_ = false;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

// Shuts down this process's connections accepted on 127.0.0.1:`port` (not
// the listening socket), so a stopping test server's threads end at once.
void shutDownAcceptedConnections(int port);

}  // namespace orvanta::testing
