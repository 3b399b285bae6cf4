/*
 * Builds the browser address and the HTTP requests of a PKCE sign-in and turns the site's JSON
 * answers into optional values, without sending anything or keeping state. PKCE::make comes first,
 * signInURL sends out the challenge, code() takes the code from the callback address and
 * exchangeRequest sends it with the verifier, so the caller holds the same PKCE value and device
 * hash across these steps. parseSession then reads the token that signOutRequest needs. Error
 * bodies go through errorCode to friendly, transfer errors to transferFailure.
 */
#include "core/AccountAPI.hpp"

#include "core/AppVersion.hpp"
#include "core/JsonText.hpp"
#include "core/PlatformWords.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/RedirectGuard.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Crypto/Crypto.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace orvanta {

using nlohmann::json;

// 32 random bytes are 256 bits; at 6 bits a character, unpadded Base64 needs 43 characters (42
// full ones and 4 bits left over).
PKCE PKCE::make() { return from(platform::crypto::base64UrlEncode(platform::crypto::randomBytes(32))); }

PKCE PKCE::from(std::string_view verifier) {
    // The hash covers the verifier's characters, not the 32 bytes behind them: the server is sent
    // the text and must get the same digest from it.
    return {std::string(verifier), platform::crypto::base64UrlEncode(platform::crypto::sha256(verifier))};
}

namespace AccountAPI {

namespace {

// The site address without query or fragment, with `path` appended as path
// components (a path prefix of the site is kept).
std::optional<std::string> appendingPath(std::string_view site, std::string_view path) {
    const auto parts = UrlParts::parse(site);
    if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return std::nullopt;
    // Cut at the first ? or #, then a slash only if there is none: a site ending in "/fr?x=1" or
    // in "/fr/" gives "/fr/app-auth". The tests above ensure a scheme, so base is not empty when
    // back() reads it.
    std::string base(site.substr(0, site.find_first_of("?#")));
    if (base.back() != '/') base += '/';
    return base + std::string(path);
}

// A site that appendingPath rejects becomes the URL unchanged, so unlike signInURL the builders
// that use this cannot report a bad address.
platform::http::Request siteRequest(std::string method, std::string_view site, std::string_view path) {
    platform::http::Request r;
    r.method = std::move(method);
    r.url = appendingPath(site, path).value_or(std::string(site));
    r.connectTimeout = std::chrono::seconds(20);
    r.stallTimeout = std::chrono::seconds(20);
    r.redirects = RedirectGuard::policy();
    return r;
}

void identify(platform::http::Request& r) {
    const std::string version = AppVersion::string();
    const std::string build = std::to_string(AppVersion::build());
    r.headers.add("User-Agent", "Orva/" + version + " (" + build + ")");
    r.headers.add("X-App-Build", build);
    r.headers.add("X-App-Version", version);
}

// Exceptions are off: malformed text yields a discarded value, for which is_object() is false, so
// one test in each caller covers both bad JSON and JSON of the wrong kind.
json parsed(std::string_view body) { return json::parse(body, nullptr, false); }

}  // namespace

std::optional<std::string> signInURL(std::string_view site, const PKCE& pkce, std::string_view deviceHash,
                                     std::string_view label) {
    auto base = appendingPath(site, "app-auth");
    if (!base) return std::nullopt;
    // Only the challenge goes through the browser; the verifier is held back for exchangeRequest.
    // The label is cut before it is encoded, so escapes do not count towards the limit and no %XX
    // sequence is split.
    return *base + "?challenge=" + UrlParts::percentEncoded(pkce.challenge) +
           "&device=" + UrlParts::percentEncoded(deviceHash) +
           "&label=" + UrlParts::percentEncoded(Graphemes::clamped(label, 80, ""));
}

std::optional<std::string> code(std::string_view url) {
    const auto parts = UrlParts::parse(url);
    if (!parts || !parts->scheme || platform::asciiLowercased(*parts->scheme) != scheme) return std::nullopt;
    if (!parts->host || platform::asciiLowercased(*parts->host) != "auth") return std::nullopt;
    for (const auto& item : parts->queryItems()) {
        if (item.name != "code") continue;
        if (!item.value || item.value->size() != 43) return std::nullopt;
        for (const char c : *item.value) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '-';
            if (!ok) return std::nullopt;
        }
        return item.value;
    }
    return std::nullopt;
}

platform::http::Request reachabilityRequest(std::string_view site) {
    auto r = siteRequest("HEAD", site, "app-auth");
    r.timeout = std::chrono::seconds(10);
    r.connectTimeout = std::chrono::seconds(10);
    // Replaces the policy set by siteRequest: a redirect is itself an answer, and following it
    // would test another address.
    r.redirects.follow = false;
    identify(r);
    return r;
}

bool siteUnreachable(platform::http::HttpErrorKind kind) {
    using Kind = platform::http::HttpErrorKind;
    switch (kind) {
        case Kind::connect:
        case Kind::dns:
        case Kind::tls:
        case Kind::timeout:
        case Kind::stalled:
        case Kind::transport: return true;
        default: return false;
    }
}

std::string transferFailure(platform::http::HttpErrorKind kind) {
    std::string reason(platform::http::localizedDescription(kind));
    // The layer's sentence continues one that ends with a colon.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    if (siteUnreachable(kind))
        return reason + " Vérifiez la connexion à Internet de " + std::string(PlatformWords::thisComputer) +
               ", puis réessayez.";
    return reason + " Réessayez plus tard.";
}

// The verifier is first sent here. In PKCE the server hashes it and compares the result with the
// challenge from signInURL, which ties the code to whoever started the sign-in.
platform::http::Request exchangeRequest(std::string_view site, std::string_view code, const PKCE& pkce,
                                        std::string_view deviceHash) {
    auto r = siteRequest("POST", site, "api/v1/auth/exchange");
    r.headers.add("Content-Type", "application/json");
    identify(r);
    r.body = compactJson({{"code", code}, {"device_hash", deviceHash}, {"verifier", pkce.verifier}});
    return r;
}

platform::http::Request meRequest(std::string_view site, std::string_view credential) {
    auto r = siteRequest("GET", site, "api/v1/me");
    r.headers.add("Authorization", "Bearer " + std::string(credential));
    identify(r);
    return r;
}

platform::http::Request signOutRequest(std::string_view site, std::string_view deviceToken,
                                       std::string_view deviceHash) {
    auto r = siteRequest("POST", site, "api/v1/device/signout");
    r.headers.add("Content-Type", "application/json");
    identify(r);
    r.headers.add("Authorization", "Bearer " + std::string(deviceToken));
    r.body = compactJson({{"device_hash", deviceHash}});
    return r;
}

std::optional<AccountSession> parseSession(std::string_view body, std::optional<std::string> previousToken) {
    const json answer = parsed(body);
    if (!answer.is_object()) return std::nullopt;
    AccountSession session;
    const auto token = answer.find("device_token");
    // A missing or non-string token is not an error: the previous one is kept, so an answer of {}
    // gives a session with the old token and no email.
    session.deviceToken = token != answer.end() && token->is_string() ? token->get<std::string>() : std::move(previousToken);
    if (const auto email = answer.find("email"); email != answer.end() && email->is_string())
        session.email = email->get<std::string>();
    return session;
}

std::optional<MeInfo> parseMe(std::string_view body) {
    const json answer = parsed(body);
    if (!answer.is_object()) return std::nullopt;
    MeInfo info;
    // Goes false on a wrong type and stays so; the four keys are read first and judged together at
    // the end. Null counts as absent: "is_admin": null leaves the field unset, while "is_admin": 1
    // voids the whole answer.
    bool valid = true;
    auto text = [&](const char* key, std::optional<std::string>& out) {
        const auto it = answer.find(key);
        if (it == answer.end() || it->is_null()) return;
        if (it->is_string()) out = it->get<std::string>();
        else valid = false;
    };
    auto flag = [&](const char* key, std::optional<bool>& out) {
        const auto it = answer.find(key);
        if (it == answer.end() || it->is_null()) return;
        if (it->is_boolean()) out = it->get<bool>();
        else valid = false;
    };
    text("email", info.email);
    flag("is_admin", info.isAdmin);
    flag("update_required", info.updateRequired);
    text("download_url", info.downloadUrl);
    if (!valid) return std::nullopt;
    return info;
}

std::optional<std::string> errorCode(std::string_view body) {
    const json answer = parsed(body);
    if (!answer.is_object()) return std::nullopt;
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

std::string friendly(const std::optional<std::string>& code) {
    // An empty optional equals none of these literals, so a body without a readable error code
    // ends at the last sentence, as does a code not listed.
    if (code == "device_revoked") return "Cet appareil a été bloqué. Contactez le support.";
    if (code == "invalid_or_expired_code" || code == "verifier_mismatch" || code == "device_mismatch")
        return "La connexion a expiré ou a été interrompue : réessayez.";
    if (code == "unauthorized") return "Session expirée : reconnectez-vous.";
    return "Le service est momentanément indisponible. Réessayez dans un instant.";
}

}  // namespace AccountAPI

}  // namespace orvanta
