#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <memory>
#include <string_view>

#include "app/Dictation/DictationController.hpp"
#include "app/Dictation/DictationHUD.hpp"
#include "app/Dictation/X11InsertionDesktop.hpp"
#include "app/Platform/Accessibility/AtspiFocusedText.hpp"
#include "core/DebugLog.hpp"

namespace orvanta {

namespace {

std::optional<std::string> ownTextBeforeCaret() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return line->text().left(line->cursorPosition()).toStdString();
    QTextCursor cursor;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        cursor = plain->textCursor();
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
        cursor = rich->textCursor();
    else
        return std::nullopt;
    // The caret's line is enough: a line break before it reads as one.
    const QString line = cursor.block().text().left(cursor.positionInBlock());
    if (line.isEmpty() && cursor.blockNumber() > 0) return std::string("\n");
    return line.toStdString();
}

}  // namespace

std::unique_ptr<DictationController> makeDesktopDictation(platform::MainQueue& queue,
                                                          const platform::display::ScreenList& screens,
                                                          const OverlayFootprint* overlay) {
    auto desktop = std::make_shared<X11InsertionDesktop>();
    DictationServices services;
    services.queue = &queue;
    services.focusedApplication = [desktop] { return desktop->focusedApplication(); };
    // Another application's field is read through the accessibility bus;
    // ours directly, since our own accessibility is served by the thread
    // that would be waiting for the answer.
    auto fields = std::make_shared<platform::accessibility::AtspiFocusedText>();
    services.textBeforeCaret = [desktop, fields]() -> std::optional<std::string> {
        const std::optional<pid_t> pid = desktop->focusedProcess();
        if (!pid) return std::nullopt;
        if (*pid == ::getpid()) return ownTextBeforeCaret();
        return fields->textBeforeCaret(*pid);
    };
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
