#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/Settings/SettingsData.hpp"
#include "platform/Concurrency/Signal.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

// The single owner of the user's settings at run time. `data()` and its
// assignment belong to the main thread; `snapshot()` is a lock-protected copy
// for every other thread. Each real change is saved as one JSON text under
// `key` in the preferences; nothing is written at construction.
class SettingsStore {
public:
    static constexpr std::string_view key = "orvanta.settings.v1";

    explicit SettingsStore(platform::Preferences& defaults = platform::Preferences::standard());
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const SettingsData& data() const noexcept { return data_; }
    // Assigns the settings. Observers hear of every assignment; only a record
    // that differs from the current one updates the snapshot and is saved.
    void setData(SettingsData next);
    // Changes the settings in place, with the same handling as setData.
    void update(const std::function<void(SettingsData&)>& change);

    // A copy of the settings as of the last change; any thread.
    SettingsData snapshot() const;

    // False while the settings in effect could not be written (they stay in
    // effect; `saveFailed` told why).
    bool saved() const noexcept { return saved_.load(); }
    // Writes the settings in effect again when the last write failed; true
    // when they are written (at once when nothing was waiting). Any thread.
    bool saveAgain(std::error_code& error);

    // Fires before every assignment of the settings.
    platform::Signal<> objectWillChange;
    // Emits the new record on every assignment, before it takes effect: a
    // reader of data() or snapshot() in a slot still sees the previous one.
    platform::Signal<const SettingsData&> dataPublisher;
    // Emits the system's reason each time a change could not be written.
    platform::Signal<const std::error_code&> saveFailed;

private:
    void save();
    bool write(std::error_code& error);

    platform::Preferences& defaults_;
    SettingsData data_;
    mutable std::mutex lock_;  // guards snapshot_ only
    SettingsData snapshot_;
    std::mutex writeLock_;  // held through each write
    std::atomic<bool> saved_{true};
};

}  // namespace orvanta
