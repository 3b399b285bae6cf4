/*
 * Finds out whether a newer build exists and records the answer in the dashboard state, from which
 * the interface offers it. `start` runs a local and a remote check at once and repeats them on
 * timers. The remote check sends its request in the background and returns to the main thread
 * before `applyVersionDocument` touches the dashboard. `menuUpdate` later acts on what was stored
 * there: it points at a local build or opens the download page, and installs nothing itself.
 */
#include <charconv>
#include <fstream>
#include <map>

#include "app/Controller/UpdateWatch.hpp"

#include "app/Controller/ControllerPorts.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/DashboardState.hpp"
#include "app/UI/Dashboard/DashboardModel.hpp"
#include "core/AccountAPI.hpp"
#include "core/AppConfig.hpp"
#include "core/AppVersion.hpp"
#include "core/Brand.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/VersionDocument.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Http/Request.hpp"
#include "platform/Http/Response.hpp"

namespace orvanta {

namespace updateWatchDetail {

// The download page the version document may name is opened only over https
// on the product site's own host.
bool isSiteAddress(const std::string& url) {
    // Both the configured site and the built-in one are accepted, and a base that is not https is
    // skipped. The slash added to the base matters: without it, a longer host name that merely
    // begins with the site's would match too.
    const std::string site = AppConfig::siteURL();
    const std::string builtIn(AppConfig::builtInSiteURL);
    for (const std::string& base : {site, builtIn}) {
        if (!base.starts_with("https://")) continue;
        if (url == base || url.starts_with(base + "/")) return true;
    }
    return false;
}

// The "key=value" lines of a build's share/orvanta/build-info (beside the
// folder of its program); nothing when the file cannot be read.
std::optional<std::map<std::string, std::string>> buildInfo(const std::filesystem::path& program) {
    // Two steps up from the program file lead to the folder that holds `share`: a program at
    // prefix/bin/program has its record under prefix/share.
    std::ifstream in(program.parent_path().parent_path() / "share" / "orvanta" / "build-info");
    if (!in) return std::nullopt;
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // A file with Windows line ends would otherwise leave a carriage return in each value, and
        // `buildNumber` would refuse the number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The split is at the first equals sign, so a value may contain more of them. Lines
        // without one are ignored, and a repeated key keeps its last value.
        if (const auto equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// A build number as the build wrote it: an optional sign then decimal digits,
// within 64 bits. No fallback: anything else is no number.
std::optional<std::int64_t> buildNumber(const std::optional<std::map<std::string, std::string>>& info) {
    if (!info) return std::nullopt;
    const auto found = info->find("build");
    if (found == info->end()) return std::nullopt;
    std::string_view text = found->second;
    // `from_chars` takes a minus sign but no plus, so one plus is removed here: "+42" reads as 42,
    // while "++42" is refused by the next test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is no digit, so the end has to be compared as
    // well: "42a" would otherwise pass as 42. A number beyond 64 bits comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What `make run-dev` builds in the source folder a developer build's record
// names, unless that is `program` itself.
std::optional<std::filesystem::path> freshBuildOf(const std::optional<std::map<std::string, std::string>>& info,
                                                  const std::filesystem::path& program) {
    if (!info) return std::nullopt;
    const auto source = info->find("source");
    if (source == info->end() || source->second.empty()) return std::nullopt;
    const std::filesystem::path candidate = std::filesystem::path(source->second) / "build" / "test" / "app" / "orvanta";
    // The paths are resolved before they are compared, so that a symbolic link or a relative part
    // does not make one program look like two. This form also accepts a candidate that has not
    // been built yet; whether it exists is left to the caller.
    std::error_code ignored;
    if (std::filesystem::weakly_canonical(candidate, ignored) == std::filesystem::weakly_canonical(program, ignored))
        return std::nullopt;
    return candidate;
}

constexpr const char* kLater = "Réessayez plus tard.";

// `reason` is text for the user, in French like the interface.
UpdateCheck failedCheck(std::string reason) {
    UpdateCheck failed;
    failed.outcome = UpdateCheck::Outcome::failed;
    failed.reason = std::move(reason);
    return failed;
}

}  // namespace updateWatchDetail

using updateWatchDetail::buildInfo;
using updateWatchDetail::buildNumber;
using updateWatchDetail::failedCheck;
using updateWatchDetail::freshBuildOf;
using updateWatchDetail::isSiteAddress;
using updateWatchDetail::kLater;

UpdateWatch::UpdateWatch(ControllerRuntime& runtime, platform::http::HttpClient& http, Desktop& desktop,
                         DashboardState& dashboard, std::filesystem::path program, Hooks hooks)
    : runtime_(runtime),
      http_(http),
      desktop_(desktop),
      dashboard_(dashboard),
      program_(std::move(program)),
      hooks_(std::move(hooks)) {}

void UpdateWatch::start() {
    // Setting this test variable to "1" raises the update flags before any check has run.
    if (TestHooks::env("ORVA_UI_UPDATE") == std::optional<std::string>("1")) {
        dashboard_.updateReady = true;
        dashboard_.updateAvailable = true;
        dashboard_.blockingUpdateAvailable = true;
    }
    checkLocalBuild();
    runtime_.repeatOnMain(60.0, [this] { checkLocalBuild(); });
    checkRemoteVersion();
    runtime_.repeatOnMain(300.0, [this] { checkRemoteVersion(); });

    // The signal's handler only passes the work on: the dashboard belongs to the main thread, so
    // the flags are set there, and before `publish` announces them.
    std::weak_ptr<int> alive = runtime_.alive();
    mandatory_ = AppVersion::mandatoryUpdateRequired().connect([this, alive] {
        if (!alive.lock()) return;
        runtime_.onMain([this] {
            dashboard_.updateAvailable = true;
            dashboard_.blockingUpdateAvailable = true;
            hooks_.showDashboard();
            hooks_.publish();
        });
    });
}

// Reads the build record anew on each call, and gives nothing unless the test hooks are enabled.
std::optional<std::filesystem::path> UpdateWatch::localBuild() const {
    if (!TestHooks::enabled()) return std::nullopt;
    return freshBuildOf(buildInfo(program_), program_);
}

// Gives up silently at the first thing missing: the hooks, the source folder, the built file or
// either build number. The fresh build must be strictly newer: with 41 running, 42 is announced,
// but with 42 running it is not.
void UpdateWatch::checkLocalBuild() {
    if (!TestHooks::enabled()) return;
    const auto info = buildInfo(program_);
    const auto candidate = freshBuildOf(info, program_);
    if (!candidate) return;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(*candidate, ignored)) return;
    // The candidate's own record is found by the same rule as the running program's: for
    // build/test/app/program it lies under build/test/share.
    const auto fresh = buildNumber(buildInfo(*candidate));
    if (!fresh) return;
    const auto running = buildNumber(info);
    if (!running || *running >= *fresh) return;
    dashboard_.updateIsLocal = true;
    dashboard_.updateReady = true;
    dashboard_.updateAvailable = true;
    dashboard_.blockingUpdateAvailable = true;
    hooks_.publish();
}

void UpdateWatch::checkRemoteVersion(std::function<void(const UpdateCheck&)> reply) {
    platform::http::Request request;
    request.url = AppConfig::siteURL() + "/api/v1/version";
    request.timeout = std::chrono::seconds(10);
    request.headers.add("User-Agent",
                        "Orva/" + AppVersion::string() + " (" + std::to_string(AppVersion::build()) + ")");
    request.headers.add("X-App-Build", std::to_string(AppVersion::build()));
    // The background job sends through this pointer before it tests the alive token, so it does
    // not reach through `this` for the client. The client must therefore outlive running requests.
    platform::http::HttpClient* http = &http_;
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.background([this, alive, http, request, reply] {
        // Exactly one of the two is filled: `body` for status 200, otherwise `reason`, whether the
        // site answered with an error or the request threw.
        std::optional<std::string> body;
        std::string reason;
        try {
            const auto response = http->send(request);
            if (response.status == 200)
                body = response.body;
            else
                reason = "le site a répondu par une erreur (" + std::to_string(response.status) + "). " + kLater;
        } catch (const platform::http::HttpError& error) {
            reason = AccountAPI::transferFailure(error.kind());
        } catch (const std::exception&) {
            reason = std::string("la demande n'a pas pu partir. ") + kLater;
        }
        if (!alive.lock()) return;
        runtime_.onMain([this, body, reason, reply] {
            std::optional<UpdateCheck> found;
            // A status of 200 is not yet success: a body that does not parse is reported as a
            // failed check. The timer passes no `reply`, so its failures are not shown.
            if (body) {
                found = applyVersionDocument(*body);
                if (!found) found = failedCheck(std::string("la réponse du site est illisible. ") + kLater);
            } else {
                found = failedCheck(reason);
            }
            if (reply) reply(*found);
        });
    });
}

// An unreadable document returns before anything is stored, so the dashboard keeps what an earlier
// check found.
std::optional<UpdateCheck> UpdateWatch::applyVersionDocument(const std::string& body) {
    const auto document = VersionDocument::parse(body);
    if (!document) return std::nullopt;
    const std::string download = document->downloadURL.value_or(std::string(DashboardModel::defaultDownloadURL));

    const std::int64_t running = AppVersion::build();
    // The address is stored as the document gives it; `menuUpdate` tests it before opening. The
    // link in the returned result is tested further down and replaced by the default page if it
    // fails.
    dashboard_.updateDownloadURL = download;
    dashboard_.updateVersion = document->version;
    dashboard_.updateNotes = document->notes;
    // A blocking document sets all three flags. Otherwise, with build 10 running and 12 on the
    // site, only `updateAvailable` is set; with 12 running, no flag changes.
    if (document->blocks(running)) {
        dashboard_.updateAvailable = true;
        dashboard_.updateMandatory = true;
        dashboard_.blockingUpdateAvailable = true;
    } else if (running < document->build) {
        // No updater runs on this desktop: the site's newer build is offered
        // here, without blocking anything.
        dashboard_.updateAvailable = true;
    }
    hooks_.publish();

    UpdateCheck found;
    if (document->offersNewer(running)) {
        found.outcome = UpdateCheck::Outcome::newer;
        found.version = document->version;
        // Only the site's own https pages are offered as the place to download from.
        found.link = isSiteAddress(download) ? download : std::string(DashboardModel::defaultDownloadURL);
    } else {
        found.outcome = UpdateCheck::Outcome::upToDate;
    }
    return found;
}

// The order of the tests decides: a call in progress refuses everything, then a local build takes
// precedence over the site's. If the local build can no longer be named, nothing happens, and the
// download page is not opened in its place.
void UpdateWatch::menuUpdate() {
    if (hooks_.listening()) {
        hooks_.report("Terminez l'appel en cours avant d'installer la mise à jour.");
        return;
    }
    // A fresher developer build is never copied over this one: the user
    // quits and starts it.
    if (dashboard_.updateIsLocal) {
        if (const auto local = localBuild())
            hooks_.report("Nouvelle version locale prête : quittez " + std::string(Brand::name) + " puis lancez " +
                   local->string() + ".");
        return;
    }
    // Updates come from the download page (the package manager or the
    // site); nothing is downloaded and run here.
    if (!isSiteAddress(dashboard_.updateDownloadURL)) return;
    desktop_.openURL(dashboard_.updateDownloadURL);
}

}  // namespace orvanta
