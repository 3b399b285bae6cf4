#include "core/PostCall/MailLink.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Http/Url.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta::MailLink {
namespace {

constexpr std::size_t kWebBodyCharacters = 1800;
constexpr std::size_t kMailtoBodyCharacters = 6000;

// One address: no white space, no second "@", and none of the characters that
// would end the address or start a query, a fragment or an escape in a link.
constexpr const char* kAddressPattern = R"(\A[^\s@?&#%/,;]+@[^\s@?&#%/,;]+\.[^\s@?&#%/,;]+\z)";

const icu::RegexPattern* addressPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kAddressPattern), 0, status));
        if (U_FAILURE(status)) compiled.reset();
        return compiled;
    }();
    return pattern.get();
}

// The address trimmed of spaces and tabs, or "" when it is not one address.
std::string recipient(std::string_view to) {
    std::size_t first = 0;
    std::size_t last = to.size();
    while (first < last && (to[first] == ' ' || to[first] == '\t')) ++first;
    while (last > first && (to[last - 1] == ' ' || to[last - 1] == '\t')) --last;
    const std::string_view trimmed = to.substr(first, last - first);
    if (trimmed.empty() || !Utf8::isValid(trimmed)) return {};

    const icu::RegexPattern* pattern = addressPattern();
    if (pattern == nullptr) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return {};
    const bool matches = matcher->matches(status);
    return U_SUCCESS(status) && matches ? std::string(trimmed) : std::string();
}

void appendPercentByte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Letters, marks and digits of any script and "-._~" stay; everything else is
// written as the %XX of its UTF-8 bytes (bytes of a bad sequence included).
std::string encoded(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // A bad byte reads as U+FFFD, which is no letter: it is encoded as it stands.
        const char32_t scalar = Utf8::next(text, pos);
        const bool kept = scalar == U'-' || scalar == U'.' || scalar == U'_' || scalar == U'~' ||
                          platform::text::isAlphanumeric(scalar);
        if (kept) {
            out.append(text.substr(start, pos - start));
        } else {
            for (std::size_t i = start; i < pos; ++i) appendPercentByte(out, static_cast<unsigned char>(text[i]));
        }
    }
    return out;
}

// What is still outside ASCII (letters kept by `encoded`) is percent-encoded
// when the text becomes a URL.
std::string asciiOnly(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            appendPercentByte(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

// CR LF everywhere, never doubled: the line ends desktop mail expects.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF adds it back
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

std::string mailtoLink(const std::string& to, std::string_view subject, std::string_view body) {
    return "mailto:" + to + "?subject=" + encoded(subject) + "&body=" + encoded(body);
}

// Host settings are host names (with an optional port), never paths or queries.
bool isPlainHost(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

std::optional<std::string> webLink(std::string_view host, std::string_view pathAndQuery) {
    if (!isPlainHost(host)) return std::nullopt;
    std::string link = asciiOnly("https://" + std::string(host) + std::string(pathAndQuery));
    const auto parsed = platform::http::parseHttpUrl(link);
    if (!parsed || parsed->hasUserInfo) return std::nullopt;
    return link;
}

bool isUrlText(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> url(std::string_view to, std::string_view subject, std::string_view body,
                               MailClient client, const WebMailHosts& hosts) {
    const std::string address = recipient(to);
    switch (client) {
        case MailClient::appleMail: {
            const std::string cut = Graphemes::clamped(withCrLf(body), kMailtoBodyCharacters, "");
            std::string link = asciiOnly(mailtoLink(address, subject, cut));
            if (!isUrlText(link)) return std::nullopt;
            return link;
        }
        case MailClient::gmail: {
            const std::string cut = Graphemes::clamped(body, kWebBodyCharacters, "");
            return webLink(hosts.gmail, "/mail/?extsrc=mailto&url=" + encoded(mailtoLink(address, subject, cut)));
        }
        case MailClient::outlook:
        case MailClient::outlookLive: {
            const std::string cut = Graphemes::clamped(body, kWebBodyCharacters, "");
            const bool work = client == MailClient::outlook;
            const std::string query =
                "?to=" + encoded(address) + "&subject=" + encoded(subject) + "&body=" + encoded(cut);
            return webLink(work ? hosts.outlook : hosts.outlookLive,
                           (work ? "/mail/deeplink/compose" : "/mail/0/deeplink/compose") + query);
        }
    }
    return std::nullopt;
}

}  // namespace orvanta::MailLink
