#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Detection/CallApps.hpp"
#include "core/CallHeuristics.hpp"
#include "core/CallStateMachine.hpp"

namespace orvanta {

struct SettingsData;

namespace platform::audio {
class RecordingClientList;
}
namespace platform::desktop {
class WindowSystem;
}

// Notices calls held by other applications, and screen sharing, by polling
// every 2 s: other applications' window titles, the clients recording from a
// microphone, and (in a call) the names of running processes. Call evidence
// goes through the core heuristics and a debounce; sharing through a streak
// rule of its own. Callbacks arrive on the detector's polling thread.
class CallDetector {
public:
    using SettingsProvider = std::function<SettingsData()>;

    struct Sources {
        std::shared_ptr<platform::desktop::WindowSystem> windows;
        std::shared_ptr<platform::audio::RecordingClientList> recorders;
        std::function<std::vector<std::string>()> processNames;
        std::int32_t selfPid = 0;
        CallApps apps = CallApps::defaults();
    };
    // X11, PulseAudio and /proc, with this process's id.
    static Sources systemSources();

    CallDetector(SettingsProvider settings, Sources sources);
    explicit CallDetector(SettingsProvider settings) : CallDetector(std::move(settings), systemSources()) {}
    ~CallDetector();
    CallDetector(const CallDetector&) = delete;
    CallDetector& operator=(const CallDetector&) = delete;

    std::function<void(bool inCall, const CallEvidence& evidence)> onCallStateChange;
    std::function<void(bool sharing)> onShareStateChange;

    // (Re)starts polling: first 1 s from now, then every 2 s, until destruction.
    void start();
    CallEvidence lastEvidence() const;

    // One poll, as the timer runs it (tests call it directly).
    void poll();
    // Clients recording from a microphone, without this process.
    std::vector<MicClient> micClients();
    // Other applications' titles and whether titles can be read at all.
    static std::pair<std::vector<WindowTitle>, bool> windowTitles(platform::desktop::WindowSystem* windows, std::int32_t excludingPid);

private:
    SettingsProvider settings_;
    Sources sources_;
    std::mutex pollMutex_;  // one poll at a time
    CallStateMachine machine_{2, 5};
    bool lastShare_ = false;
    int shareStreak_ = 0;
    mutable std::mutex evidenceMutex_;
    CallEvidence lastEvidence_ = NoCall{};
    std::jthread timer_;
};

}  // namespace orvanta
