#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace orvanta::platform::web {

// What a private scheme answers for one request.
struct SchemeReply {
    std::string mimeType;
    std::string body;
};

// Why a page wants to go somewhere.
enum class NavigationType { linkActivated, typed, formSubmitted, backForward, reload, redirect, other };

struct NavigationRequest {
    std::string url;
    NavigationType type = NavigationType::other;
    bool mainFrame = true;
};

// A locked-down page: its documents and resources come only from one private
// scheme served by the program, it stores nothing on disk, opens no windows,
// fetches nothing from the network, and every navigation is put to a policy.
struct WebPageConfig {
    std::string scheme;  // lower case, registered with registerScheme first
    // The answer for a request path (starting with "/"), or nothing to fail it.
    std::function<std::optional<SchemeReply>(std::string_view path)> serve;
    std::function<bool(const NavigationRequest&)> allowNavigation;
};

class WebPage {
public:
    virtual ~WebPage() = default;
    virtual void load(const std::string& url) = 0;
    // Runs a script in the page; its result is dropped.
    virtual void runScript(const std::string& script) = 0;
    // The widget showing the page (transparent); owned by its parent.
    virtual QWidget* widget() = 0;

    // Main thread. The page has finished loading (successfully or not).
    std::function<void(bool ok)> onLoaded;
    // A message the page posted on a named channel (by setting its title to
    // "<name>:<body>").
    std::function<void(const std::string& channel, const std::string& body)> onMessage;
};

// Makes the scheme known to the web engine; call once before the Qt
// application object exists.
void registerScheme(const std::string& scheme);

// A page on the Qt web engine, in a private off-the-record profile.
std::unique_ptr<WebPage> makeWebEnginePage(const WebPageConfig& config, QWidget* parent = nullptr);

// Records what it is asked to do; tests play the page's side.
class FakeWebPage final : public WebPage {
public:
    void load(const std::string& url) override { loads.push_back(url); }
    void runScript(const std::string& script) override { scripts.push_back(script); }
    QWidget* widget() override { return nullptr; }

    std::vector<std::string> loads;
    std::vector<std::string> scripts;
};

}  // namespace orvanta::platform::web
