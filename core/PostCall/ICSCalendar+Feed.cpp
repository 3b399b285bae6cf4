// The feed address check and download of the ICS reader.
#include <algorithm>
#include <array>
#include <atomic>

#include "core/PlatformWords.hpp"
#include "core/PostCall/ICSCalendar+Internal.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"
#include "platform/Network/HostResolver.hpp"

namespace orvanta {

namespace {

using platform::http::HttpError;
using platform::http::HttpErrorKind;
using FeedError = ICSCalendar::FeedError;

// Used for the connection and for the whole request. The Timeout message below spells out "15 s"
// and has to change with it.
constexpr std::chrono::seconds kTimeout{15};
// States a preference, not a condition: the content type of the answer is not checked, and fetch()
// judges the feed by its text.
constexpr std::string_view kAccept = "text/calendar, text/plain;q=0.9, */*;q=0.5";

// The visitor has one overload per error case and no catch-all, so a new case in FeedError does
// not compile until it has a message here.
std::string describeFeedError(const FeedError::Case& c) {
    struct Text {
        std::string operator()(const FeedError::Rejected& r) const {
            return "Le calendrier a refusé l'accès (code " + std::to_string(r.status) +
                   "). L'adresse secrète est peut-être révoquée : générez-en une nouvelle dans votre agenda.";
        }
        std::string operator()(const FeedError::Http& h) const {
            return "Le serveur du calendrier a répondu une erreur (code " + std::to_string(h.status) + ").";
        }
        std::string operator()(const FeedError::Network& n) const {
            return "Impossible de lire le calendrier : " + n.description;
        }
        std::string operator()(const FeedError::NotHTTPS&) const {
            return "L'adresse doit commencer par https:// (ou webcal://).";
        }
        std::string operator()(const FeedError::Timeout&) const {
            return "Le calendrier n'a pas répondu à temps (15 s). Réessayez dans un instant.";
        }
        std::string operator()(const FeedError::Offline&) const {
            return "Pas de connexion internet : impossible de lire le calendrier.";
        }
        // The size is written out in words, so a change of maxFeedBytes needs one here too.
        std::string operator()(const FeedError::TooLarge&) const {
            return "Le calendrier est trop volumineux (plus de 5 Mo).";
        }
        std::string operator()(const FeedError::NotICS&) const {
            return "Cette adresse ne renvoie pas un calendrier iCal. Vérifiez que vous avez copié l'adresse secrète "
                   "au format iCal.";
        }
        std::string operator()(const FeedError::LocalNetwork&) const {
            return "Cette adresse pointe vers le réseau local de " + std::string(PlatformWords::yourComputer) +
                   " : seule une adresse iCal publique (Google, Outlook…) est acceptée.";
        }
    };
    return std::visit(Text{}, c);
}

// Characters people pick up around a pasted address: angle brackets, straight quotes and curly
// quotes. Compared as whole code points, since the curly ones take several bytes in UTF-8.
bool isQuote(char32_t c) {
    static constexpr std::array<char32_t, 8> kQuotes{U'<', U'>', U'"', U'\'', U'\u201C', U'\u201D', U'\u2018', U'\u2019'};
    return std::find(kQuotes.begin(), kQuotes.end(), c) != kQuotes.end();
}

// Folds ASCII letters only, which is enough for an ASCII needle such as the calendar header.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    const std::string lowerText = platform::asciiLowercased(text);
    return lowerText.find(platform::asciiLowercased(needle)) != std::string::npos;
}

// A literal address needs no name lookup; fetch() has already put it through isLocal as the host.
bool isAddressLiteral(std::string_view host) { return HostPolicy::ipv4(host) || HostPolicy::ipv6(host); }

}  // namespace

std::string ICSCalendar::FeedError::describe(const Case& c) { return describeFeedError(c); }

// Cleans a pasted address and returns it, or nothing if it cannot be a feed. Plain http passes
// here and is refused later by fetch() with NotHTTPS, which lets the user see the reason.
std::optional<std::string> ICSCalendar::normalizedFeedURL(std::string_view text) {
    std::vector<char32_t> scalars;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Utf8::next(text, pos);
        // White space is dropped everywhere, not just at the ends, so an address that was broken
        // over two lines is joined again.
        if (!platform::text::isWhitespace(c)) scalars.push_back(c);
    }
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && isQuote(scalars[first])) ++first;
    while (last > first && isQuote(scalars[last - 1])) --last;
    std::string address;
    for (std::size_t i = first; i < last; ++i) Utf8::append(address, scalars[i]);

    // The lower-case copy serves for comparing prefixes only. The address keeps its own case,
    // because the path after the host may depend on it.
    const std::string lower = platform::asciiLowercased(address);
    for (std::string_view prefix : {"webcals://", "webcal://"}) {
        if (lower.starts_with(prefix)) {
            address = "https://" + address.substr(prefix.size());
            break;
        }
    }
    const auto url = UrlParts::parse(address);
    if (!url || !url->scheme || !url->host) return std::nullopt;
    const std::string scheme = platform::asciiLowercased(*url->scheme);
    if (scheme != "https" && scheme != "http") return std::nullopt;
    const std::string& host = *url->host;
    // A host without a dot is refused, as it cannot be a public name; "localhost" is let through
    // and left to the isLocal test in fetch().
    if (host.empty() || (host.find('.') == std::string::npos && host != "localhost")) return std::nullopt;
    return address;
}

// Joins folded lines on the raw bytes and decodes afterwards. A fold may fall inside a character:
// "é" is C3 A9, and C3, line break, blank, A9 would become two replacement characters if decoded
// first.
std::string ICSCalendar::decodeFeed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // CR followed by LF counts as one break; a lone CR or LF is a break as well. Read as
            // two breaks, CR LF and a blank would leave the CR in the text.
            const std::size_t breakLength = (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            const std::size_t after = i + breakLength;
            if (after < bytes.size() && (bytes[after] == ' ' || bytes[after] == '\t')) {
                i = after + 1;  // a fold: the break and one blank go
                continue;
            }
            out.append(bytes.substr(i, breakLength));
            i = after;
            continue;
        }
        out += c;
        ++i;
    }
    return ics::lossyUtf8(out);
}

std::string ICSCalendar::fetch(std::string_view url, std::stop_token stop) { return fetch(url, FeedTransport{}, stop); }

// Downloads the feed and returns its decoded text, or throws a FeedError, or CancellationError
// when stopped. The checks on the address come first, so a refused one causes no request.
std::string ICSCalendar::fetch(std::string_view url, const FeedTransport& transport, std::stop_token stop) {
    // One test for the four places an address shows up: the host, the addresses it resolves to,
    // the address connected to and each redirect target. A transport that supplies its own test
    // replaces it in all four.
    const auto isLocal = transport.isLocal ? transport.isLocal
                                           : std::function<bool(std::string_view)>(&HostPolicy::isPrivateOrLocal);
    const auto parts = UrlParts::parse(url);
    if (!parts || !parts->scheme || platform::asciiLowercased(*parts->scheme) != "https")
        throw FeedError(FeedError::NotHTTPS{});
    if (!parts->host || parts->host->empty() || isLocal(*parts->host)) throw FeedError(FeedError::LocalNetwork{});

    // A public-looking name may stand for a machine of the local network:
    // every address it resolves to must be public too. The connection itself
    // is held to public addresses as well (below), so a name that answers
    // differently the second time, or a redirect, cannot get around this.
    if (!isAddressLiteral(*parts->host)) {
        const auto addresses =
            transport.resolve ? transport.resolve(*parts->host) : platform::network::resolveHost(*parts->host);
        // One local address among several is enough to refuse the name. An empty answer passes,
        // and the failure is left to the connection.
        if (std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return isLocal(a); }))
            throw FeedError(FeedError::LocalNetwork{});
    }
    // The lookup above takes no stop token, so a stop requested meanwhile is noticed here, before
    // the request starts.
    platform::throwIfStopped(stop);

    // Remembers why a connection failed: the client reports a refused address as a connect error,
    // and the catch below uses this flag to tell it from an ordinary one. The callbacks capture it
    // by reference, so they must not outlive this call.
    std::atomic<bool> refusedAddress = false;
    platform::http::Request request;
    request.url = std::string(url);
    request.timeout = kTimeout;
    request.connectTimeout = kTimeout;
    request.headers.set("Accept", std::string(kAccept));
    request.allowAddress = [&](std::string_view address) {
        if (!isLocal(address)) return true;
        refusedAddress = true;
        return false;
    };
    // Each hop must stay on https with a host that is not local. Names are not resolved here; the
    // addresses behind them go through allowAddress.
    request.redirects.allow = [&](const platform::http::RedirectHop& hop) {
        const auto next = UrlParts::parse(hop.toUrl);
        return next && next->scheme && platform::asciiLowercased(*next->scheme) == "https" && next->host &&
               !next->host->empty() && !isLocal(*next->host);
    };

    std::string body;
    platform::http::StreamHandler handler;
    handler.onResponse = [&](int status, const platform::http::Headers& headers) {
        if (status < 200 || status > 299) {
            // These four codes usually mean the private address was withdrawn or mistyped, and get
            // the message that suggests making a new one.
            if (status == 401 || status == 403 || status == 404 || status == 410)
                throw FeedError(FeedError::Rejected{status});
            throw FeedError(FeedError::Http{status});
        }
        // Refuses a large feed before its body is read. A missing or unreadable length is ignored,
        // and a number too big for 64 bits saturates and is still refused; onChunk counts what
        // really arrives.
        if (const auto length = headers.find("Content-Length")) {
            const auto announced = ics::readInteger(ics::trimBlanks(*length));
            if (announced && *announced > maxFeedBytes) throw FeedError(FeedError::TooLarge{});
        }
    };
    handler.onChunk = [&](std::string_view chunk) {
        body.append(chunk);
        // Checked after the append, so the body can exceed the limit by one chunk at most before
        // the download ends.
        if (static_cast<std::int64_t>(body.size()) > maxFeedBytes) throw FeedError(FeedError::TooLarge{});
        return true;
    };

    platform::http::HttpClient& client =
        transport.client != nullptr ? *transport.client : platform::http::HttpClient::shared();
    try {
        client.stream(request, handler, stop);
    } catch (const HttpError& error) {
        // Asked right after the failure, while the state of the network still explains it.
        const bool online = transport.isOnline ? transport.isOnline() : platform::network::hasRouteOut();
        // The order of the cases matters: a connect error is first checked for a refused address,
        // then, like DNS and transport errors, for a missing connection, and only then reported as
        // a general network error.
        switch (error.kind()) {
            case HttpErrorKind::cancelled: throw platform::CancellationError();
            case HttpErrorKind::timeout:
            case HttpErrorKind::stalled: throw FeedError(FeedError::Timeout{});
            case HttpErrorKind::tooLarge: throw FeedError(FeedError::TooLarge{});
            case HttpErrorKind::connect:
                if (refusedAddress) throw FeedError(FeedError::LocalNetwork{});
                [[fallthrough]];
            case HttpErrorKind::dns:
            case HttpErrorKind::transport:
                if (!online) throw FeedError(FeedError::Offline{});
                [[fallthrough]];
            default: throw FeedError(FeedError::Network{std::string(error.localizedDescription())});
        }
    }
    platform::throwIfStopped(stop);

    // A sign-in page sent with status 200 gets this far, and is told from a calendar by the
    // missing header.
    std::string text = decodeFeed(body);
    if (!containsIgnoringCase(text, "BEGIN:VCALENDAR")) throw FeedError(FeedError::NotICS{});
    return text;
}

}  // namespace orvanta
