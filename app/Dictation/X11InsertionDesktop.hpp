#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>

#include "core/Dictation/TextInserter.hpp"

namespace orvanta {

// Text insertion on X11: the Qt clipboard and primary selection of the
// running application, the focused window's process binary name and class,
// and the paste keys sent with XTest. Needs a QGuiApplication on the calling
// (main) thread; without a display or without XTest it can only copy.
class X11InsertionDesktop final : public InsertionDesktop {
public:
    X11InsertionDesktop();
    ~X11InsertionDesktop() override;

    std::optional<std::string> focusedApplication() override;
    // The process of the focused window, from its _NET_WM_PID.
    std::optional<pid_t> focusedProcess();
    std::optional<WindowClass> focusedWindowClass() override;
    ClipboardSnapshot snapshotClipboard() override;
    bool writeSensitiveText(const std::string& text) override;
    bool writeSelection(const std::string& text) override;
    void restoreClipboard(const ClipboardSnapshot& snapshot) override;
    std::optional<std::string> clipboardText() override;
    std::uint64_t clipboardChangeCount() override;
    bool canPostKeys() override;
    bool modifiersHeld() override;
    bool keyboardGrabbedElsewhere() override;
    bool postPaste(PasteKeys keys) override;
    bool postCopy(bool terminal) override;
    void sleepFor(std::chrono::milliseconds duration) override;
    void runLater(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    bool postChord(unsigned long keysym, bool withControl, bool withShift);
    // The window that gets the keys: the focus, or the one under the pointer
    // while the focus follows it; none when nothing has the focus.
    unsigned long focusedWindow();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvanta
