/*
 * Follows a sign-in from end to end without a network: a verifier's challenge goes into the
 * browser address, the callback address gives back a code, and the code and verifier go into the
 * exchange request, whose answer is read as a session. The tests only build requests and parse
 * strings, so nothing is sent. Expected addresses, headers, bodies and French messages are written
 * out in full, so a change of wording or order in the tested code must be made here too. The tests
 * share one constant code and no changing state.
 */
#include "core/AccountAPI.hpp"

#include "core/AppVersion.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <string>

namespace accountAPITests {

using nlohmann::json;
using orvanta::AccountSession;
using orvanta::MeInfo;
using orvanta::PKCE;
namespace AccountAPI = orvanta::AccountAPI;
namespace http = orvanta::platform::http;

namespace {

// Has exactly the length the callback check accepts. The cases below vary it by one character to
// test both sides of that limit.
const std::string kCode(43, 'a');

TEST(PKCETest, VerifiersAreFreshUrlSafeAndTheChallengeIsS256) {
    // 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 bits a
    // character need 42.67, rounded up. A SHA-256 digest is 32 bytes long, so the challenge fits
    // the same pattern.
    const std::regex alphabet("^[A-Za-z0-9_-]{43}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const PKCE pkce = PKCE::make();
        EXPECT_TRUE(std::regex_match(pkce.verifier, alphabet)) << pkce.verifier;
        EXPECT_TRUE(std::regex_match(pkce.challenge, alphabet)) << pkce.challenge;
        // Rebuilding from the verifier alone must give an equal value, so the challenge depends on
        // nothing else.
        EXPECT_EQ(PKCE::from(pkce.verifier), pkce);
        seen.insert(pkce.verifier);
    }
    // A set drops duplicates, so 50 distinct entries mean that no verifier came twice.
    EXPECT_EQ(seen.size(), 50u);
    // The S256 example of RFC 7636, appendix B.
    EXPECT_EQ(PKCE::from("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").challenge,
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The expected challenge is that of the fixed verifier, which makes the whole address predictable.
// Spaces must become %20 and not a plus sign, and accented letters are encoded byte by byte from
// their UTF-8 form.
TEST(AccountAPITest, SignInAddressKeepsThePathPrefixAndEncodesValues) {
    const PKCE pkce = PKCE::from("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(AccountAPI::signInURL("https://orvanta.app", pkce, "abc123", "Poste de Léa"),
              "https://orvanta.app/app-auth?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&device=abc123"
              "&label=Poste%20de%20L%C3%A9a");
    // The base address keeps its path but loses its own query and fragment. An ampersand or equals
    // sign in the label is encoded, or it would start another parameter.
    EXPECT_EQ(AccountAPI::signInURL("https://example.test/base/?old=1#x", pkce, "d", "a&b=c"),
              "https://example.test/base/app-auth?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&device=d"
              "&label=a%26b%3Dc");
    // 81 characters in 83 bytes. The label is cut to 80 characters, so one whole é remains; a cut
    // at 80 bytes would have split that letter in two.
    const std::string longLabel = std::string(79, 'x') + "éé";
    const auto url = AccountAPI::signInURL("http://127.0.0.1:9000", pkce, "d", longLabel);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->ends_with("&label=" + std::string(79, 'x') + "%C3%A9")) << *url;
    EXPECT_EQ(AccountAPI::signInURL("not a url", pkce, "d", "l"), std::nullopt);
    EXPECT_EQ(AccountAPI::signInURL("/relative", pkce, "d", "l"), std::nullopt);
}

// The scheme and host match in any letter case, but the parameter name does not. The code must be
// 43 characters of the base64url alphabet, and other parameters may come before it.
TEST(AccountAPITest, CallbackCodeIsCheckedStrictly) {
    struct Case {
        std::string url;
        bool valid;
    };
    // In the case with two codes the first is malformed and the second is good: the address is
    // refused, so a later duplicate cannot stand in for a bad first one.
    const Case cases[] = {
        {"orva://auth?code=" + kCode, true},
        {"ORVA://AUTH?code=" + kCode, true},
        {"orva://auth?state=1&code=" + std::string(40, 'Z') + "_-9", true},
        {"orva://auth?code=" + std::string(42, 'a'), false},
        {"orva://auth?code=" + std::string(44, 'a'), false},
        {"orva://auth?code=" + std::string(42, 'a') + "+", false},
        {"orva://auth?code=" + std::string(42, 'a') + "=", false},
        {"orva://auth?code=" + std::string(42, 'a') + "%3D", false},
        {"orva://auth?code=bad&code=" + kCode, false},
        {"orva://auth?CODE=" + kCode, false},
        {"orva://auth?code", false},
        {"orva://other?code=" + kCode, false},
        {"https://auth?code=" + kCode, false},
        {"orva:auth?code=" + kCode, false},
    };
    for (const auto& c : cases) {
        const auto code = AccountAPI::code(c.url);
        // The address is printed on failure because the loop gives no other sign of which case
        // broke.
        EXPECT_EQ(code.has_value(), c.valid) << c.url;
    }
    EXPECT_EQ(AccountAPI::code("orva://auth?code=" + kCode), kCode);
}

// Turns the headers into plain pairs in the order they were added, so that one comparison covers
// names, values and order.
std::vector<std::pair<std::string, std::string>> headerList(const http::Request& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : r.headers) out.emplace_back(f.name, f.value);
    return out;
}

TEST(AccountAPITest, RequestsCarryIdentificationHeadersInOrder) {
    const PKCE pkce = PKCE::from("verifier-text");
    const std::string version = orvanta::AppVersion::string();
    const std::string build = std::to_string(orvanta::AppVersion::build());
    const std::pair<std::string, std::string> agent{"User-Agent", "Orva/" + version + " (" + build + ")"};
    const std::pair<std::string, std::string> buildHeader{"X-App-Build", build};
    const std::pair<std::string, std::string> versionHeader{"X-App-Version", version};

    // The path prefix of the site stays in front of the API path, as it does for the sign-in
    // address.
    const auto exchange = AccountAPI::exchangeRequest("https://site.test/prefix", kCode, pkce, "hash");
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.url, "https://site.test/prefix/api/v1/auth/exchange");
    EXPECT_EQ(headerList(exchange), (std::vector<std::pair<std::string, std::string>>{
                                        {"Content-Type", "application/json"}, agent, buildHeader, versionHeader}));
    // The body is compared as text, so the keys must stay in alphabetical order and without
    // spaces. The verifier is sent here, whereas the browser address carried only its challenge.
    EXPECT_EQ(exchange.body, R"({"code":")" + kCode + R"(","device_hash":"hash","verifier":"verifier-text"})");
    EXPECT_EQ(exchange.stallTimeout, std::chrono::seconds(20));

    const auto me = AccountAPI::meRequest("https://site.test/", "tok");
    EXPECT_EQ(me.method, "GET");
    // The trailing slash of the site address must not produce a double slash before the API path.
    EXPECT_EQ(me.url, "https://site.test/api/v1/me");
    EXPECT_EQ(headerList(me), (std::vector<std::pair<std::string, std::string>>{
                                  {"Authorization", "Bearer tok"}, agent, buildHeader, versionHeader}));
    EXPECT_TRUE(me.body.empty());

    const auto out = AccountAPI::signOutRequest("https://site.test", "tok", "hash");
    EXPECT_EQ(out.url, "https://site.test/api/v1/device/signout");
    // Authorization comes last here but first in the request above. The lists are compared in
    // order, so moving it fails the test.
    EXPECT_EQ(headerList(out), (std::vector<std::pair<std::string, std::string>>{
                                   {"Content-Type", "application/json"}, agent, buildHeader, versionHeader,
                                   {"Authorization", "Bearer tok"}}));
    EXPECT_EQ(out.body, R"({"device_hash":"hash"})");

    // The probe of the sign-in page's server: no challenge, no body, no hop.
    const auto probe = AccountAPI::reachabilityRequest("https://site.test/prefix?x=1");
    EXPECT_EQ(probe.method, "HEAD");
    EXPECT_EQ(probe.url, "https://site.test/prefix/app-auth");
    EXPECT_EQ(headerList(probe), (std::vector<std::pair<std::string, std::string>>{agent, buildHeader, versionHeader}));
    EXPECT_TRUE(probe.body.empty());
    EXPECT_FALSE(probe.redirects.follow) << "any answer, a redirect included, shows the server is there";
    EXPECT_EQ(probe.timeout, std::chrono::seconds(10));
}

TEST(AccountAPITest, TransferFailuresSayWhyAndWhatToDo) {
    using Kind = http::HttpErrorKind;
    // The leading space joins this advice to the sentence before it, and the loop below also uses
    // it to recognise the kinds that carry the advice.
    const std::string reconnect = " Vérifiez la connexion à Internet de cet ordinateur, puis réessayez.";
    const std::pair<Kind, std::string> cases[] = {
        {Kind::connect, "impossible de se connecter au serveur." + reconnect},
        {Kind::dns, "serveur introuvable." + reconnect},
        {Kind::timeout, "le délai d'attente est dépassé." + reconnect},
        {Kind::tls, "connexion sécurisée impossible avec le serveur." + reconnect},
        {Kind::tooLarge, "réponse trop volumineuse. Réessayez plus tard."},
        {Kind::tooManyRedirects, "trop de redirections. Réessayez plus tard."},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(AccountAPI::transferFailure(kind), text);
        // Ties the two functions together: a failure counts as an unreachable site exactly when
        // its message tells the user to check the connection. An oversized answer or too many
        // redirects means that something did answer.
        EXPECT_EQ(AccountAPI::siteUnreachable(kind), text.ends_with(reconnect));
    }
}

TEST(AccountAPITest, AnswersAreReadByType) {
    EXPECT_EQ(AccountAPI::parseSession(R"({"device_token":"t","email":"a@b.c","x":1})", std::nullopt),
              (AccountSession{"t", "a@b.c"}));
    // The second argument is the token already held. It is used when the answer has no token of
    // the right type, so a number here yields "old" rather than a failure.
    EXPECT_EQ(AccountAPI::parseSession(R"({"device_token":5})", std::string("old")), (AccountSession{"old", {}}));
    // An empty object is still a session, with its fields unset, while an array or an empty body
    // is no session at all.
    EXPECT_EQ(AccountAPI::parseSession("{}", std::nullopt), (AccountSession{}));
    EXPECT_EQ(AccountAPI::parseSession("[]", std::nullopt), std::nullopt);
    EXPECT_EQ(AccountAPI::parseSession("", std::nullopt), std::nullopt);

    EXPECT_EQ(AccountAPI::errorCode(R"({"error":"verifier_mismatch"})"), "verifier_mismatch");
    for (const char* body : {R"({"error":3})", R"(["error"])", "nope", "{}"})
        EXPECT_EQ(AccountAPI::errorCode(body), std::nullopt) << body;

    struct Friendly {
        std::optional<std::string> code;
        const char* text;
    };
    // Codes are matched with their exact case: "Unauthorized" falls through to the general
    // message, as does a missing code.
    const Friendly texts[] = {
        {"device_revoked", "Cet appareil a été bloqué. Contactez le support."},
        {"invalid_or_expired_code", "La connexion a expiré ou a été interrompue : réessayez."},
        {"verifier_mismatch", "La connexion a expiré ou a été interrompue : réessayez."},
        {"device_mismatch", "La connexion a expiré ou a été interrompue : réessayez."},
        {"unauthorized", "Session expirée : reconnectez-vous."},
        {"Unauthorized", "Le service est momentanément indisponible. Réessayez dans un instant."},
        {std::nullopt, "Le service est momentanément indisponible. Réessayez dans un instant."},
    };
    for (const auto& f : texts) EXPECT_EQ(AccountAPI::friendly(f.code), f.text);

    EXPECT_EQ(AccountAPI::parseMe(R"({"email":"a@b.c","is_admin":true,"update_required":false,"download_url":"u"})"),
              (MeInfo{"a@b.c", true, false, "u"}));
    // A null field reads like an absent one, but a field of the wrong type rejects the whole
    // answer. This is stricter than the session above, where a bad token is just passed over.
    EXPECT_EQ(AccountAPI::parseMe(R"({"email":null})"), (MeInfo{}));
    EXPECT_EQ(AccountAPI::parseMe(R"({"is_admin":"yes"})"), std::nullopt);
    EXPECT_EQ(AccountAPI::parseMe(R"({"email":1})"), std::nullopt);
    EXPECT_EQ(AccountAPI::parseMe("[]"), std::nullopt);
}

}  // namespace

}  // namespace accountAPITests
