/*
 * Signs the computer in through the browser with a PKCE pair and keeps the resulting device token
 * in the keychain. startSignIn records the pair and opens the address; handle takes the callback
 * and exchanges its code; finishExchange, finishSignIn and refreshInfo follow in that order.
 * Blocking work runs in the pool and hands back a closure for the main queue, which is dropped
 * once the manager is gone. signInSerial_ and sessionChanges_ let a late result see that it has
 * been overtaken. busy_ stays set from an accepted callback until the refresh ends, which holds
 * off a second exchange and a cancellation.
 */
#include "app/Account/AccountManager.hpp"

#include "core/AppConfig.hpp"
#include "core/DebugLog.hpp"
#include "core/Keychain.hpp"
#include "core/PlatformWords.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/Crypto/Crypto.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Workspace/Workspace.hpp"

#include <cstdio>

namespace orvanta {

namespace {

constexpr std::string_view kExpired = "La connexion a expiré : relancez-la depuis les réglages.";
constexpr std::string_view kNetworkDown = "Réseau indisponible. Réessayez dans un instant.";
constexpr std::string_view kNotStored = "✗ La connexion n'a pas pu être enregistrée dans le trousseau.";
constexpr std::string_view kNoRandom = "✗ Connexion impossible : le générateur aléatoire du système ne répond pas.";
constexpr std::string_view kWaiting = "Terminez la connexion dans votre navigateur…";
constexpr std::string_view kCancelled = "Connexion annulée.";

// A function and not a constant, because the text is joined at run time with the platform's word
// for this computer.
std::string noBrowser() {
    return "✗ Aucun navigateur n'a pu s'ouvrir pour la connexion : choisissez un navigateur par défaut sur " +
           std::string(PlatformWords::thisComputer) + ", puis réessayez.";
}

// A stable identifier of this computer that reveals nothing of its machine id.
std::string deviceHashFor(platform::Workspace& workspace) {
    // Falls back from the machine identifier to the host name and then to a fixed word, so there
    // is a hash in each case. HMAC-SHA256 gives 32 bytes, hence 64 hexadecimal characters.
    const std::string seed = workspace.machineIdentifier().value_or(workspace.hostName().value_or("orvanta"));
    return platform::crypto::hexEncode(platform::crypto::hmacSha256(seed, "orvanta-device"));
}

}  // namespace

// Owned by the manager through a shared_ptr, while queued closures hold a weak_ptr. A strong
// reference in a closure queued on the pool would make the pool keep itself in existence.
struct AccountManager::Shared {
    bool alive = true;  // read and written on the main thread only
    platform::WorkerPool pool{2};
};

AccountManager::AccountManager(platform::http::HttpClient& session) : AccountManager(session, Environment{}) {}

AccountManager::AccountManager(platform::http::HttpClient& session, Environment environment)
    : session_(session), env_(std::move(environment)), shared_(std::make_shared<Shared>()) {
    // The defaults must be filled in before the first inBackground call below, which reads
    // env_.mainQueue and, on a worker, the keychain settings.
    if (!env_.workspace) env_.workspace = &platform::Workspace::shared();
    if (!env_.mainQueue) env_.mainQueue = &platform::MainQueue::current();
    if (!env_.clock) env_.clock = &platform::SystemClock::shared();
    if (!env_.printLine)
        env_.printLine = [](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
            // Flushed line by line, so a program reading the output through a pipe gets the line
            // at once and not when the buffer fills.
            std::fflush(stdout);
        };
    site_ = env_.site.value_or(AppConfig::siteURL());
    deviceHash_ = deviceHashFor(*env_.workspace);
    // Reads the kept session without blocking construction. The counter is copied now, at 0: if
    // the user signs out before the keychain answers, it stands at 1, the comparison fails and the
    // old values are not put back. sessionKnown_ becomes true in both cases.
    inBackground([this, changes = sessionChanges_]() -> std::function<void()> {
        const bool kept = keychainGet(Keychain::deviceTokenAccount).has_value();
        std::optional<std::string> email = keychainGet(Keychain::accountEmailAccount);
        return [this, kept, email = std::move(email), changes] {
            // A sign-in or sign-out made meanwhile knows better.
            if (changes == sessionChanges_) {
                isSignedIn_ = kept;
                email_ = email;
            }
            sessionKnown_ = true;
            changed.emit();
        };
    });
}

AccountManager::~AccountManager() {
    // The flag falls before the reference is dropped, since a closure now running may hold a
    // strong reference that keeps Shared in existence a little longer.
    shared_->alive = false;
    // Lets the requests in flight end; their outcomes are dropped.
    shared_.reset();
}

// Called from workers. It reads env_ and nothing else of the manager, and env_ does not change
// after construction.
std::optional<std::string> AccountManager::keychainGet(std::string_view account) const {
    if (env_.keychain) return Keychain::get(env_.keychain, env_.keychainService, account);
    return Keychain::get(account);
}

bool AccountManager::keychainSet(std::string_view value, std::string_view account) const {
    if (env_.keychain) return Keychain::set(env_.keychain, env_.keychainService, value, account);
    return Keychain::set(value, account);
}

void AccountManager::setMessage(std::string text) {
    message_ = std::move(text);
    changed.emit();
}

// `work` runs on a worker and returns the closure that applies its result, so state changes stay
// in that closure. An empty closure means there is nothing to apply. Exceptions from `work` are
// not caught here, which is why the works that send requests have their own try blocks.
void AccountManager::inBackground(std::function<std::function<void()>()> work) {
    std::weak_ptr<Shared> weak = shared_;
    // Copied out of env_ so the worker can post without going through `this`.
    platform::MainQueue* main = env_.mainQueue;
    shared_->pool.post([weak, main, work = std::move(work)] {
        auto then = work();
        main->post([weak, then = std::move(then)] {
            if (const auto shared = weak.lock(); shared && shared->alive && then) then();
        });
    });
}

void AccountManager::onMain(std::function<void()> fn) {
    std::weak_ptr<Shared> weak = shared_;
    env_.mainQueue->post([weak, fn = std::move(fn)] {
        if (const auto shared = weak.lock(); shared && shared->alive) fn();
    });
}

void AccountManager::failWaitingSignIn(std::uint64_t serial, std::string text) {
    // Drops a report that no longer concerns the current wait. A sign-in started as number 1 and
    // then cancelled leaves the counter at 2, so a report carrying 1 ends here. The signInFailed_
    // test lets the first of the browser and site reports win. pending_ is kept, so a callback
    // that still arrives in time can finish the sign-in.
    if (serial != signInSerial_ || !pending_ || busy_ || signInFailed_) return;
    DebugLog::shared().log("compte", text);
    signInFailed_ = true;
    setMessage(std::move(text));
}

std::string AccountManager::deviceLabel() const {
    return env_.workspace->hostName().value_or(std::string(PlatformWords::unnamedComputer));
}

void AccountManager::startSignIn() {
    const std::uint64_t serial = ++signInSerial_;
    signInFailed_ = false;
    try {
        // The exchange in handle must use this same pair, and the time stored with it starts the
        // ten-minute limit.
        pending_ = Pending{PKCE::make(), env_.clock->now()};
    } catch (const platform::crypto::CryptoError&) {
        signInFailed_ = true;
        setMessage(std::string(kNoRandom));
        return;
    }
    const auto url = AccountAPI::signInURL(site_, pending_->pkce, deviceHash_, deviceLabel());
    if (!url) {
        signInFailed_ = true;
        setMessage("Adresse de connexion invalide");
        return;
    }
    setMessage(std::string(kWaiting));
    if (TestHooks::env("ORVA_NO_BROWSER") == "1") {
        env_.printLine("SIGNIN_URL " + *url);
    } else {
        env_.workspace->openURLWatched(*url, [this, serial](bool opened) {
            // The result is passed through onMain because failWaitingSignIn reads and changes
            // main-thread state.
            if (!opened) onMain([this, serial] { failWaitingSignIn(serial, noBrowser()); });
        });
    }
    // The browser shows its own error page for a site it cannot reach; the
    // program finds out for itself, so the wait does not go on for good.
    inBackground([this, serial, &session = session_,
                  request = AccountAPI::reachabilityRequest(site_)]() -> std::function<void()> {
        try {
            // The response is ignored: an answer of whatever status shows that the site can be
            // reached.
            session.send(request);
        } catch (const platform::http::HttpError& error) {
            // Other transfer errors do not end the wait, as the browser may still get through.
            if (AccountAPI::siteUnreachable(error.kind()))
                return [this, serial, kind = error.kind()] {
                    failWaitingSignIn(serial, "✗ Le site de connexion ne répond pas : " +
                                                  AccountAPI::transferFailure(kind));
                };
        }
        return {};
    });
}

void AccountManager::cancelSignIn() {
    // An exchange already sent cannot be withdrawn, so its outcome is awaited.
    if (busy_) return;
    // The new number silences reports still under way for this wait; clearing pending_ makes
    // handle refuse a later callback as expired.
    ++signInSerial_;
    pending_.reset();
    signInFailed_ = false;
    setMessage(std::string(kCancelled));
}

void AccountManager::handle(std::string_view url) {
    const auto code = AccountAPI::code(url);
    // An address without a code is ignored silently and leaves the current wait untouched.
    if (!code) return;
    if (!pending_) return setMessage(std::string(kExpired));
    const auto age = env_.clock->now() - pending_->at;
    // The limit itself is already too late: 599 seconds pass, 600 do not.
    if (age >= pendingLifetime) {
        signInFailed_ = true;
        return setMessage(std::string(kExpired));
    }
    if (busy_) return;

    // The browser did its part: what was said about the wait no longer holds.
    ++signInSerial_;
    signInFailed_ = false;
    // Set before the request is built, so the catch below has to clear it again or the page would
    // stay busy.
    busy_ = true;
    setMessage("Connexion en cours…");
    platform::http::Request request;
    try {
        request = AccountAPI::exchangeRequest(site_, *code, pending_->pkce, deviceHash_);
    } catch (const std::exception&) {
        busy_ = false;
        signInFailed_ = true;
        return setMessage(std::string(kNetworkDown));
    }
    inBackground([this, &session = session_, request = std::move(request)]() -> std::function<void()> {
        std::optional<platform::http::Response> response;
        try {
            // A transfer error leaves `response` empty, which finishExchange reports as a network
            // failure.
            response = session.send(request);
        } catch (const platform::http::HttpError&) {
        }
        return [this, response = std::move(response)]() mutable { finishExchange(std::move(response)); };
    });
}

void AccountManager::finishExchange(std::optional<platform::http::Response> response) {
    if (!response) {
        busy_ = false;
        signInFailed_ = true;
        return setMessage(std::string(kNetworkDown));
    }
    // A status other than 200 is not parsed as a session; its body serves below to find the error
    // code for the message.
    const auto session = response->status == 200 ? AccountAPI::parseSession(response->body, std::nullopt)
                                                  : std::nullopt;
    // Without a device token there is no session to keep: the answer counts as a failure.
    if (!session || !session->deviceToken || session->deviceToken->empty()) {
        busy_ = false;
        signInFailed_ = true;
        return setMessage(AccountAPI::friendly(AccountAPI::errorCode(response->body)));
    }
    // The keychain may wait for its password dialog: the session is stored in
    // the background while the page still says the sign-in goes on.
    inBackground([this, token = *session->deviceToken, email = session->email]() -> std::function<void()> {
        const bool stored = keychainSet(token, Keychain::deviceTokenAccount);
        // The e-mail is written after the token has been accepted, so a refused token leaves no
        // new address behind. Its own result does not affect the sign-in.
        if (stored && email) keychainSet(*email, Keychain::accountEmailAccount);
        return [this, stored, email] { finishSignIn(stored, email); };
    });
}

void AccountManager::finishSignIn(bool stored, std::optional<std::string> email) {
    if (!stored) {
        busy_ = false;
        signInFailed_ = true;
        return setMessage(std::string(kNotStored));
    }
    pending_.reset();
    if (email) email_ = std::move(email);
    isSignedIn_ = true;
    sessionKnown_ = true;
    // Makes a start-up keychain read that is still under way drop its answer.
    ++sessionChanges_;
    setMessage("✓ Connecté");
    // busy_ is cleared in this callback and not before, so onSignedIn runs with the e-mail and
    // admin flag already refreshed if the site answered.
    refreshInfo([this] {
        if (onSignedIn) onSignedIn();
        busy_ = false;
        changed.emit();
    });
}

void AccountManager::refreshInfo(std::function<void()> done) {
    // The credential too is read in the background: the keychain may wait.
    inBackground([this, &session = session_, done = std::move(done)]() mutable -> std::function<void()> {
        std::optional<MeInfo> info;
        // Without a credential no request is sent, but the closure below still runs `done`, on
        // which finishSignIn relies to clear busy_.
        if (const auto credential = keychainGet(Keychain::deviceTokenAccount)) {
            try {
                const auto response = session.send(AccountAPI::meRequest(site_, *credential));
                if (response.status == 200) info = AccountAPI::parseMe(response.body);
            } catch (const std::exception&) {
            }
        }
        return [this, info, done = std::move(done)] {
            if (info) {
                // A missing e-mail keeps the known one, while a missing admin flag counts as
                // false, so the right is not carried over from an earlier answer.
                if (info->email) email_ = info->email;
                isAdmin_ = info->isAdmin.value_or(false);
                changed.emit();
            }
            if (done) done();
        };
    });
}

void AccountManager::signOut() {
    // The keychain may wait for its password dialog: the token is read and
    // the session forgotten in the background, while the page says signed out.
    inBackground([this, &session = session_, site = site_, device = deviceHash_]() -> std::function<void()> {
        // The token must be read before the entries are overwritten, because the sign-out request
        // needs it.
        const auto token = keychainGet(Keychain::deviceTokenAccount);
        keychainSet("", Keychain::deviceTokenAccount);
        keychainSet("", Keychain::accountEmailAccount);
        if (token) {
            try {
                // A failed request is ignored: the local sign-out does not depend on the site.
                session.send(AccountAPI::signOutRequest(site, *token, device));
            } catch (const std::exception&) {
            }
        }
        return {};
    });
    // Changed at once, without waiting for the worker above.
    isSignedIn_ = false;
    sessionKnown_ = true;
    ++sessionChanges_;
    email_.reset();
    isAdmin_ = false;
    setMessage("Déconnecté.");
    if (onSignedOut) onSignedOut();
}

}  // namespace orvanta
