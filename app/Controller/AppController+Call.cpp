/*
 * Forwards call events, listening commands, transcript segments and the end of a call to the
 * lifecycle object, without checks of its own, so callers need to know the controller alone. Two
 * functions differ: modelChoice depends on nothing but the settings passed in, and
 * updateStatusIcon works on the dashboard and the tray.
 */
#include <algorithm>

#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"
#include "platform/Foundation/Calendar.hpp"

// The call's public face: its state lives in CallLifecycle.
namespace orvanta {

void AppController::callStateChanged(bool active, const CallEvidence& evidence) {
    wiring_->call().callStateChanged(active, evidence);
}
void AppController::shareStateChanged(bool sharing) { wiring_->call().shareStateChanged(sharing); }
void AppController::startListening(bool automatic) { wiring_->call().startListening(automatic); }
void AppController::stopListening() { wiring_->call().stopListening(); }
void AppController::toggleListening() { wiring_->call().toggleListening(); }
void AppController::takeSegment(const TranscriptSegment& segment) { wiring_->call().takeSegment(segment); }
void AppController::recordForHistory(const TranscriptSegment& segment) { wiring_->call().recordForHistory(segment); }
void AppController::translateIfNeeded(const TranscriptSegment& segment) { wiring_->call().translateIfNeeded(segment); }
void AppController::closeCall() { wiring_->call().closeCall(); }
void AppController::finishCall(std::vector<CallLine> lines, std::chrono::system_clock::time_point start) {
    // The lines are moved on, so a long transcript is not copied a second time.
    wiring_->call().finishCall(std::move(lines), start);
}
void AppController::persist(const CallRecord& record) { wiring_->call().persist(record); }
void AppController::generateSummary(const CallRecord& record, const std::string& notePrefix) {
    wiring_->call().generateSummary(record, notePrefix);
}
std::string AppController::modelChoice(const SettingsData& settings) { return CallLifecycle::modelChoice(settings); }

void AppController::updateStatusIcon() {
    // Refreshed first, so the dashboard has been published with current values by the time the
    // tray icon is updated.
    refreshDashboardState();
    wiring_->tray().updateIcon();
}

}  // namespace orvanta
