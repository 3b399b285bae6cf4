#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/AccountAPI.hpp"
#include "platform/Concurrency/Signal.hpp"
#include "platform/Http/Response.hpp"

namespace orvanta::platform {
class Clock;
class KeychainBackend;
class MainQueue;
class Workspace;
namespace http {
class HttpClient;
}
}  // namespace orvanta::platform

namespace orvanta {

// The account state of the running program: browser sign-in with a proof key,
// the device session kept in the keychain, who-am-I, sign-out.
//
// Every call and every change of state happens on the main thread; requests
// travel on a background thread and their outcome is posted back to the main
// queue. `changed` is emitted after each change of the published values.
//
// A device is signed in only once a non-empty device token is stored in the
// keychain: an exchange answer without one, or a keychain that refuses it,
// leaves the user signed out with a message. The session kept from an earlier
// run is read on a background thread (the keychain may first wait for its
// password dialog): until it answers, `sessionKnown` is false and the manager
// reads as signed out.
class AccountManager {
public:
    // Where the manager reaches the outside; each unset member takes the
    // process's own (shared HTTP client, workspace, main queue, system clock,
    // keychain, standard output).
    struct Environment {
        platform::Workspace* workspace = nullptr;
        platform::MainQueue* mainQueue = nullptr;
        const platform::Clock* clock = nullptr;
        // A store and its service name in place of the program's keychain.
        platform::KeychainBackend* keychain = nullptr;
        std::string keychainService;
        std::function<void(const std::string& line)> printLine;
        // Nothing: AppConfig::siteURL().
        std::optional<std::string> site;
    };

    static constexpr std::chrono::seconds pendingLifetime{600};

    explicit AccountManager(platform::http::HttpClient& session);
    AccountManager(platform::http::HttpClient& session, Environment environment);
    ~AccountManager();
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    bool isSignedIn() const { return isSignedIn_; }
    // The keychain has told whether a session was kept (or a sign-in or
    // sign-out has happened since).
    bool sessionKnown() const { return sessionKnown_; }
    const std::optional<std::string>& email() const { return email_; }
    bool isAdmin() const { return isAdmin_; }
    bool busy() const { return busy_; }
    const std::string& message() const { return message_; }
    const std::string& site() const { return site_; }
    const std::string& deviceHash() const { return deviceHash_; }
    bool hasPendingSignIn() const { return pending_.has_value(); }
    // The last sign-in could not go on (no browser, no site, a refused or
    // expired exchange): the account page offers to try again.
    bool signInFailed() const { return signInFailed_; }
    // A started sign-in can be given up while no exchange runs.
    bool canCancelSignIn() const { return pending_.has_value() && !busy_; }

    platform::Signal<> changed;
    std::function<void()> onSignedIn;
    std::function<void()> onSignedOut;

    // Opens the site's sign-in page with a fresh code challenge (or prints
    // "SIGNIN_URL <address>" when ORVA_NO_BROWSER is "1" in a developer build).
    // Meanwhile it asks the site whether it answers at all; a browser that
    // cannot open or a site that cannot be reached ends the wait with a message.
    void startSignIn();
    // Gives up the sign-in in progress: a later callback for it is refused.
    void cancelSignIn();
    // Finishes a sign-in from an "orva://auth?code=…" address.
    void handle(std::string_view url);
    // Updates e-mail and admin flag from the site; `done` runs on the main
    // thread afterwards, whatever happened.
    void refreshInfo(std::function<void()> done = {});
    // Signs this computer out locally at once and tells the site in the background.
    void signOut();

    // The label of the sign-in page: the computer's name, a generic one without.
    std::string deviceLabel() const;

private:
    struct Pending {
        PKCE pkce;
        std::chrono::system_clock::time_point at;
    };
    struct Shared;

    std::optional<std::string> keychainGet(std::string_view account) const;
    bool keychainSet(std::string_view value, std::string_view account) const;
    void setMessage(std::string text);
    // Ends the wait for the browser of sign-in number `serial`, if it still waits.
    void failWaitingSignIn(std::uint64_t serial, std::string text);
    // Runs `fn` on the main thread while the manager lives.
    void onMain(std::function<void()> fn);
    // Runs `work` on a background thread and `then` with its result on the main thread.
    void inBackground(std::function<std::function<void()>()> work);
    void finishExchange(std::optional<platform::http::Response> response);
    // On the main thread once the keychain has answered for the new session.
    void finishSignIn(bool stored, std::optional<std::string> email);

    platform::http::HttpClient& session_;
    Environment env_;
    std::shared_ptr<Shared> shared_;

    bool isSignedIn_ = false;
    bool sessionKnown_ = false;
    std::uint64_t sessionChanges_ = 0;  // sign-ins and sign-outs so far
    std::optional<std::string> email_;
    bool isAdmin_ = false;
    bool busy_ = false;
    std::string message_;
    std::optional<Pending> pending_;
    // Counts sign-ins started, callbacks taken and cancellations, so a late
    // report about an earlier wait changes nothing.
    std::uint64_t signInSerial_ = 0;
    bool signInFailed_ = false;
    std::string site_;
    std::string deviceHash_;
};

}  // namespace orvanta
