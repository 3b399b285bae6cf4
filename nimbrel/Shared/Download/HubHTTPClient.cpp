/*
 * Supplies the steps that hub requests share on their way out and back. For sending, session()
 * hands out the client and authorize() attaches the token after comparing the request URL with the
 * registry's base URL. For receiving, retryAfter() and nextPageURL() interpret headers, while
 * looksLikeHTML() and validateJSONResponse() inspect the start of a body. The state kept between
 * calls is an atomic offline flag and a once flag for the proxy setup. The offline flag is merely
 * stored and reported here, so callers have to test it before they send.
 */
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/Http/Url.hpp"

namespace nimbrel {

namespace http = orvanta::platform::http;

namespace {

std::atomic<bool> gOfflineMode{false};


std::u32string_view trimmedWhitespace(std::u32string_view text) {
    while (!text.empty() && orvanta::platform::isUnicodeWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && orvanta::platform::isUnicodeWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trimmedAscii(std::string_view text, std::string_view characters = " \t\r\n") {
    while (!text.empty() && characters.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

// "Sun, 06 Nov 1994 08:49:37 GMT": seconds since the epoch.
std::optional<std::time_t> httpDate(std::string_view text) {
    static constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string lower = orvanta::platform::asciiLowercased(text);
    // The fixed form is exactly 29 characters long, which keeps every offset used below in range:
    // day name at 0, day at 5, month at 8, year at 12, time at 17, zone at 26.
    if (lower.size() != 29) return std::nullopt;
    bool dayOk = false;
    // The weekday only has to be a known name; it is not compared with the date.
    for (auto d : kDays) dayOk = dayOk || lower.compare(0, 3, d) == 0;
    if (!dayOk || lower.substr(3, 2) != ", " || lower[7] != ' ' || lower[11] != ' ' || lower[16] != ' ' ||
        lower[19] != ':' || lower[22] != ':' || lower[25] != ' ')
        return std::nullopt;
    const std::string zone = lower.substr(26);
    if (zone != "gmt" && zone != "utc") return std::nullopt;
    // Succeeds only when the number fills its whole field: "6 " as a day is refused, because
    // parsing stops one character early.
    auto number = [&](std::size_t at, std::size_t length, int& out) {
        auto [end, ec] = std::from_chars(lower.data() + at, lower.data() + at + length, out);
        return ec == std::errc() && end == lower.data() + at + length;
    };
    std::tm tm{};
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (lower.compare(8, 3, kMonths[i]) == 0) month = i;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (month < 0 || !number(5, 2, day) || !number(12, 4, year) || !number(17, 2, hour) || !number(20, 2, minute) ||
        !number(23, 2, second))
        return std::nullopt;
    // Second 60 is let through for a leap second. Day 31 passes in every month and timegm carries
    // the excess over, so 31 Apr becomes 1 May.
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
    return ::timegm(&tm);
}

}  // namespace

http::HttpClient& HubHTTPClient::session() {
    // Concurrent first callers wait here until the proxy settings have been read, so none of them
    // gets the client earlier.
    static std::once_flag once;
    std::call_once(once, [] { (void)ModelRegistry::configureProxySettings(); });
    return http::HttpClient::shared();
}

bool HubHTTPClient::offlineMode() { return gOfflineMode.load(); }
void HubHTTPClient::setOfflineMode(bool offline) { gOfflineMode.store(offline); }

std::optional<std::string> HubHTTPClient::hubToken() {
    for (const char* name : {"HUB_TOKEN", "MODEL_HUB_TOKEN", "MODELHUB_API_TOKEN"})
        if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

void HubHTTPClient::authorize(http::Request& request) {
    const auto token = hubToken();
    if (!token) return;
    const auto target = http::parseHttpUrl(request.url);
    const auto hub = http::parseHttpUrl(ModelRegistry::baseURL());
    // Keeps the token from going to another host, for example one named by a paging link. A URL
    // that does not parse, on either side, counts as foreign, and the request then simply goes out
    // without the header.
    if (!target || !hub || !http::sameOrigin(*target, *hub)) return;
    if (target->scheme != "https" && !http::isLoopbackHost(target->host)) return;
    request.headers.set("Authorization", "Bearer " + *token);
    request.credentialHeaders.push_back("Authorization");
}

std::optional<double> HubHTTPClient::retryAfter(const http::Headers& headers) {
    const auto header = headers.find("Retry-After");
    if (!header) return std::nullopt;
    std::string_view text = *header;
    // from_chars does not accept a leading plus sign, so it is stepped over first.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    double seconds = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The number must use up the whole text: "120" gives 120.0, while "120s" stops at the "s", is
    // then tried as a date and ends as none.
    if (!digits.empty() && end == digits.data() + digits.size() &&
        (ec == std::errc() || ec == std::errc::result_out_of_range)) {
        if (std::isnan(seconds)) return 0.0;
        return seconds >= 0 ? seconds : 0.0;
    }
    if (auto date = httpDate(text)) {
        const double delta = std::difftime(*date, std::time(nullptr));
        return delta >= 0 ? delta : 0.0;
    }
    return std::nullopt;
}

std::optional<std::string> HubHTTPClient::nextPageURL(const http::Headers& headers) {
    const auto header = headers.find("Link");
    if (!header || header->empty()) return std::nullopt;
    std::string_view rest = *header;
    // Each pass handles one "<target>; params" entry. With "<A>; rel=prev, <B>; rel=next" the
    // first pass reads "prev" and moves past the comma, and the second reads "next" and returns B.
    for (;;) {
        const auto open = rest.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = rest.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view target = rest.substr(open + 1, close - open - 1);
        std::string_view after = rest.substr(close + 1);
        const auto comma = after.find(',');
        const std::string params = orvanta::platform::asciiLowercased(after.substr(0, comma));
        if (const auto rel = params.find("rel="); rel != std::string::npos) {
            std::string_view value = std::string_view(params).substr(rel + 4);
            value = value.substr(0, value.find(';'));
            // Blanks go first, since quotes can be stripped only once they are outermost.
            value = trimmedAscii(trimmedAscii(value), "\"");
            bool next = false;
            // One rel may hold several words separated by spaces, so "last next" also counts, but
            // "nextpage" does not.
            while (!value.empty()) {
                const auto space = value.find(' ');
                if (value.substr(0, space) == "next") next = true;
                if (space == std::string_view::npos) break;
                value.remove_prefix(space + 1);
            }
            if (next) {
                auto url = http::parseHttpUrl(target);
                // A next link that does not parse ends the search; later entries are not tried.
                if (!url) return std::nullopt;
                return std::string(target);
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        rest = after.substr(comma + 1);
    }
}

bool HubHTTPClient::looksLikeHTML(std::string_view bytes) {
    // The cut at 512 bytes can split a multi-byte character, which lossy decoding tolerates.
    const std::u32string decoded = orvanta::platform::decodeUtf8Lossy(bytes.substr(0, 512));
    std::u32string_view text = trimmedWhitespace(decoded);
    std::string start;
    // 14 is the length of "<!doctype html", the longest prefix tested. Non-ASCII characters become
    // 0x7f, which occurs in none of the prefixes.
    for (std::size_t i = 0; i < text.size() && i < 14; ++i) {
        const char32_t c = text[i];
        start.push_back(c < 0x80 ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '\x7f');
    }
    return start.starts_with("<!doctype html") || start.starts_with("<html") || start.starts_with("<?xml");
}

void HubHTTPClient::validateJSONResponse(std::string_view bytes, const std::string& path) {
    const auto decoded = orvanta::platform::decodeUtf8(bytes.substr(0, 512));
    if (decoded) {
        const std::u32string_view text = trimmedWhitespace(*decoded);
        // No JSON text can start with "<", so that character alone is enough to reject the body.
        if (text.starts_with(U'<') || looksLikeHTML(bytes)) {
            // The limit counts code points, not bytes, so the snippet never ends inside a
            // character.
            const std::string snippet = orvanta::platform::encodeUtf8(text.substr(0, 100));
            throw DownloadError(DownloadError::HtmlErrorResponse{path, snippet});
        }
        return;
    }
    // Reached when the first 512 bytes are not strict UTF-8. Only the lossy check applies then,
    // and the error carries an empty snippet.
    if (looksLikeHTML(bytes)) throw DownloadError(DownloadError::HtmlErrorResponse{path, ""});
}

}  // namespace nimbrel
