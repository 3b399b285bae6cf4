#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/Controller/ListeningSession.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "core/CallHeuristics.hpp"
#include "core/Models.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

class CallStore;
class ControllerRuntime;
class CostTracker;
class LLMBackend;
class Overlay;
class PendingSaves;
class SettingsStore;
class SpeechEngines;
struct DashboardState;

// The call: listening started by the detector or by hand, the live
// transcript's lines kept for the record, their translation, and what
// happens once the call ends (summary, then the call store). Main thread.
class CallLifecycle {
public:
    // What the call asks of the rest of the program; set by the wiring.
    struct Hooks {
        std::function<void(const std::string&)> report;        // the status channel
        std::function<void(const SuggestionEvent&)> deliver;   // a translation, as a suggestion
        std::function<void()> refreshDisplay;
        std::function<void()> updateStatusIcon;
        std::function<void()> showDashboard;
        std::function<void()> refreshHistory;
        std::function<void()> publish;                         // the dashboard state changed
        std::function<std::shared_ptr<LLMBackend>(const SettingsData&)> backend;
    };

    CallLifecycle(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, CallStore& calls,
                  PendingSaves& saves, std::shared_ptr<CostTracker> cost, DashboardState& dashboard, SpeechEngines& engines,
                  std::function<Overlay&()> overlay, Hooks hooks);
    ~CallLifecycle();
    CallLifecycle(const CallLifecycle&) = delete;
    CallLifecycle& operator=(const CallLifecycle&) = delete;

    // The session that serves every call, made at launch.
    void setSession(std::unique_ptr<ListeningSession> session);
    ListeningSession* session() noexcept { return session_.get(); }

    void callStateChanged(bool active, const CallEvidence& evidence);
    void shareStateChanged(bool sharing);
    void startListening(bool automatic);
    void stopListening();
    void toggleListening();
    // The selected engine's state changed: a start waiting for it goes ahead.
    void engineStateChanged(const EngineLoadState& state);
    void takeSegment(const TranscriptSegment& segment);
    void recordForHistory(const TranscriptSegment& segment);
    void translateIfNeeded(const TranscriptSegment& segment);
    void closeCall();
    void finishCall(std::vector<CallLine> lines, std::chrono::system_clock::time_point start);
    void persist(const CallRecord& record);
    // Writes the record to the history when the history is kept; a write
    // that fails is told and waits in memory to be written again.
    void saveCall(const CallRecord& record);
    // Drops what waits to be written of that call (every call when none).
    void forgetUnsaved(const std::optional<Uuid>& id);
    void generateSummary(const CallRecord& record, const std::string& notePrefix);
    // Cancels the summaries still running and ends the session.
    void shutdown();

    bool listening() const noexcept { return listening_; }
    bool listeningIsAuto() const noexcept { return listeningIsAuto_; }
    bool autoSuppressed() const noexcept { return autoSuppressed_; }
    const std::optional<bool>& pendingStart() const noexcept { return pendingStart_; }
    bool inCall() const noexcept { return inCall_; }
    const std::string& callLabel() const noexcept { return callLabel_; }
    bool sharing() const noexcept { return sharing_; }
    // `sharing()` for other threads (the notification center's).
    std::shared_ptr<const std::atomic<bool>> sharingNow() const { return sharingNow_; }
    const std::vector<CallLine>& callLines() const noexcept { return callLines_; }
    std::size_t translatedCount() const noexcept { return translatedIDs_.size(); }
    std::size_t runningSummaries() const noexcept { return summaryTasks_.size(); }

    // The model of quick answers: the local server's, else the fast one.
    static std::string modelChoice(const SettingsData& settings);

private:
    ControllerRuntime& runtime_;
    std::shared_ptr<SettingsStore> store_;
    CallStore& calls_;
    PendingSaves& saves_;
    std::shared_ptr<CostTracker> cost_;
    DashboardState& dashboard_;
    SpeechEngines& engines_;
    std::function<Overlay&()> overlay_;
    Hooks hooks_;
    std::unique_ptr<ListeningSession> session_;

    bool listening_ = false;
    bool listeningIsAuto_ = false;
    bool autoSuppressed_ = false;
    std::optional<bool> pendingStart_;
    bool inCall_ = false;
    std::string callLabel_ = "aucun appel";
    bool sharing_ = false;
    std::shared_ptr<std::atomic<bool>> sharingNow_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<CallLine> callLines_;
    std::map<Uuid, std::size_t> callLineIndex_;
    std::optional<std::chrono::system_clock::time_point> callStartDate_;
    bool closingCall_ = false;          // stopped, its session still draining its last segments
    std::uint64_t callGeneration_ = 0;  // one per call started
    std::map<Uuid, std::shared_ptr<std::stop_source>> summaryTasks_;
    std::set<Uuid> translatedIDs_;
};

}  // namespace orvanta
