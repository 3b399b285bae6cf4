#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardViewState.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

class ControllerRuntime;
class CostTracker;
class Desktop;
class DictationController;
class InsertionDesktop;
class LLMBackend;
class Overlay;
class SettingsStore;
class SpeechEngines;
struct CallRecord;
struct DashboardState;

namespace platform {
class MainQueue;
}
namespace ui {
class ModifierHoldMonitor;
}

// The dictation controller and what it is given: the selected engine, the
// live backend for polishing, where voice notes, brief context and profile
// text go, and the dashboard's copy of its phase and history; with the
// set-up checks the user can run (diagnostic, paste test). Main thread,
// except the closures the dictation controller calls from its workers.
class DictationLink {
public:
    struct Hooks {
        std::function<void(const std::string&)> report;
        std::function<void()> publish;
        std::function<void(const CallRecord&, const std::string& notePrefix)> summarise;
        std::function<std::shared_ptr<LLMBackend>(const SettingsData&)> backend;
        std::function<bool()> listening;
        std::function<void()> askAccessibility;
    };

    DictationLink(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, SpeechEngines& engines,
                  std::shared_ptr<CostTracker> cost, DashboardState& dashboard, Desktop& desktop,
                  std::shared_ptr<ui::ModifierHoldMonitor> holdMonitor, std::shared_ptr<InsertionDesktop>& insertion,
                  std::function<Overlay&()> overlay, Hooks hooks);
    ~DictationLink();
    DictationLink(const DictationLink&) = delete;
    DictationLink& operator=(const DictationLink&) = delete;

    void setController(std::shared_ptr<DictationController> dictation) { dictation_ = std::move(dictation); }
    const std::shared_ptr<DictationController>& controller() const noexcept { return dictation_; }

    // Hands the dictation controller its services.
    void configure();
    DictationStatus status() const;
    bool recordingBriefContext() const;
    // Copies the phase, target and history presence into the dashboard
    // state; publishes when they changed.
    void mirror();
    void clear();
    void diagnostic();
    void testPaste();

private:
    InsertionDesktop& insertion();

    ControllerRuntime& runtime_;
    std::shared_ptr<SettingsStore> store_;
    SpeechEngines& engines_;
    std::shared_ptr<CostTracker> cost_;
    DashboardState& dashboard_;
    Desktop& desktop_;
    std::shared_ptr<ui::ModifierHoldMonitor> holdMonitor_;
    std::shared_ptr<InsertionDesktop>& insertion_;  // made on first use when the program gave none
    std::function<Overlay&()> overlay_;
    Hooks hooks_;
    std::vector<platform::Connection> connections_;
    std::shared_ptr<DictationController> dictation_;  // last: its workers call the closures above
    bool saved_ = false;                               // the dictation history holds at least one entry
};

}  // namespace orvanta
