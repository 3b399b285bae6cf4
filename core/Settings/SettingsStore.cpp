#include "core/Settings/SettingsStore.hpp"

#include <utility>

#include "platform/Files/Files.hpp"

namespace orvanta {

SettingsStore::SettingsStore(platform::Preferences& defaults) : defaults_(defaults) {
    // A value of another type, text that is not JSON or a top level that is not
    // an object all give the defaults. Nothing is written back: a migrated record
    // is saved at the next change.
    if (auto blob = defaults_.string(key)) {
        try {
            data_ = decodeSettings(*blob);
        } catch (const SettingsCodingError&) {
            data_ = SettingsData{};
        }
    }
    std::lock_guard guard(lock_);
    snapshot_ = data_;
}

void SettingsStore::setData(SettingsData next) {
    objectWillChange.emit();
    dataPublisher.emit(next);
    if (next == data_) {
        data_ = std::move(next);
        return;
    }
    data_ = std::move(next);
    {
        std::lock_guard guard(lock_);
        snapshot_ = data_;
    }
    save();
}

void SettingsStore::update(const std::function<void(SettingsData&)>& change) {
    SettingsData next = data_;
    change(next);
    setData(std::move(next));
}

SettingsData SettingsStore::snapshot() const {
    std::lock_guard guard(lock_);
    return snapshot_;
}

void SettingsStore::save() {
    std::error_code error;
    if (!write(error)) saveFailed.emit(error);
}

bool SettingsStore::saveAgain(std::error_code& error) {
    error.clear();
    return saved_ || write(error);
}

bool SettingsStore::write(std::error_code& error) {
    error.clear();
    // One write at a time, each of the latest settings: a retry on another
    // thread never lands an older record over a newer one.
    std::lock_guard writing(writeLock_);
    std::string blob;
    try {
        blob = encodeSettings(snapshot());
    } catch (const SettingsCodingError&) {
        // A non-finite real: the previous blob stays, and the change is not
        // claimed as written.
        error = std::make_error_code(std::errc::invalid_argument);
        saved_ = false;
        return false;
    }
    try {
        defaults_.setString(key, blob);
    } catch (const platform::files::FileError& failure) {
        // The settings stay in effect; whoever hears saveFailed keeps trying.
        error = failure.code();
        saved_ = false;
        return false;
    }
    saved_ = true;
    return true;
}

}  // namespace orvanta
