/*
 * Follows a calendar feed from the pasted address to the decoded text: normalizedFeedURL cleans
 * the address, fetch checks it and downloads, and decodeFeed removes line folds and repairs the
 * encoding. Failures are compared by the kind of FeedError, while cancellation is a separate
 * exception. A fake client serves where no request may leave or where a transport error has to be
 * produced. The real curl client talks to a local HTTPS server for statuses, redirects, the size
 * limit and the check made at connection time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/PostCall/ICSCalendar.hpp"
#include "core/SecurityKit/HostPolicy.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/CurlHttpClient.hpp"
#include "platform/Http/FakeHttpClient.hpp"
#include "platform/tests/support/SelfSignedHttpsServer.hpp"

namespace iCSFeedTests {

using orvanta::HostPolicy;
using orvanta::ICSCalendar;
using FeedError = ICSCalendar::FeedError;
namespace http = orvanta::platform::http;

namespace {

const std::string kCalendar = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The error `fetch` throws, or nothing.
std::optional<FeedError::Case> failure(const std::function<void()>& fn) {
    // Only FeedError becomes a value; another exception passes through and fails the test. An
    // empty result means the call returned normally, so it can't equal an expected kind.
    try {
        fn();
    } catch (const FeedError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// A transport that reaches the test's own server on 127.0.0.1 and trusts its
// certificate; every other local address stays refused.
struct LocalTransport {
    explicit LocalTransport(const orvanta::testing::SelfSignedHttpsServer& server)
        : client(http::CurlHttpClientOptions{.caBundle = server.caFile().string()}) {
        // The pointer refers to this object's own client member, so a LocalTransport has to stay
        // where it was built: a copy would still use the first object's client.
        transport.client = &client;
        transport.isLocal = [](std::string_view host) {
            // Exempts this one spelling only; localhost, for example, still goes to HostPolicy and
            // counts as local.
            return host != "127.0.0.1" && HostPolicy::isPrivateOrLocal(host);
        };
        transport.isOnline = [] { return true; };
    }
    http::CurlHttpClient client;
    ICSCalendar::FeedTransport transport;
};

}  // namespace

TEST(ICSFeedAddress, PastedAddressesAreCleanedUp) {
    struct Case {
        const char* pasted;
        std::optional<std::string> expected;
    };
    // Quotes, angle brackets and blanks, even a line break inside the address, are removed, and
    // webcal or webcals becomes https while the host keeps its capitals. A host without a dot is
    // refused except localhost. That one and plain http pass here, because refusing them is the
    // job of fetch.
    const Case cases[] = {
        {"\u201Cwebcal://calendar.example.com/ical/\n  abc/basic.ics\u201D", "https://calendar.example.com/ical/abc/basic.ics"},
        {"<WEBCALS://Calendar.Example.com/Private/ABC.ics>", "https://Calendar.Example.com/Private/ABC.ics"},
        {" 'https://example.com/a b.ics' ", "https://example.com/ab.ics"},
        {"http://example.com/feed.ics", "http://example.com/feed.ics"},
        {"https://localhost/feed.ics", "https://localhost/feed.ics"},
        {"https://intranet/feed.ics", std::nullopt},
        {"ftp://example.com/feed.ics", std::nullopt},
        {"example.com/feed.ics", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ICSCalendar::normalizedFeedURL(c.pasted), c.expected) << c.pasted;
}

TEST(ICSFeedAddress, FoldsAreRemovedBeforeDecoding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A fold is a line break plus exactly one space or tab, so of the two spaces before D one
    // survives. In the first row the fold splits the two bytes of "é"; decoding before unfolding
    // would give two replacement characters instead. Bare CR and bare LF count as line breaks too,
    // but a break without a blank after it stays as it is.
    const Case cases[] = {
        {"SUMMARY:Caf\xC3\r\n \xA9\r\nUID:1", "SUMMARY:Café\r\nUID:1"},
        {"A\n\tB\rC\r  D", "AB\rC D"},
        {"X:\xFF\xFE", "X:\uFFFD\uFFFD"},
        {"A\r\n", "A\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ICSCalendar::decodeFeed(c.bytes), c.text);
}

TEST(ICSFeedDownload, LocalOrPlainAddressesAreRefusedBeforeAnyRequest) {
    http::FakeHttpClient client;
    ICSCalendar::FeedTransport transport;
    transport.client = &client;
    // Stands in for name resolution. For rebind.example.com it returns a public and a private
    // address: a single local one among them is enough to refuse the host.
    transport.resolve = [](std::string_view host) -> std::vector<std::string> {
        if (host == "rebind.example.com") return {"203.0.113.7", "10.0.0.8"};
        if (host == "v6.example.com") return {"fd00::1"};
        return {"203.0.113.7"};
    };
    struct Case {
        const char* url;
        FeedError::Case expected;
    };
    // fetch doesn't convert webcal itself, so the address has to go through normalizedFeedURL
    // first. Hosts such as 0x7f.1 show that numeric spellings are recognised as addresses.
    const Case cases[] = {
        {"http://example.com/feed.ics", FeedError::NotHTTPS{}},
        {"webcal://example.com/feed.ics", FeedError::NotHTTPS{}},
        {"not a url", FeedError::NotHTTPS{}},
        {"https://192.168.1.20/feed.ics", FeedError::LocalNetwork{}},
        {"https://0x7f.1/feed.ics", FeedError::LocalNetwork{}},
        {"https://nas.local/feed.ics", FeedError::LocalNetwork{}},
        {"https://router.home.arpa/feed.ics", FeedError::LocalNetwork{}},
        {"https://localhost/feed.ics", FeedError::LocalNetwork{}},
        {"https://[::1]/feed.ics", FeedError::LocalNetwork{}},
        // Public-looking names that stand for a local address.
        {"https://rebind.example.com/feed.ics", FeedError::LocalNetwork{}},
        {"https://v6.example.com/feed.ics", FeedError::LocalNetwork{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { ICSCalendar::fetch(c.url, transport); }), std::optional(c.expected)) << c.url;
    // Refusing is not enough: nothing may have been sent by then, so the checks have to run ahead
    // of the client.
    EXPECT_EQ(client.requestCount(), 0u);
}

TEST(ICSFeedDownload, TransportFailuresBecomeFeedErrors) {
    struct Case {
        http::HttpErrorKind kind;
        bool online;
        FeedError::Case expected;
    };
    // The same dns failure means Offline or Network depending on what isOnline reports. A tls
    // failure stays Network even when offline. Network carries the general description of the
    // kind, not the detail text given to the exception.
    const Case cases[] = {
        {http::HttpErrorKind::timeout, true, FeedError::Timeout{}},
        {http::HttpErrorKind::stalled, true, FeedError::Timeout{}},
        {http::HttpErrorKind::dns, false, FeedError::Offline{}},
        {http::HttpErrorKind::connect, false, FeedError::Offline{}},
        {http::HttpErrorKind::transport, false, FeedError::Offline{}},
        {http::HttpErrorKind::dns, true, FeedError::Network{std::string(http::localizedDescription(http::HttpErrorKind::dns))}},
        {http::HttpErrorKind::tls, false, FeedError::Network{std::string(http::localizedDescription(http::HttpErrorKind::tls))}},
    };
    for (const Case& c : cases) {
        http::FakeHttpClient client;
        client.fallback([&](const http::Request&) -> http::Response { throw http::HttpError(c.kind, "détail"); });
        ICSCalendar::FeedTransport transport{&client, [](std::string_view) { return std::vector<std::string>{"203.0.113.7"}; },
                                             {}, [&] { return c.online; }};
        EXPECT_EQ(failure([&] { ICSCalendar::fetch("https://calendar.example.com/x.ics", transport); }),
                  std::optional(c.expected))
            << http::toString(c.kind);
    }

    http::FakeHttpClient client;
    client.fallback([](const http::Request&) -> http::Response {
        throw http::HttpError(http::HttpErrorKind::cancelled, "stop");
    });
    // The empty address list is not a refusal in itself: the request still reaches the client,
    // whose cancelled error is what comes back.
    ICSCalendar::FeedTransport transport{&client, [](std::string_view) { return std::vector<std::string>{}; }, {},
                                         [] { return true; }};
    EXPECT_THROW(ICSCalendar::fetch("https://calendar.example.com/x.ics", transport), orvanta::platform::CancellationError);
    // Here the stop was requested before the call. It must end in the same exception as a
    // cancelled transfer, so callers can tell a stop from a failed download.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(ICSCalendar::fetch("https://calendar.example.com/x.ics", transport, stopped.get_token()),
                 orvanta::platform::CancellationError);
}

TEST(ICSFeedDownload, ReadsAFeedOverHttpsWithItsChecks) {
    std::atomic<int> hits = 0;
    orvanta::testing::SelfSignedHttpsServer server([&](httplib::SSLServer& s) {
        s.Get("/feed.ics", [&](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            // The Accept header is checked through the answer: with any other value the server
            // sends text that is no calendar, and the download fails. The fold again splits "é",
            // so the unfolding is tested on bytes that came over the network.
            res.set_content(req.get_header_value("Accept") == "text/calendar, text/plain;q=0.9, */*;q=0.5"
                                ? "SUMMARY:Caf\xC3\r\n \xA9\r\n" + kCalendar
                                : std::string("wrong Accept"),
                            "text/calendar");
        });
        s.Get("/lower.ics", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("begin:vcalendar\r\nend:vcalendar\r\n", "text/calendar");
        });
        s.Get("/gone.ics", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        s.Get("/broken.ics", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        s.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Connexion</body></html>", "text/html");
        });
        s.Get("/moved.ics", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/feed.ics"); });
        s.Get("/to-http.ics", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://example.com/feed.ics");
        });
        s.Get("/to-lan.ics", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://192.168.1.20/feed.ics");
        });
    });
    LocalTransport local(server);
    auto fetch = [&](std::string_view path) { return ICSCalendar::fetch(server.url(path), local.transport); };

    // The calendar marker needn't be at the very start, as a SUMMARY line precedes it here, nor in
    // capitals, as the next check shows. A redirect within the same HTTPS server is followed.
    EXPECT_EQ(fetch("/feed.ics"), "SUMMARY:Café\r\n" + kCalendar);
    EXPECT_EQ(fetch("/lower.ics"), "begin:vcalendar\r\nend:vcalendar\r\n");
    EXPECT_EQ(fetch("/moved.ics"), "SUMMARY:Café\r\n" + kCalendar);

    struct Case {
        const char* path;
        FeedError::Case expected;
    };
    // A 404 is a Rejected feed, a 500 a plain Http error, and a page without calendar text NotICS
    // even though its status is fine. Redirects to plain http or to a private address are not
    // followed, so their own status, 302, is what gets reported.
    const Case cases[] = {
        {"/gone.ics", FeedError::Rejected{404}},
        {"/broken.ics", FeedError::Http{500}},
        {"/page.html", FeedError::NotICS{}},
        {"/to-http.ics", FeedError::Http{302}},
        {"/to-lan.ics", FeedError::Http{302}},
    };
    for (const Case& c : cases) EXPECT_EQ(failure([&] { fetch(c.path); }), std::optional(c.expected)) << c.path;

    // The wording is fixed because users read it. Only the refusal advises making a new secret
    // address, since a server error says nothing about the address.
    EXPECT_STREQ(FeedError(FeedError::Rejected{404}).what(),
                 "Le calendrier a refusé l'accès (code 404). L'adresse secrète est peut-être révoquée : générez-en "
                 "une nouvelle dans votre agenda.");
    EXPECT_STREQ(FeedError(FeedError::Http{500}).what(), "Le serveur du calendrier a répondu une erreur (code 500).");
}

TEST(ICSFeedDownload, FeedsLargerThanFiveMebibytesAreRefused) {
    // Fills the calendar up to exactly the limit, which is still accepted; one byte more is not.
    // The padding starts with a letter after the last line break, so no fold arises and the
    // decoded text keeps the size of the bytes. The handlers hold this string by reference, so it
    // must be declared before the server.
    const std::string exact = kCalendar + std::string(ICSCalendar::maxFeedBytes - kCalendar.size(), 'x');
    orvanta::testing::SelfSignedHttpsServer server([&](httplib::SSLServer& s) {
        s.Get("/exact.ics", [&](const httplib::Request&, httplib::Response& res) { res.set_content(exact, "text/calendar"); });
        s.Get("/announced.ics", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(exact + "x", "text/calendar");
        });
        // No length announced: the excess is found while reading.
        s.Get("/chunked.ics", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/calendar", [&](size_t offset, httplib::DataSink& sink) {
                const std::string body = exact + "x";
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                // Called again with a growing offset until everything is sent. With a limit of
                // five mebibytes, that is 80 full pieces of 65536 bytes and a last one of a single
                // byte, which alone exceeds the limit.
                const std::size_t piece = std::min<std::size_t>(65536, body.size() - offset);
                return sink.write(body.data() + offset, piece);
            });
        });
    });
    LocalTransport local(server);
    EXPECT_EQ(ICSCalendar::fetch(server.url("/exact.ics"), local.transport).size(), exact.size());
    for (const char* path : {"/announced.ics", "/chunked.ics"})
        EXPECT_EQ(failure([&] { ICSCalendar::fetch(server.url(path), local.transport); }),
                  std::optional<FeedError::Case>(FeedError::TooLarge{}))
            << path;
}

TEST(ICSFeedDownload, TheConnectionGoesOnlyToAnAllowedAddress) {
    // The name first resolves to a public address, then (when the download
    // connects) to this machine: the connection is refused, not made.
    std::atomic<int> hits = 0;
    orvanta::testing::SelfSignedHttpsServer server([&](httplib::SSLServer& s) {
        s.Get("/feed.ics", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(kCalendar, "text/calendar");
        });
    });
    http::CurlHttpClient client(http::CurlHttpClientOptions{.caBundle = server.caFile().string()});
    ICSCalendar::FeedTransport transport;
    transport.client = &client;
    // Only the check before the download sees this public address; curl resolves the name by
    // itself when it connects.
    transport.resolve = [](std::string_view) { return std::vector<std::string>{"203.0.113.7"}; };
    // Lets the name localhost pass but not the address behind it, so the refusal can come only
    // from the check on the connected address. LocalTransport wouldn't do here, as it permits
    // 127.0.0.1.
    transport.isLocal = [](std::string_view host) { return host != "localhost" && HostPolicy::isPrivateOrLocal(host); };
    transport.isOnline = [] { return true; };
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/feed.ics";
    EXPECT_EQ(failure([&] { ICSCalendar::fetch(url, transport); }),
              std::optional<FeedError::Case>(FeedError::LocalNetwork{}));
    // The error alone could also come after a request was answered; the zero shows that the
    // handler never ran.
    EXPECT_EQ(hits.load(), 0);
}

}  // namespace iCSFeedTests
