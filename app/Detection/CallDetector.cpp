/*
 * Polls the desktop on a background thread for signs of a call and of screen sharing, and reports
 * changes through two callbacks. Each poll gathers window titles and microphone clients, has them
 * evaluated, and feeds the result to `machine_`, whose in-call state then steers the sharing part.
 * Callbacks run on the polling thread with `pollMutex_` held; they must not call `start` or
 * destroy the detector, as both join that thread.
 */
#include "app/Detection/CallDetector.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "core/Settings/SettingsData.hpp"
#include "platform/Audio/AudioCapture.hpp"
#include "platform/Desktop/ProcessList.hpp"
#include "platform/Desktop/WindowList.hpp"

namespace orvanta {

CallDetector::Sources CallDetector::systemSources() {
    Sources s;
    s.windows = platform::desktop::makeX11WindowSystem();
    s.recorders = platform::audio::makePulseAudioRecordingClientList();
    s.processNames = [] { return platform::desktop::ProcessList::processNames(); };
    s.selfPid = static_cast<std::int32_t>(::getpid());
    return s;
}

CallDetector::CallDetector(SettingsProvider settings, Sources sources) : settings_(std::move(settings)), sources_(std::move(sources)) {}

CallDetector::~CallDetector() {
    timer_.request_stop();
    if (timer_.joinable()) timer_.join();
}

void CallDetector::start() {
    // The previous thread is joined first, so that two never poll side by side.
    if (timer_.joinable()) {
        timer_.request_stop();
        timer_.join();
    }
    timer_ = std::jthread([this](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        auto delay = std::chrono::seconds(1);
        for (;;) {
            std::unique_lock lock(m);
            // The predicate is never true, so the wait ends by timeout or at once on a stop
            // request. The first poll comes after one second, later ones two seconds after the
            // last has finished.
            if (cv.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested()) return;
            lock.unlock();
            poll();
            delay = std::chrono::seconds(2);
        }
    });
}

CallEvidence CallDetector::lastEvidence() const {
    std::lock_guard lock(evidenceMutex_);
    return lastEvidence_;
}

std::pair<std::vector<WindowTitle>, bool> CallDetector::windowTitles(platform::desktop::WindowSystem* windows, std::int32_t excludingPid) {
    if (!windows) return {{}, false};
    auto listing = windows->windows();
    std::vector<WindowTitle> titles;
    for (const auto& w : listing.windows) {
        // An owner of 0 is never taken for the excluded process, so such windows are kept.
        if (w.ownerPid != 0 && w.ownerPid == excludingPid) continue;
        if (w.title.empty()) continue;
        titles.push_back({w.ownerName, w.title});
    }
    return {std::move(titles), listing.readable};
}

std::vector<MicClient> CallDetector::micClients() {
    std::vector<MicClient> out;
    if (!sources_.recorders) return out;
    for (const auto& c : sources_.recorders->clients()) {
        // A paused stream takes no audio; a monitor recording is not a microphone.
        if (c.corked || c.fromMonitor) continue;
        if (c.pid == sources_.selfPid) continue;
        if (c.binaryName.empty()) continue;
        out.push_back({c.binaryName, c.pid});
    }
    return out;
}

void CallDetector::poll() {
    std::lock_guard pollLock(pollMutex_);
    const SettingsData settings = settings_();
    auto [titles, readable] = windowTitles(sources_.windows.get(), sources_.selfPid);

    if (settings.autoDetectCalls) {
        CallSignals signals{micClients(), titles, readable};
        CallDetectorConfig config(settings.extraWatchedBundlePrefixes, settings.browserMicOnlyCounts);
        config.nativePrefixes = sources_.apps.native;
        config.nativePrefixes.insert(config.nativePrefixes.end(), settings.extraWatchedBundlePrefixes.begin(),
                                     settings.extraWatchedBundlePrefixes.end());
        config.browserPrefixes = sources_.apps.browsers;
        CallEvidence evidence = CallHeuristics::evaluate(signals, config);
        {
            // Stored before the callback runs, so that `lastEvidence` called from there returns
            // this poll's evidence.
            std::lock_guard lock(evidenceMutex_);
            lastEvidence_ = evidence;
        }
        if (machine_.feed(evidence) && onCallStateChange) onCallStateChange(machine_.inCall(), evidence);
    }

    // Sharing is reported at the first poll that sees it, its end only after three polls in a row
    // without it. With sharing on, the results no, no, yes bring the streak to 1, 2 and back to 0,
    // and nothing is reported. After a call ends, the same three polls apply and the streak
    // carries on.
    std::optional<bool> newShare;
    if (machine_.inCall()) {
        std::vector<std::string> processes = sources_.processNames ? sources_.processNames() : std::vector<std::string>{};
        const bool sharing = ScreenShareHeuristics::isSharing(titles, processes);
        if (sharing == lastShare_) {
            shareStreak_ = 0;
            return;
        }
        ++shareStreak_;
        if (sharing)
            newShare = true;
        else if (shareStreak_ >= 3)
            newShare = false;
    } else {
        if (!lastShare_) {
            shareStreak_ = 0;
            return;
        }
        if (++shareStreak_ >= 3) newShare = false;
    }
    if (!newShare) return;
    lastShare_ = *newShare;
    shareStreak_ = 0;
    if (onShareStateChange) onShareStateChange(*newShare);
}

}  // namespace orvanta
