#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

// An HTTPS server on 127.0.0.1 with an ephemeral port and a certificate made
// for it at construction (for 127.0.0.1 and localhost). Nothing trusts that
// certificate unless a client is given caFile() as its authority. Register
// handlers on server() and start(), or pass a setup function; stops when
// destroyed.
class SelfSignedHttpsServer {
public:
    SelfSignedHttpsServer();
    explicit SelfSignedHttpsServer(const std::function<void(httplib::SSLServer&)>& setup);
    ~SelfSignedHttpsServer();
    SelfSignedHttpsServer(const SelfSignedHttpsServer&) = delete;
    SelfSignedHttpsServer& operator=(const SelfSignedHttpsServer&) = delete;

    httplib::SSLServer& server() noexcept { return *server_; }
    void start();
    void stop();

    int port() const noexcept { return port_; }
    // "https://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "/") const;
    // The certificate as a PEM file, to trust it.
    const std::filesystem::path& caFile() const noexcept { return caFile_; }

private:
    TempDir dir_;
    std::filesystem::path caFile_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace orvanta::testing
