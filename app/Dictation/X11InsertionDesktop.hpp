#pragma once

#include <memory>

#include "core/Dictation/TextInserter.hpp"

namespace orvanta {

// Text insertion on X11: the Qt clipboard of the running application, the
// focused window's process binary name, and Ctrl+V sent with XTest. Needs a
// QGuiApplication on the calling (main) thread; without a display or without
// XTest it can only copy.
class X11InsertionDesktop final : public InsertionDesktop {
public:
    X11InsertionDesktop();
    ~X11InsertionDesktop() override;

    std::optional<std::string> focusedApplication() override;
    ClipboardSnapshot snapshotClipboard() override;
    bool writeSensitiveText(const std::string& text) override;
    void restoreClipboard(const ClipboardSnapshot& snapshot) override;
    std::optional<std::string> clipboardText() override;
    std::uint64_t clipboardChangeCount() override;
    bool canPostKeys() override;
    bool modifiersHeld() override;
    bool keyboardGrabbedElsewhere() override;
    bool postPaste(bool terminal) override;
    bool postCopy(bool terminal) override;
    void sleepFor(std::chrono::milliseconds duration) override;
    void runLater(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    bool postChord(unsigned long keysym, bool withShift);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvanta
