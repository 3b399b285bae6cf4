/*
 * Keeps secrets in a map keyed by service and account, with one mutex guarding both the map and
 * the forced status. Each backend operation takes the lock and consults the forced status before
 * touching the map, so a forced outcome leaves the items as they were.
 */
#include "platform/Keychain/KeychainBackend.hpp"

namespace orvanta::platform {

namespace {
// A pair keeps the two names apart: "ab" with "c" and "a" with "bc" are different items.
std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}
}  // namespace

KeychainRead InMemoryKeychain::read(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    // A forced read carries no data, even when the forced status is success.
    if (forced_) return {*forced_, std::nullopt};
    auto it = items_.find(keyOf(service, account));
    if (it == items_.end()) return {KeychainStatus::notFound, std::nullopt};
    return {KeychainStatus::success, it->second};
}

KeychainStatus InMemoryKeychain::update(std::string_view service, std::string_view account, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
    auto it = items_.find(keyOf(service, account));
    if (it == items_.end()) return KeychainStatus::notFound;
    it->second = std::string(data);
    return KeychainStatus::success;
}

KeychainStatus InMemoryKeychain::add(std::string_view service, std::string_view account, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
    // `emplace` leaves an existing value alone; replacing it is the job of `update`.
    auto [it, inserted] = items_.emplace(keyOf(service, account), std::string(data));
    // A second add of the same item is refused, as a real keychain does.
    return inserted ? KeychainStatus::success : KeychainStatus::failed;
}

KeychainStatus InMemoryKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (forced_) return *forced_;
    return items_.erase(keyOf(service, account)) ? KeychainStatus::success : KeychainStatus::notFound;
}

void InMemoryKeychain::forceStatus(std::optional<KeychainStatus> status) {
    std::lock_guard lock(mutex_);
    // Passing nullopt makes the untouched items reachable again.
    forced_ = status;
}

std::size_t InMemoryKeychain::itemCount() const {
    std::lock_guard lock(mutex_);
    // Counts stored items even while a status is forced.
    return items_.size();
}

}  // namespace orvanta::platform
