/*
 * Pastes text into the focused window by putting it on the clipboard and sending the paste key
 * that window expects, and reads a selection the opposite way, with a copy key. Inserting
 * identifies the window, saves the clipboard, writes the text and only then checks whether a paste
 * may be sent; a refusal at that stage leaves the text ready for pasting by hand. Clipboard change
 * counts tell both directions whether someone has written since. The desktop interface does all
 * the system work, so the logic here is mostly the order of its calls.
 */
#include "core/Dictation/TextInserter.hpp"

#include <memory>
#include <utility>

#include "core/SecurityKit/PasteSafety.hpp"
#include "platform/Foundation/Ascii.hpp"

namespace orvanta {

namespace {

constexpr auto kModifierWait = std::chrono::milliseconds(2000);
constexpr auto kModifierPoll = std::chrono::milliseconds(20);
// The target fetches the clipboard some time after the key stroke; restoring at once could make it
// paste the old content.
constexpr auto kRestoreDelay = std::chrono::milliseconds(1500);
constexpr auto kCopyPoll = std::chrono::milliseconds(50);
constexpr int kCopyPolls = 12;

// Terminals by window class or process name, in lower case. xterm and the
// rxvt family paste the primary selection with Shift+Insert and ignore
// Ctrl+Shift+V; the others paste the clipboard with Ctrl+Shift+V.
constexpr std::pair<std::string_view, PasteKeys> kTerminals[] = {
    {"xterm", PasteKeys::shiftInsert},
    {"uxterm", PasteKeys::shiftInsert},
    {"lxterm", PasteKeys::shiftInsert},
    {"koi8rxterm", PasteKeys::shiftInsert},
    {"urxvt", PasteKeys::shiftInsert},
    {"urxvtc", PasteKeys::shiftInsert},
    {"rxvt", PasteKeys::shiftInsert},
    {"rxvt-unicode", PasteKeys::shiftInsert},
    {"mrxvt", PasteKeys::shiftInsert},
    {"aterm", PasteKeys::shiftInsert},
    {"eterm", PasteKeys::shiftInsert},
    {"gnome-terminal", PasteKeys::controlShiftV},
    {"gnome-terminal-server", PasteKeys::controlShiftV},
    {"kgx", PasteKeys::controlShiftV},
    {"org.gnome.console", PasteKeys::controlShiftV},
    {"ptyxis", PasteKeys::controlShiftV},
    {"org.gnome.ptyxis", PasteKeys::controlShiftV},
    {"konsole", PasteKeys::controlShiftV},
    {"yakuake", PasteKeys::controlShiftV},
    {"kitty", PasteKeys::controlShiftV},
    {"alacritty", PasteKeys::controlShiftV},
    {"terminator", PasteKeys::controlShiftV},
    {"xfce4-terminal", PasteKeys::controlShiftV},
    {"tilix", PasteKeys::controlShiftV},
    {"com.gexperts.tilix", PasteKeys::controlShiftV},
    {"st", PasteKeys::controlShiftV},
    {"st-256color", PasteKeys::controlShiftV},
    {"lxterminal", PasteKeys::controlShiftV},
    {"mate-terminal", PasteKeys::controlShiftV},
    {"qterminal", PasteKeys::controlShiftV},
    {"terminology", PasteKeys::controlShiftV},
    {"guake", PasteKeys::controlShiftV},
    {"tilda", PasteKeys::controlShiftV},
    {"sakura", PasteKeys::controlShiftV},
    {"wezterm", PasteKeys::controlShiftV},
    {"wezterm-gui", PasteKeys::controlShiftV},
    {"org.wezfurlong.wezterm", PasteKeys::controlShiftV},
    {"ghostty", PasteKeys::controlShiftV},
    {"com.mitchellh.ghostty", PasteKeys::controlShiftV},
    {"foot", PasteKeys::controlShiftV},
    {"footclient", PasteKeys::controlShiftV},
    {"cool-retro-term", PasteKeys::controlShiftV},
    {"deepin-terminal", PasteKeys::controlShiftV},
    {"hyper", PasteKeys::controlShiftV},
    {"tabby", PasteKeys::controlShiftV},
    {"contour", PasteKeys::controlShiftV},
    {"com.raggesilver.blackbox", PasteKeys::controlShiftV},
    {"roxterm", PasteKeys::controlShiftV},
};

}  // namespace

// The desktop is held by reference and must outlive this object. The log may be empty, so it is
// tested before each call.
TextInserter::TextInserter(InsertionDesktop& desktop, std::function<void(std::string_view)> log)
    : desktop_(desktop), log_(std::move(log)) {}

bool TextInserter::isTerminalProcess(std::optional<std::string_view> processName) {
    // An unknown application might be a terminal: it gets the single-line form.
    if (!processName || processName->empty()) return true;
    if (terminalPasteKeys(*processName)) return true;
    // Terminals the list misses usually say so in their name.
    return processName->find("term") != std::string_view::npos ||
           processName->find("console") != std::string_view::npos;
}

std::optional<PasteKeys> TextInserter::terminalPasteKeys(std::string_view name) {
    // The whole name must match once lowered: "XTerm" finds "xterm", while "xterm-custom" finds
    // nothing.
    const std::string key = platform::asciiLowercased(name);
    for (const auto& [terminal, keys] : kTerminals)
        if (key == terminal) return keys;
    return std::nullopt;
}

std::optional<PasteKeys> TextInserter::pasteKeysFor(const std::optional<WindowClass>& windowClass,
                                                    const std::optional<std::string>& processName) {
    const bool process = processName && !processName->empty();
    // The window's class is looked up before its process. The guess from a terminal-like process
    // name is left to windows without a class: process "myterm" alone gives Ctrl+Shift+V, but with
    // an unlisted class it gives Ctrl+V.
    const bool named = windowClass && (!windowClass->instance.empty() || !windowClass->name.empty());
    if (named) {
        // The class name survives an instance renamed with -name.
        if (auto keys = terminalPasteKeys(windowClass->name)) return keys;
        if (auto keys = terminalPasteKeys(windowClass->instance)) return keys;
    }
    if (process) {
        if (auto keys = terminalPasteKeys(*processName)) return keys;
        if (!named && isTerminalProcess(processName)) return PasteKeys::controlShiftV;
    }
    if (named || process) return PasteKeys::controlV;
    return std::nullopt;
}

TextInserter::Result TextInserter::insert(std::string_view text, bool restoreClipboard,
                                          std::optional<std::string> expectedApp) {
    const auto app = desktop_.focusedApplication();
    const auto keys = pasteKeysFor(desktop_.focusedWindowClass(), app);
    // One sign of a terminal is enough, and an unknown process counts as one. The payload may thus
    // take the terminal form even when the key is Ctrl+V, as for a window with an ordinary class
    // but no process name.
    const bool terminal = isTerminalProcess(app) || PasteSafety::isTerminal(app) || (keys && *keys != PasteKeys::controlV);
    const std::string payload = PasteSafety::sanitize(text, terminal);
    const auto copiedOnly = [this](std::string_view why) {
        if (log_) log_(std::string("copié seulement : ") + std::string(why));
        return Result::copiedOnly;
    };

    // Must come before the write below, which replaces what it saves. It is shared because the
    // delayed restore outlives this call.
    auto snapshot = std::make_shared<ClipboardSnapshot>(desktop_.snapshotClipboard());
    const bool canPost = desktop_.canPostKeys();
    if (!desktop_.writeSensitiveText(payload)) {
        if (log_) log_("presse-papiers indisponible : texte non inséré");
        return Result::copiedOnly;
    }
    if (!canPost) return copiedOnly("touches simulées indisponibles");
    // Without the window's identity the right paste key is unknown: a wrong
    // one would look sent and paste nothing.
    if (!keys) return copiedOnly("fenêtre active inconnue");
    // The user moved to another window while speaking: pasting there could
    // run the text somewhere unexpected.
    if (expectedApp && app != expectedApp) return copiedOnly("la fenêtre active a changé");
    // Shift+Insert pastes the primary selection in these terminals, so the clipboard alone would
    // make them paste something else.
    if (*keys == PasteKeys::shiftInsert && !desktop_.writeSelection(payload))
        return copiedOnly("sélection primaire indisponible");

    // Read after the writes above, so that they don't count as a change by someone else when the
    // restore compares.
    const auto changeCount = desktop_.clipboardChangeCount();
    // Keys still held, such as those of a shortcut, would combine with the simulated stroke. The
    // wait ends after at most 100 polls of 20 ms, and the insertion then goes on either way.
    for (auto waited = std::chrono::milliseconds(0); waited < kModifierWait && desktop_.modifiersHeld();
         waited += kModifierPoll)
        desktop_.sleepFor(kModifierPoll);

    // Tested after the wait, since a grab may begin during it.
    if (desktop_.keyboardGrabbedElsewhere()) {
        if (log_) log_("saisie sécurisée active : le collage simulé peut être ignoré par le champ");
        return Result::copiedOnly;
    }
    if (!desktop_.postPaste(*keys)) return copiedOnly("touches refusées par le serveur X");

    // Only a paste that was sent schedules a restore. An empty snapshot schedules none, so the
    // dictated text then stays on the clipboard.
    if (restoreClipboard && !snapshot->empty()) {
        InsertionDesktop* desktop = &desktop_;
        // Captures the desktop rather than `this`, so the inserter may be gone by then but the
        // desktop may not. If the count has moved, someone has copied something newer, which is
        // left alone.
        desktop_.runLater(kRestoreDelay, [desktop, snapshot, changeCount] {
            if (desktop->clipboardChangeCount() == changeCount) desktop->restoreClipboard(*snapshot);
        });
    }
    return Result::pasted;
}

std::optional<std::string> TextInserter::copySelection() {
    // The flag is static, so a copy running in one inserter also turns away calls on another.
    if (copying_ || !desktop_.canPostKeys()) return std::nullopt;
    // Without the window's identity the right copy key is unknown, and a
    // terminal would take Ctrl+C as an interrupt.
    const auto app = desktop_.focusedApplication();
    if (!app || app->empty()) return std::nullopt;
    copying_ = true;
    // Clears the flag on each way out from here, early returns included; left set, it would block
    // later copies.
    struct Reset {
        ~Reset() { copying_ = false; }
    } reset;

    const ClipboardSnapshot snapshot = desktop_.snapshotClipboard();
    // Read before the keys are sent, or a quick application could change the clipboard unnoticed.
    const auto changeCount = desktop_.clipboardChangeCount();
    if (!desktop_.postCopy(isTerminalProcess(app) || PasteSafety::isTerminal(app))) return std::nullopt;

    bool changed = false;
    for (int poll = 0; poll < kCopyPolls && !changed; ++poll) {
        desktop_.sleepFor(kCopyPoll);
        changed = desktop_.clipboardChangeCount() != changeCount;
    }
    // The clipboard still holds its earlier content: nothing needs restoring, and reading it would
    // pass old text off as the selection.
    if (!changed) return std::nullopt;
    // Read before the restore overwrites it. A copy without plain text gives nothing, but the
    // clipboard is still put back.
    auto selection = desktop_.clipboardText();
    desktop_.restoreClipboard(snapshot);
    return selection;
}

}  // namespace orvanta
