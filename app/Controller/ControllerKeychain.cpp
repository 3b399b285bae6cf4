/*
 * Reads the stored secrets through the runtime's keychain queue and keeps on the main thread what
 * the program needs of them: the presence of some, the calendar feed and the cloud key. Stores and
 * erasures adjust that state without waiting for a new read. Counters captured when work is queued
 * show, on its return, whether an erasure or a new companion token has overtaken it.
 */
#include "app/Controller/ControllerKeychain.hpp"

#include "app/Controller/ControllerRuntime.hpp"
#include "core/CompanionServer.hpp"
#include "core/Keychain.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

ControllerKeychain::ControllerKeychain(ControllerRuntime& runtime, std::shared_ptr<platform::KeychainBackend> backend,
                                       std::string service, CompanionServer& companion,
                                       platform::Preferences& preferences)
    : runtime_(runtime),
      backend_(std::move(backend)),
      service_(std::move(service)),
      companion_(companion),
      preferences_(preferences) {}

// A given backend is used with the service name; without one, Keychain's own defaults apply and
// `service_` plays no part. Storing and removing choose the same way, so all three reach the same
// place.
std::optional<std::string> ControllerKeychain::secret(std::string_view account) const {
    if (backend_) return Keychain::get(backend_.get(), service_, account);
    return Keychain::get(account);
}

bool ControllerKeychain::storeSecret(std::string_view value, std::string_view account) const {
    if (backend_) return Keychain::set(backend_.get(), service_, value, account);
    return Keychain::set(value, account);
}

bool ControllerKeychain::removeSecret(std::string_view account) const {
    if (backend_) return Keychain::remove(backend_.get(), service_, account);
    return Keychain::remove(account);
}

void ControllerKeychain::readAll() {
    // One read at a time: a request made during a read is dropped, and the change count makes up
    // for it.
    if (reading_) return;
    reading_ = true;
    // Taken before the read. If the count goes from 7 to 8 meanwhile, `readCount_` ends at 7 and
    // the next mayHaveChanged reads again.
    const std::uint64_t count = Keychain::changeCount();
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.onKeychain([this, alive, count, erasures = erasures_] {
        const auto present = [this](std::string_view account) {
            const auto value = secret(account);
            return value && !value->empty();
        };
        std::optional<std::string> key = secret(Keychain::anthropicAccount);
        // An empty key counts as none, so the presence flag and the key handed on agree.
        if (key && key->empty()) key.reset();
        State state;
        state.anthropicKey = key.has_value();
        state.hubspot = present(Keychain::hubspotAccount);
        state.webhook = present(Keychain::webhookURLAccount);
        state.pipedrive = present(Keychain::pipedriveAccount);
        state.calendarFeed = secret(Keychain::calendarICSAccount);
        if (!alive.lock()) return;
        runtime_.onMain([this, state, key = std::move(key), count, erasures]() mutable {
            reading_ = false;
            // Read before an erasure that came meanwhile: nothing of it is
            // kept, and the erasure's answer reads again.
            if (erasures != erasures_) {
                state = State{};
                key.reset();
            }
            // Compared before the state is replaced; the first read counts as a change.
            const bool feedChanged = !state_ || state_->calendarFeed != state.calendarFeed;
            state_ = state;
            cloudKey_->set(std::move(key));
            readCount_ = count;
            if (read) read(feedChanged);
        });
    });
}

// Does nothing until a first read has finished.
void ControllerKeychain::mayHaveChanged() {
    if (state_ && Keychain::changeCount() != readCount_) readAll();
}

// Before the first read there is no answer to give; after it, an absent feed is normalized as an
// empty string.
std::optional<std::string> ControllerKeychain::calendarFeed() const {
    if (!state_) return std::nullopt;
    return ICSCalendar::normalizedFeedURL(state_->calendarFeed.value_or(""));
}

void ControllerKeychain::feedStored(const std::string& url) {
    // With no read finished, nothing is set: a state holding only the feed would pass for a
    // complete one.
    if (state_) state_->calendarFeed = url;
}

void ControllerKeychain::keyStored(const std::string& key) {
    if (state_) state_->anthropicKey = true;
    // Set even before the first read, so the key can serve at once.
    cloudKey_->set(key);
}

// The keychain's token wins over the one in use; if it holds none, the one in use is stored there.
void ControllerKeychain::settleCompanionToken() {
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.onKeychain([this, alive, inUse = companion_.token(), changes = companionTokenChanges_] {
        const std::optional<std::string> kept = secret(Keychain::companionTokenAccount);
        const bool hasKept = kept && !kept->empty();
        const std::string token = hasKept ? *kept : inUse;
        // Writes only when nothing was kept; a failed write leaves `stored` false, and the old
        // copy then stays.
        const bool stored = hasKept || storeSecret(token, Keychain::companionTokenAccount);
        if (!alive.lock()) return;
        runtime_.onMain([this, token, stored, changes] {
            // A token made anew meanwhile is the one in use (and stored after this one).
            if (changes == companionTokenChanges_ && token != companion_.token()) companion_.setToken(token);
            // The older version's copy goes once the keychain holds the token.
            if (stored) {
                try {
                    preferences_.remove(legacyCompanionTokenKey);
                } catch (const std::exception&) {
                    // Not written (a full disk): removed at a later start, the keychain's copy wins meanwhile.
                }
            }
            companionTokenKnown_ = true;
            if (tokenSettled) tokenSettled();
        });
    });
}

void ControllerKeychain::companionTokenRenewed(const std::string& token) {
    // Raised before the write is queued, so a settling already under way does not put the former
    // token back.
    ++companionTokenChanges_;
    companionTokenKnown_ = true;
    runtime_.onKeychain([this, token] { storeSecret(token, Keychain::companionTokenAccount); });
}

void ControllerKeychain::erased() {
    ++companionTokenChanges_;
    if (state_) state_ = State{};
    cloudKey_->set(std::nullopt);
    // Makes a read still under way discard what it found, or erased secrets would reappear in the
    // state.
    ++erasures_;
}

}  // namespace orvanta
