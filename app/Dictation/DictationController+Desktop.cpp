#include <memory>
#include <string_view>

#include "app/Dictation/DictationController.hpp"
#include "app/Dictation/DictationHUD.hpp"
#include "app/Dictation/X11InsertionDesktop.hpp"
#include "core/DebugLog.hpp"

namespace orvanta {

std::unique_ptr<DictationController> makeDesktopDictation(platform::MainQueue& queue,
                                                          const platform::display::ScreenList& screens,
                                                          const OverlayFootprint* overlay) {
    auto desktop = std::make_shared<X11InsertionDesktop>();
    DictationServices services;
    services.queue = &queue;
    services.focusedApplication = [desktop] { return desktop->focusedApplication(); };
    services.insert = [desktop](const std::string& text, bool restore, std::optional<std::string> expected) {
        // Why a text was only copied goes to the log beside the insertion line.
        return TextInserter(*desktop, [](std::string_view line) { DebugLog::shared().log("dictee", line); })
            .insert(text, restore, std::move(expected));
    };
    services.makeDisplay = [&screens, overlay](DictationController& controller) -> std::unique_ptr<DictationDisplay> {
        return std::make_unique<DictationHUD>(controller, screens, DictationHUD::PanelMaker{}, overlay);
    };
    return std::make_unique<DictationController>(std::move(services));
}

}  // namespace orvanta
