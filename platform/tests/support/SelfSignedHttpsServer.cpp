/*
 * Builds a short-lived certificate that signs itself, saves it as a PEM file for clients to trust,
 * and binds an HTTPS server to a free loopback port, all during construction. Handlers can then be
 * registered before start() begins listening on a background thread. The port is already known by
 * then, so url() works before the server listens. Destruction goes through stop(), which ends the
 * listener and joins its thread.
 */
#include "platform/tests/support/SelfSignedHttpsServer.hpp"

#include "platform/tests/support/LocalHttpServer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace orvanta::testing {

namespace {

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("cannot make a certificate extension");
    // Adds a copy at the end of the list, so the local extension still has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

SelfSignedHttpsServer::SelfSignedHttpsServer() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                             &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, which makes this certificate its own authority.
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers the fields and extensions set above.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

    caFile_ = dir_ / "authority.pem";
    std::FILE* out = std::fopen(caFile_.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write the test certificate");
    PEM_write_X509(out, cert.get());
    std::fclose(out);

    server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("SelfSignedHttpsServer: cannot bind 127.0.0.1");
}

// Once the delegated constructor returns, the object counts as constructed, so the destructor
// still runs if setup throws.
SelfSignedHttpsServer::SelfSignedHttpsServer(const std::function<void(httplib::SSLServer&)>& setup)
    : SelfSignedHttpsServer() {
    setup(*server_);
    start();
}

SelfSignedHttpsServer::~SelfSignedHttpsServer() { stop(); }

void SelfSignedHttpsServer::start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls about once a millisecond, up to 30000 times, so that callers normally return to a
    // listening server.
    for (int i = 0; i < 30000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SelfSignedHttpsServer::stop() {
    // started_ stays true after a stop, so a second call does not launch a new thread, and the
    // joinable() check skips a second join.
    if (!started_) start();
    server_->stop();
    shutDownAcceptedConnections(port_);
    if (thread_.joinable()) thread_.join();
}

std::string SelfSignedHttpsServer::url(std::string_view path) const {
    std::string out = "https://127.0.0.1:" + std::to_string(port_);
    if (path.empty() || path.front() != '/') out += '/';
    out += path;
    return out;
}

}  // namespace orvanta::testing
