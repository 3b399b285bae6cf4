/*
 * Checks that CurlHttpClient reports a TLS error when the peer's certificate is self-signed and
 * when the peer speaks plain HTTP behind an https URL. SelfSignedServer makes its key and
 * certificate in memory, serves on a port picked by the system and runs its accept loop on its own
 * thread until its destructor stops it. The tests build their URL from that port once the server
 * is up.
 */
#include <gtest/gtest.h>

#include "platform/tests/support/HttpTestHelpers.hpp"
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"

namespace httpTlsTests {

namespace http = orvanta::platform::http;
using http::HttpError;
using http::HttpErrorKind;

namespace {

// A TLS server on 127.0.0.1 with a freshly made self-signed certificate:
// nothing trusts it, so a verifying client must refuse it.
class SelfSignedServer {
public:
    SelfSignedServer() {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                                 &EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // The validity window runs from one hour ago to one hour ahead, so the refusal cannot come
        // from an expired or not yet valid certificate.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert.get(), name);
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

        // OpenSSL's context takes its own references to both objects, so the smart pointers may
        // release theirs when the constructor ends.
        server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
        server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
        // Binding before the thread starts makes the port known as soon as the constructor
        // returns.
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
    }
    ~SelfSignedServer() {
        // stop() has to come first: it ends the accept loop that join() waits for.
        server->stop();
        thread.join();
    }

    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
};

constexpr auto kindOf = orvanta::testing::httpErrorKind;

}  // namespace

TEST(HttpTls, AnUntrustedCertificateIsRefused) {
    SelfSignedServer tls;
    http::CurlHttpClient client;
    const std::string url = "https://127.0.0.1:" + std::to_string(tls.port) + "/";
    EXPECT_EQ(kindOf([&] { client.send({.url = url}); }), HttpErrorKind::tls);
    EXPECT_EQ(kindOf([&] { client.stream({.url = url}, {}); }), HttpErrorKind::tls);
}

TEST(HttpTls, HttpsToAPlainServerIsATlsError) {
    orvanta::testing::LocalHttpServer plain;
    plain.start();
    http::CurlHttpClient client;
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
    // The plain server cannot complete a TLS handshake. The timeout keeps the test from waiting
    // long if it stays silent.
    EXPECT_EQ(kindOf([&] { client.send({.url = url, .timeout = std::chrono::seconds(5)}); }), HttpErrorKind::tls);
}

}  // namespace httpTlsTests
