#include "core/Dictation/TextInserter.hpp"

#include <array>
#include <memory>

#include "core/SecurityKit/PasteSafety.hpp"

namespace orvanta {

namespace {

constexpr auto kModifierWait = std::chrono::milliseconds(2000);
constexpr auto kModifierPoll = std::chrono::milliseconds(20);
constexpr auto kRestoreDelay = std::chrono::milliseconds(1500);
constexpr auto kCopyPoll = std::chrono::milliseconds(50);
constexpr int kCopyPolls = 12;

}  // namespace

TextInserter::TextInserter(InsertionDesktop& desktop, std::function<void(std::string_view)> log)
    : desktop_(desktop), log_(std::move(log)) {}

bool TextInserter::isTerminalProcess(std::optional<std::string_view> processName) {
    // An unknown application might be a terminal: it gets the single-line form.
    if (!processName || processName->empty()) return true;
    static constexpr std::array<std::string_view, 28> names = {
        "gnome-terminal-server", "gnome-terminal", "kgx", "konsole", "xterm", "uxterm", "lxterm",
        "kitty", "alacritty", "wezterm-gui", "wezterm", "foot", "footclient", "terminator",
        "tilix", "xfce4-terminal", "lxterminal", "mate-terminal", "urxvt", "rxvt", "st",
        "qterminal", "terminology", "guake", "tilda", "yakuake", "ghostty", "sakura",
    };
    for (const auto name : names)
        if (*processName == name) return true;
    // Terminals the list misses usually say so in their name.
    return processName->find("term") != std::string_view::npos ||
           processName->find("console") != std::string_view::npos;
}

TextInserter::Result TextInserter::insert(std::string_view text, bool restoreClipboard,
                                          std::optional<std::string> expectedApp) {
    const auto app = desktop_.focusedApplication();
    const bool terminal = isTerminalProcess(app) || PasteSafety::isTerminal(app);
    const std::string payload = PasteSafety::sanitize(text, terminal);

    auto snapshot = std::make_shared<ClipboardSnapshot>(desktop_.snapshotClipboard());
    const bool canPost = desktop_.canPostKeys();
    if (!desktop_.writeSensitiveText(payload)) {
        if (log_) log_("presse-papiers indisponible : texte non inséré");
        return Result::copiedOnly;
    }
    if (!canPost) return Result::copiedOnly;
    // The user moved to another window while speaking: pasting there could
    // run the text somewhere unexpected.
    if (expectedApp && app != expectedApp) return Result::copiedOnly;

    const auto changeCount = desktop_.clipboardChangeCount();
    for (auto waited = std::chrono::milliseconds(0); waited < kModifierWait && desktop_.modifiersHeld();
         waited += kModifierPoll)
        desktop_.sleepFor(kModifierPoll);

    if (desktop_.keyboardGrabbedElsewhere()) {
        if (log_) log_("saisie sécurisée active : le collage simulé peut être ignoré par le champ");
        return Result::copiedOnly;
    }
    if (!desktop_.postPaste(terminal)) return Result::copiedOnly;

    if (restoreClipboard && !snapshot->empty()) {
        InsertionDesktop* desktop = &desktop_;
        desktop_.runLater(kRestoreDelay, [desktop, snapshot, changeCount] {
            if (desktop->clipboardChangeCount() == changeCount) desktop->restoreClipboard(*snapshot);
        });
    }
    return Result::pasted;
}

std::optional<std::string> TextInserter::copySelection() {
    if (copying_ || !desktop_.canPostKeys()) return std::nullopt;
    // Without the window's identity the right copy key is unknown, and a
    // terminal would take Ctrl+C as an interrupt.
    const auto app = desktop_.focusedApplication();
    if (!app || app->empty()) return std::nullopt;
    copying_ = true;
    struct Reset {
        ~Reset() { copying_ = false; }
    } reset;

    const ClipboardSnapshot snapshot = desktop_.snapshotClipboard();
    const auto changeCount = desktop_.clipboardChangeCount();
    if (!desktop_.postCopy(isTerminalProcess(app) || PasteSafety::isTerminal(app))) return std::nullopt;

    bool changed = false;
    for (int poll = 0; poll < kCopyPolls && !changed; ++poll) {
        desktop_.sleepFor(kCopyPoll);
        changed = desktop_.clipboardChangeCount() != changeCount;
    }
    if (!changed) return std::nullopt;
    auto selection = desktop_.clipboardText();
    desktop_.restoreClipboard(snapshot);
    return selection;
}

}  // namespace orvanta
