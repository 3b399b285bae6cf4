#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/UI/Settings/UpdateCheck.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

class ControllerRuntime;
class Desktop;
struct DashboardState;

namespace platform::http {
class HttpClient;
}

// The updates: the site's version document, asked for every five minutes or
// when the user asks, and, in developer builds, a fresher build of the source
// folder this one came from, which is only pointed at. What they find shows
// in the dashboard state. Main thread.
class UpdateWatch {
public:
    struct Hooks {
        std::function<void(const std::string&)> report;
        std::function<void()> publish;
        std::function<void()> showDashboard;
        std::function<bool()> listening;
    };

    UpdateWatch(ControllerRuntime& runtime, platform::http::HttpClient& http, Desktop& desktop,
                DashboardState& dashboard, std::filesystem::path program, Hooks hooks);
    UpdateWatch(const UpdateWatch&) = delete;
    UpdateWatch& operator=(const UpdateWatch&) = delete;

    // The checks now and periodically, and the answer to a mandatory update.
    void start();
    // `reply`, when given, hears on the main thread what the check found.
    void checkRemoteVersion(std::function<void(const UpdateCheck&)> reply = {});
    // The status menu's and the banner's "update" entry.
    void menuUpdate();

private:
    void checkLocalBuild();
    std::optional<std::filesystem::path> localBuild() const;
    std::optional<UpdateCheck> applyVersionDocument(const std::string& body);

    ControllerRuntime& runtime_;
    platform::http::HttpClient& http_;
    Desktop& desktop_;
    DashboardState& dashboard_;
    std::filesystem::path program_;
    Hooks hooks_;
    platform::Connection mandatory_;
};

}  // namespace orvanta
