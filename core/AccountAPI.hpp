#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Http/HttpError.hpp"
#include "platform/Http/Request.hpp"

// Signing in to the product's web site from the browser, with a proof key for
// code exchange (S256): the sign-in address, the callback check, the requests
// and the reading of the site's answers. Pure functions; any thread.
namespace orvanta {

struct PKCE {
    std::string verifier;   // 43 URL-safe Base64 characters
    std::string challenge;  // URL-safe Base64 SHA-256 of the verifier, 43 characters

    // A fresh verifier from 32 bytes of the system's cryptographic random
    // generator. Throws platform::crypto::CryptoError when the generator
    // cannot deliver: a predictable verifier is never made.
    static PKCE make();
    static PKCE from(std::string_view verifier);

    bool operator==(const PKCE&) const = default;
};

// The device session a code exchange returns.
struct AccountSession {
    std::optional<std::string> deviceToken;
    std::optional<std::string> email;
    bool operator==(const AccountSession&) const = default;
};

// The who-am-I answer.
struct MeInfo {
    std::optional<std::string> email;
    std::optional<bool> isAdmin;         // "is_admin"
    std::optional<bool> updateRequired;  // "update_required"
    std::optional<std::string> downloadUrl;  // "download_url"
    bool operator==(const MeInfo&) const = default;
};

namespace AccountAPI {

inline constexpr std::string_view scheme = "orva";

// <site>/app-auth?challenge=…&device=…&label=… (the label cut to 80
// characters, every value percent-encoded); nothing when the site address
// is not an absolute URL with a host.
std::optional<std::string> signInURL(std::string_view site, const PKCE& pkce, std::string_view deviceHash,
                                     std::string_view label);

// The code of "orva://auth?code=<43 characters of [A-Za-z0-9_-]>" (scheme and
// host in any case, the first "code" item only); nothing for anything else.
std::optional<std::string> code(std::string_view url);

// HEAD app-auth without following redirects: any answer shows that the server
// the browser is sent to can be reached.
platform::http::Request reachabilityRequest(std::string_view site);
// Whether a transfer failure means the site could not be reached at all
// (connection, name, TLS, time-outs, a broken transfer).
bool siteUnreachable(platform::http::HttpErrorKind kind);
// Why a request to the site got no answer and what to do, as the end of a
// French sentence: "serveur introuvable. Vérifiez la connexion à Internet de
// cet ordinateur, puis réessayez."
std::string transferFailure(platform::http::HttpErrorKind kind);

// POST api/v1/auth/exchange with {"code","device_hash","verifier"}.
platform::http::Request exchangeRequest(std::string_view site, std::string_view code, const PKCE& pkce,
                                        std::string_view deviceHash);
// GET api/v1/me with the bearer credential.
platform::http::Request meRequest(std::string_view site, std::string_view credential);
// POST api/v1/device/signout with {"device_hash"} and the device token.
platform::http::Request signOutRequest(std::string_view site, std::string_view deviceToken,
                                       std::string_view deviceHash);

// A JSON object's "device_token" (else `previousToken`) and "email"; nothing
// when the body is not a JSON object.
std::optional<AccountSession> parseSession(std::string_view body, std::optional<std::string> previousToken);
// The who-am-I answer; nothing when it is not an object or a present key
// has the wrong type.
std::optional<MeInfo> parseMe(std::string_view body);
// The string "error" of a JSON object body.
std::optional<std::string> errorCode(std::string_view body);
// The French sentence for an error code.
std::string friendly(const std::optional<std::string>& code);

}  // namespace AccountAPI

}  // namespace orvanta
