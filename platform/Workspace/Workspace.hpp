#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform {

// What the program asks of the desktop session: opening an address in the
// user's default application, and naming this computer.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Hands the address to the desktop's opener (the default browser for
    // https); false when the opener cannot be started. Does not wait for it.
    virtual bool openURL(const std::string& url) = 0;
    // The same, and `finished` hears, on any thread, whether the opener did
    // its work: false when it could not start or gave up (no application for
    // the address). An opener that runs the browser itself reports only when
    // the browser ends.
    virtual void openURLWatched(const std::string& url, std::function<void(bool opened)> finished) {
        const bool started = openURL(url);
        if (finished) finished(started);
    }
    // The computer's name as the user sees it: the pretty host name when one
    // is set, else the host name.
    virtual std::optional<std::string> hostName() const = 0;
    // The machine's stable identifier (systemd's machine id); secret-ish: hash
    // it before it leaves the machine.
    virtual std::optional<std::string> machineIdentifier() const = 0;

    // xdg-open, /etc/machine-info, gethostname, /etc/machine-id.
    static Workspace& shared();
};

// Records what it is asked, for tests.
class FakeWorkspace final : public Workspace {
public:
    bool openURL(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        return canOpen_;
    }
    std::optional<std::string> hostName() const override {
        std::lock_guard lock(mutex_);
        return hostName_;
    }
    std::optional<std::string> machineIdentifier() const override {
        std::lock_guard lock(mutex_);
        return machineID_;
    }

    void setHostName(std::optional<std::string> name) {
        std::lock_guard lock(mutex_);
        hostName_ = std::move(name);
    }
    void setMachineIdentifier(std::optional<std::string> id) {
        std::lock_guard lock(mutex_);
        machineID_ = std::move(id);
    }
    void setCanOpen(bool value) {
        std::lock_guard lock(mutex_);
        canOpen_ = value;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> hostName_ = "poste-test";
    std::optional<std::string> machineID_ = "0123456789abcdef0123456789abcdef";
    bool canOpen_ = true;
    std::vector<std::string> opened_;
};

}  // namespace orvanta::platform
