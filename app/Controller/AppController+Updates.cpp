#include <nlohmann/json.hpp>

#include "app/Controller/AppController.hpp"
#include "core/AppConfig.hpp"
#include "core/AppVersion.hpp"
#include "core/Brand.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Http/Request.hpp"
#include "platform/Http/Response.hpp"

namespace orvanta {

namespace {

// The download page the version document may name is opened only over https
// on the product site's own host.
bool isSiteAddress(const std::string& url) {
    const std::string site = AppConfig::siteURL();
    const std::string builtIn(AppConfig::builtInSiteURL);
    for (const std::string& base : {site, builtIn}) {
        if (!base.starts_with("https://")) continue;
        if (url == base || url.starts_with(base + "/")) return true;
    }
    return false;
}

}  // namespace

void AppController::startLocalUpdateWatch() {
    if (TestHooks::env("ORVA_UI_UPDATE") == std::optional<std::string>("1")) {
        dashboard_.updateReady = true;
        dashboard_.updateAvailable = true;
        dashboard_.blockingUpdateAvailable = true;
    }
    // No local builds are offered: the program never replaces itself.
    checkRemoteVersion();
    auto holder = std::make_shared<std::function<void()>>();
    *holder = [this, weak = std::weak_ptr<std::function<void()>>(holder)] {
        checkRemoteVersion();
        if (auto next = weak.lock()) onMainAfter(300.0, *next);
    };
    timers_.push_back(holder);
    onMainAfter(300.0, *holder);

    std::weak_ptr<int> alive = alive_;
    connections_.push_back(AppVersion::mandatoryUpdateRequired().connect([this, alive] {
        if (!alive.lock()) return;
        onMain([this] {
            dashboard_.updateAvailable = true;
            dashboard_.blockingUpdateAvailable = true;
            showDashboard();
            publish();
        });
    }));
}

void AppController::checkRemoteVersion() {
    platform::http::Request request;
    request.url = AppConfig::siteURL() + "/api/v1/version";
    request.timeout = std::chrono::seconds(10);
    request.headers.add("User-Agent",
                        "Orva/" + AppVersion::string() + " (" + std::to_string(AppVersion::build()) + ")");
    request.headers.add("X-App-Build", std::to_string(AppVersion::build()));
    platform::http::HttpClient* http = services_.http;
    std::weak_ptr<int> alive = alive_;
    background([this, alive, http, request] {
        std::string body;
        try {
            const auto response = http->send(request);
            if (response.status != 200) return;
            body = response.body;
        } catch (const std::exception&) {
            return;
        }
        if (!alive.lock()) return;
        onMain([this, body] { applyVersionDocument(body); });
    });
}

void AppController::applyVersionDocument(const std::string& body) {
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return;
    const auto text = [&](const char* key, std::string fallback) {
        const auto found = document.find(key);
        return found != document.end() && found->is_string() ? found->get<std::string>() : fallback;
    };
    const auto integer = [&](const char* key) -> std::int64_t {
        const auto found = document.find(key);
        return found != document.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
    };
    const std::string version = text("version", "");
    const std::int64_t build = integer("build");
    const std::int64_t minimum = integer("min_required_build");
    // A document that does not say an update is mandatory blocks nobody.
    bool mandatory = false;
    if (const auto found = document.find("mandatory"); found != document.end() && found->is_boolean())
        mandatory = found->get<bool>();
    const std::string download = text("download_url", std::string(AppConfig::builtInSiteURL) + "/telecharger");
    std::vector<std::string> notes;
    if (const auto found = document.find("notes"); found != document.end() && found->is_array())
        for (const auto& note : *found)
            if (note.is_string()) notes.push_back(note.get<std::string>());

    const std::int64_t running = AppVersion::build();
    dashboard_.updateDownloadURL = download;
    dashboard_.updateVersion = version;
    dashboard_.updateNotes = notes;
    if (running < minimum || (running < build && mandatory)) {
        dashboard_.updateAvailable = true;
        dashboard_.updateMandatory = true;
        dashboard_.blockingUpdateAvailable = true;
    } else if (running < build) {
        // No updater runs on this desktop: the site's newer build is offered
        // here, without blocking anything.
        dashboard_.updateAvailable = true;
    }
    publish();
}

void AppController::menuUpdate() {
    if (listening_) {
        report("Terminez l'appel en cours avant d'installer la mise à jour.");
        return;
    }
    // Updates come from the download page (the package manager or the
    // site); nothing is downloaded and run here.
    if (!isSiteAddress(dashboard_.updateDownloadURL)) return;
    services_.desktop->openURL(dashboard_.updateDownloadURL);
}

}  // namespace orvanta
