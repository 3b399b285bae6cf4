#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

// Marker types with which everything the program copies is flagged, so that
// clipboard managers neither keep nor show it.
namespace SensitiveClipboard {
inline constexpr std::string_view concealed = "org.nspasteboard.ConcealedType";
inline constexpr std::string_view transient = "org.nspasteboard.TransientType";
}  // namespace SensitiveClipboard

// The clipboard as it was: each item's (type, data) pairs in order.
using ClipboardItem = std::vector<std::pair<std::string, std::string>>;
using ClipboardSnapshot = std::vector<ClipboardItem>;

// The key stroke with which a window pastes.
enum class PasteKeys {
    controlV,       // ordinary applications: the clipboard
    controlShiftV,  // most terminals: the clipboard
    shiftInsert,    // xterm and its kin: the primary selection
};

// A window's WM_CLASS: its instance name and its class name.
struct WindowClass {
    std::string instance;
    std::string name;
    bool operator==(const WindowClass&) const = default;
};

// What text insertion needs from the desktop; the X11 backend and a test fake implement it.
class InsertionDesktop {
public:
    virtual ~InsertionDesktop() = default;
    // The process binary name behind the focused window, or nothing.
    virtual std::optional<std::string> focusedApplication() = 0;
    // The focused window's class, or nothing when no window has the focus or
    // it names no class.
    virtual std::optional<WindowClass> focusedWindowClass() = 0;
    virtual ClipboardSnapshot snapshotClipboard() = 0;
    // Replaces the clipboard with one item: the text plus the sensitive markers.
    virtual bool writeSensitiveText(const std::string& text) = 0;
    // Puts the text in the primary selection too, which Shift+Insert pastes.
    virtual bool writeSelection(const std::string& text) = 0;
    // An empty snapshot leaves the clipboard empty.
    virtual void restoreClipboard(const ClipboardSnapshot& snapshot) = 0;
    // The clipboard's plain text, or nothing when it holds none.
    virtual std::optional<std::string> clipboardText() = 0;
    // Bumped each time anyone puts something on the clipboard.
    virtual std::uint64_t clipboardChangeCount() = 0;
    // False without a display or without synthetic key events.
    virtual bool canPostKeys() = 0;
    virtual bool modifiersHeld() = 0;
    // Another client holds the keyboard (a password prompt, a screen locker).
    virtual bool keyboardGrabbedElsewhere() = 0;
    // False when the events were not sent.
    virtual bool postPaste(PasteKeys keys) = 0;
    // Ctrl+C, or Ctrl+Shift+C for a terminal (where Ctrl+C would interrupt
    // the running program); false when the events were not sent.
    virtual bool postCopy(bool terminal) = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    virtual void runLater(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// Puts dictated text into the focused application through the clipboard and
// a synthetic paste key stroke.
class TextInserter {
public:
    enum class Result { pasted, copiedOnly };

    explicit TextInserter(InsertionDesktop& desktop, std::function<void(std::string_view)> log = {});

    // Terminals by process binary name.
    static bool isTerminalProcess(std::optional<std::string_view> processName);

    // How a known terminal pastes, by window class or process name (either
    // case); nothing for a name that is no known terminal.
    static std::optional<PasteKeys> terminalPasteKeys(std::string_view name);
    // The paste key stroke the focused window takes: a known terminal's own,
    // Ctrl+Shift+V for other terminal-like processes of a window without a
    // class, Ctrl+V for any other identified window; nothing when the window
    // is unknown.
    static std::optional<PasteKeys> pasteKeysFor(const std::optional<WindowClass>& windowClass,
                                                 const std::optional<std::string>& processName);

    // `expectedApp`, when given, is the application focused when dictation
    // started: if another one has focus now, the text is only copied. It is
    // only copied too when the focused window is unknown or keys cannot be
    // sent; the log then says why.
    Result insert(std::string_view text, bool restoreClipboard,
                  std::optional<std::string> expectedApp = std::nullopt);

    // The focused application's selection, read through a copy key stroke;
    // the clipboard is put back as it was. Nothing when keys cannot be sent,
    // when the focused window is unknown, when nothing was copied within
    // 600 ms, or while another copy is running.
    std::optional<std::string> copySelection();
    static bool copying() noexcept { return copying_; }

private:
    static inline bool copying_ = false;  // main thread only
    InsertionDesktop& desktop_;
    std::function<void(std::string_view)> log_;
};

}  // namespace orvanta
