#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"
#include "app/Dictation/DictationController.hpp"

// The dictation's public face: its wiring lives in DictationLink.
namespace orvanta {

DictationController* AppController::dictation() noexcept { return wiring_->dictation().controller().get(); }

void AppController::configureDictation() {
    wiring_->dictation().configure();
    // A history entry that cannot be written waits with the calls' and settings'.
    if (const auto& dictation = wiring_->dictation().controller()) dictation->saves = &wiring_->saves();
}

void AppController::clearDictations() { wiring_->dictation().clear(); }

void AppController::dictationDiagnostic() { wiring_->dictation().diagnostic(); }

void AppController::testPaste() { wiring_->dictation().testPaste(); }

}  // namespace orvanta
