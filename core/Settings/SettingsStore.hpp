#pragma once

#include <functional>
#include <mutex>
#include <string_view>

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

    // Fires before every assignment of the settings.
    platform::Signal<> objectWillChange;
    // Emits the new record on every assignment, before it takes effect: a
    // reader of data() or snapshot() in a slot still sees the previous one.
    platform::Signal<const SettingsData&> dataPublisher;

private:
    void save();

    platform::Preferences& defaults_;
    SettingsData data_;
    mutable std::mutex lock_;  // guards snapshot_ only
    SettingsData snapshot_;
};

}  // namespace orvanta
