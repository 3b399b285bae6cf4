/*
 * Tests how dictated text reaches the focused window, and how that window's selection is read,
 * against a desktop held in memory. An insertion puts the text on the clipboard, posts a paste key
 * chosen from the window's class and process, and plans the return of the old content; when a
 * paste cannot be relied on, the text is left on the clipboard. copySelection posts a copy key,
 * polls for a clipboard change and puts the old content back. Sleeps are merely summed, and timers
 * run when a test fires them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Dictation/TextInserter.hpp"

namespace textInserterTests {

using orvanta::ClipboardSnapshot;
using orvanta::PasteKeys;
using orvanta::TextInserter;
using orvanta::WindowClass;

// A desktop in memory: the clipboard, a focused application, pending timers.
class FakeDesktop final : public orvanta::InsertionDesktop {
public:
    std::optional<std::string> app = std::string("gedit");
    std::optional<WindowClass> windowClass = WindowClass{"gedit", "Gedit"};
    std::optional<std::string> primary;  // the primary selection
    // When false, writeSelection fails and leaves primary as it was.
    bool selectable = true;
    ClipboardSnapshot clipboard = {{{"text/plain", "avant"}, {"text/html", "<b>avant</b>"}}};
    // Rises with each write to the clipboard, whoever makes it, so that a change can be noticed
    // without comparing contents.
    std::uint64_t changes = 0;
    bool keys = true;
    bool writable = true;
    bool grabbed = false;
    // Result of both postPaste and postCopy; the stroke is recorded either way.
    bool postOk = true;
    int modifierPolls = 0;  // how many polls report a held modifier
    std::vector<PasteKeys> pastes;  // the key stroke of each paste
    std::vector<bool> copies;  // the terminal flag of each copy
    std::optional<std::string> selection;  // what the focused window copies, if anything
    // Counted in sleeps after the copy key: 0 puts the selection on the clipboard during the first
    // sleep, 3 during the fourth.
    int copyDelayPolls = 0;                // polls before the copy reaches the clipboard
    // Called in the middle of a wait, which lets a test act while the inserter is still busy.
    std::function<void()> duringSleep;
    std::chrono::milliseconds slept{0};
    // Kept with their delays so that a test can check them; nothing runs before fireTimers.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

    std::optional<std::string> focusedApplication() override { return app; }
    std::optional<WindowClass> focusedWindowClass() override { return windowClass; }
    bool writeSelection(const std::string& text) override {
        if (selectable) primary = text;
        return selectable;
    }
    ClipboardSnapshot snapshotClipboard() override { return clipboard; }
    bool writeSensitiveText(const std::string& text) override {
        // A refused write changes neither the content nor the count.
        if (!writable) return false;
        // The text must come first, since text() reads the first entry. The two markers bring the
        // item to three entries, the number by which a test recognises this write.
        clipboard = {{{"text/plain", text},
                      {std::string(orvanta::SensitiveClipboard::concealed), ""},
                      {std::string(orvanta::SensitiveClipboard::transient), ""}}};
        ++changes;
        return true;
    }
    void restoreClipboard(const ClipboardSnapshot& snapshot) override {
        clipboard = snapshot;
        ++changes;
    }
    std::optional<std::string> clipboardText() override {
        if (clipboard.empty()) return std::nullopt;
        for (const auto& [type, data] : clipboard.front())
            if (type == "text/plain") return data;
        return std::nullopt;
    }
    std::uint64_t clipboardChangeCount() override { return changes; }
    bool canPostKeys() override { return keys; }
    // Each call uses up one poll: with 5, five calls report a held key and the sixth does not.
    bool modifiersHeld() override { return modifierPolls-- > 0; }
    bool keyboardGrabbedElsewhere() override { return grabbed; }
    bool postPaste(PasteKeys keys) override {
        // Recorded even when the stroke is refused, so a test can tell a refused paste from one
        // that was not tried.
        pastes.push_back(keys);
        return postOk;
    }
    bool postCopy(bool terminal) override {
        copies.push_back(terminal);
        return postOk;
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        slept += duration;
        // Runs before the copy can arrive, so the hook still sees the old clipboard.
        if (duringSleep) duringSleep();
        // The delay counts down only once there is a selection and a copy key was posted, because
        // && stops early. After the change it is negative, so the copy arrives a single time.
        if (selection && !copies.empty() && copyDelayPolls-- == 0) {
            clipboard = {{{"text/plain", *selection}}};
            ++changes;
        }
    }
    void runLater(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers.emplace_back(delay, std::move(work));
    }
    std::string text() const { return clipboard.empty() ? "" : clipboard.front().front().second; }
    void fireTimers() {
        // The work must not call runLater, which would grow the vector being walked.
        for (auto& timer : timers) timer.second();
        timers.clear();
    }
};

TEST(TextInserter, PastesSanitizedTextAndRestoresTheClipboard) {
    struct Case {
        const char* app;          // nullptr: unknown
        const char* windowClass;  // nullptr: none
        const char* text;
        const char* expected;
        PasteKeys keys;
    };
    // Two separate choices are checked. Line breaks survive for an application known to take them;
    // otherwise each becomes a space, because a shell would run the line at the break. The paste
    // key follows the class when there is one, so the unknown myterm-ng with a class still gets
    // Ctrl+V. The last case drops U+202E, a character that reverses the display order of what
    // follows it.
    const Case cases[] = {
        {"gedit", "Gedit", "ligne un\nligne deux", "ligne un\nligne deux", PasteKeys::controlV},
        {"gnome-terminal-server", "Gnome-terminal", "ligne un\nligne deux", "ligne un ligne deux",
         PasteKeys::controlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", "rm -rf x\n", "rm -rf x ", PasteKeys::controlShiftV},
        // xterm sets no process id on its window: its class alone makes it a terminal.
        {nullptr, "XTerm", "ls\n-l", "ls -l", PasteKeys::shiftInsert},
        // Names the list misses get the single-line form; without a class,
        // the terminal's paste key.
        {"myterm-ng", nullptr, "a\nb", "a b", PasteKeys::controlShiftV},
        {"myterm-ng", "Myterm-ng", "a\nb", "a b", PasteKeys::controlV},
        // A window without a process id is not known to be safe for line breaks.
        {nullptr, "Gedit", "a\nb", "a b", PasteKeys::controlV},
        {"firefox-esr", "firefox-esr", "abc\u202Edef", "abcdef", PasteKeys::controlV},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.app ? c.app : "?") + "/" + (c.windowClass ? c.windowClass : "?");
        FakeDesktop desktop;
        desktop.app = c.app ? std::optional<std::string>(c.app) : std::nullopt;
        desktop.windowClass = c.windowClass ? std::optional(WindowClass{"", c.windowClass}) : std::nullopt;
        const auto before = desktop.clipboard;
        TextInserter inserter(desktop);
        EXPECT_EQ(inserter.insert(c.text, true), TextInserter::Result::pasted) << name;
        EXPECT_EQ(desktop.text(), c.expected) << name;
        EXPECT_EQ(desktop.pastes, std::vector<PasteKeys>{c.keys}) << name;
        // Only the terminals that paste the primary selection get it.
        EXPECT_EQ(desktop.primary, c.keys == PasteKeys::shiftInsert ? std::optional<std::string>(c.expected)
                                                                    : std::nullopt)
            << name;
        // The text plus two markers, which shows that the write went through writeSensitiveText.
        ASSERT_EQ(desktop.clipboard.front().size(), 3u);
        ASSERT_EQ(desktop.timers.size(), 1u);
        // The old content waits 1.5 s, because the application reads the clipboard some time after
        // the key stroke; restoring at once could make it paste the old text.
        EXPECT_EQ(desktop.timers.front().first, std::chrono::milliseconds(1500));
        desktop.fireTimers();
        EXPECT_EQ(desktop.clipboard, before);
    }
}

TEST(TextInserter, EachTerminalGetsItsOwnPasteKeys) {
    struct Case {
        std::optional<WindowClass> windowClass;
        std::optional<std::string> process;
        std::optional<PasteKeys> keys;
    };
    const auto cls = [](const char* instance, const char* name) { return std::optional(WindowClass{instance, name}); };
    // The class decides before the process: Terminator runs as python3 and is still a terminal.
    // The instance name does not count, as the journal case shows. An empty class or process name
    // is handled like a missing one.
    const Case cases[] = {
        // The primary selection, with Shift+Insert.
        {cls("xterm", "XTerm"), "xterm", PasteKeys::shiftInsert},
        {cls("xterm", "UXTerm"), std::nullopt, PasteKeys::shiftInsert},
        {cls("urxvt", "URxvt"), "urxvt", PasteKeys::shiftInsert},
        {cls("rxvt", "Rxvt"), std::nullopt, PasteKeys::shiftInsert},
        // An instance renamed with -name keeps its class.
        {cls("journal", "XTerm"), std::nullopt, PasteKeys::shiftInsert},
        // The clipboard, with Ctrl+Shift+V.
        {cls("gnome-terminal-server", "Gnome-terminal"), "gnome-terminal-server", PasteKeys::controlShiftV},
        {cls("konsole", "konsole"), "konsole", PasteKeys::controlShiftV},
        {cls("kitty", "kitty"), "kitty", PasteKeys::controlShiftV},
        {cls("Alacritty", "Alacritty"), "alacritty", PasteKeys::controlShiftV},
        {cls("terminator", "Terminator"), "python3", PasteKeys::controlShiftV},
        {cls("xfce4-terminal", "Xfce4-terminal"), "xfce4-terminal", PasteKeys::controlShiftV},
        {cls("tilix", "Tilix"), "tilix", PasteKeys::controlShiftV},
        {cls("st-256color", "st-256color"), "st", PasteKeys::controlShiftV},
        {cls("org.wezfurlong.wezterm", "org.wezfurlong.wezterm"), "wezterm-gui", PasteKeys::controlShiftV},
        // Known by its process only.
        {std::nullopt, "xterm", PasteKeys::shiftInsert},
        {std::nullopt, "konsole", PasteKeys::controlShiftV},
        // Everything else that can be identified.
        {cls("gedit", "Gedit"), "gedit", PasteKeys::controlV},
        {cls("Navigator", "firefox-esr"), "firefox-esr", PasteKeys::controlV},
        {std::nullopt, "soffice.bin", PasteKeys::controlV},
        // No window to speak of: no key stroke at all.
        {cls("", ""), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::string(), std::nullopt},
    };
    // soffice.bin without a class gets Ctrl+V, while myterm-ng without one, in the test above,
    // gets Ctrl+Shift+V: with no class to go by, an unknown process is handled as a terminal.
    for (const auto& c : cases) {
        const std::string name = (c.windowClass ? c.windowClass->name : "?") + "/" + c.process.value_or("?");
        EXPECT_EQ(TextInserter::pasteKeysFor(c.windowClass, c.process), c.keys) << name;
    }
    // Class names are matched whatever their case; nothing matches by part.
    EXPECT_EQ(TextInserter::terminalPasteKeys("XTERM"), PasteKeys::shiftInsert);
    EXPECT_EQ(TextInserter::terminalPasteKeys("xterm-256color"), std::nullopt);
    EXPECT_EQ(TextInserter::terminalPasteKeys(""), std::nullopt);
}

TEST(TextInserter, LeavesTheTextWhenRestoringIsOffEmptyOrOverwritten) {
    FakeDesktop keep;
    TextInserter(keep).insert("dicté", false);
    EXPECT_TRUE(keep.timers.empty());
    EXPECT_EQ(keep.text(), "dicté");

    FakeDesktop empty;
    // With nothing saved there is nothing to put back, so no timer is set and the dictated text
    // stays.
    empty.clipboard.clear();
    TextInserter(empty).insert("dicté", true);
    EXPECT_TRUE(empty.timers.empty());
    EXPECT_EQ(empty.text(), "dicté");

    FakeDesktop overwritten;
    // The inserter is a temporary, already gone when fireTimers runs, so the timer's work may
    // depend on the desktop but not on the inserter.
    TextInserter(overwritten).insert("dicté", true);
    // Plays a write by someone else, which moves the change count. The timer must then leave the
    // newer text in place.
    overwritten.writeSensitiveText("copié par l'utilisateur");
    overwritten.fireTimers();
    EXPECT_EQ(overwritten.text(), "copié par l'utilisateur");
}

TEST(TextInserter, CopiesOnlyWhenAPasteCannotBeTrusted) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> setup;
        std::optional<std::string> expectedApp;
        bool posted;
    };
    // In each case the text ends on the clipboard, ready to be pasted by hand. posted is true just
    // for refused key events, since a refusal is known only after trying. For xterm, Shift+Insert
    // without the new primary selection would paste an older one, so no key is sent.
    const Case cases[] = {
        {"no display or no synthetic keys", [](FakeDesktop& d) { d.keys = false; }, std::nullopt, false},
        {"keyboard grabbed by a password prompt", [](FakeDesktop& d) { d.grabbed = true; }, std::nullopt, false},
        {"key events refused", [](FakeDesktop& d) { d.postOk = false; }, std::nullopt, true},
        {"focus moved since the start", [](FakeDesktop&) {}, std::string("thunderbird"), false},
        {"no focused window", [](FakeDesktop& d) { d.app.reset(); d.windowClass.reset(); }, std::nullopt, false},
        {"xterm without a primary selection",
         [](FakeDesktop& d) { d.windowClass = WindowClass{"xterm", "XTerm"}; d.selectable = false; }, std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        c.setup(desktop);
        std::vector<std::string> lines;
        // Each line is copied into a string, as a view may not outlive the call that passes it.
        TextInserter inserter(desktop, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(inserter.insert("texte", true, c.expectedApp), TextInserter::Result::copiedOnly) << c.name;
        EXPECT_EQ(desktop.text(), "texte") << c.name;
        EXPECT_EQ(desktop.pastes.size(), c.posted ? 1u : 0u) << c.name;
        // No restore is planned although it was asked for: it would take away the text the user
        // still has to paste.
        EXPECT_TRUE(desktop.timers.empty()) << c.name;
        // The log says why, never that a paste was sent.
        EXPECT_EQ(lines.size(), 1u) << c.name;
    }

    FakeDesktop sameApp;
    EXPECT_EQ(TextInserter(sameApp).insert("texte", true, std::string("gedit")), TextInserter::Result::pasted);

    FakeDesktop broken;
    // Nothing reaches the clipboard here, so a paste key would insert the old "avant". The result
    // is copiedOnly in this case as well.
    broken.writable = false;
    EXPECT_EQ(TextInserter(broken).insert("texte", true), TextInserter::Result::copiedOnly);
    EXPECT_TRUE(broken.pastes.empty());
    EXPECT_EQ(broken.text(), "avant");
}

TEST(TextInserter, WaitsForHeldModifiersAtMostTwoSeconds) {
    FakeDesktop brief;
    brief.modifierPolls = 5;
    TextInserter(brief).insert("x", false);
    // Five held polls in 100 ms: the wait goes in steps of 20 ms and ends as soon as the keys are
    // up.
    EXPECT_EQ(brief.slept, std::chrono::milliseconds(100));
    EXPECT_EQ(brief.pastes.size(), 1u);

    FakeDesktop stuck;
    stuck.modifierPolls = 1000;
    TextInserter(stuck).insert("x", false);
    // 100 steps of 20 ms, after which the paste is sent although a key is still reported as held.
    EXPECT_EQ(stuck.slept, std::chrono::milliseconds(2000));
    EXPECT_EQ(stuck.pastes.size(), 1u);
}

TEST(TextInserter, CopySelectionReadsTheSelectionAndPutsTheClipboardBack) {
    FakeDesktop desktop;
    desktop.selection = "le texte sélectionné";
    desktop.copyDelayPolls = 3;
    const auto before = desktop.clipboard;
    TextInserter inserter(desktop);
    EXPECT_EQ(inserter.copySelection(), std::optional<std::string>("le texte sélectionné"));
    EXPECT_EQ(desktop.copies, std::vector<bool>{false});
    // The selection lands during the fourth sleep, so each step is 50 ms.
    EXPECT_EQ(desktop.slept, std::chrono::milliseconds(200));
    EXPECT_EQ(desktop.clipboard, before);
    // copying() is static, so its state belongs to no single inserter. It must be cleared on every
    // way out, or a later copy could be taken for a nested one.
    EXPECT_FALSE(TextInserter::copying());

    // An empty clipboard stays empty; a terminal gets the shifted copy key.
    FakeDesktop terminal;
    // windowClass is still the default Gedit, so the process name alone marks this window as a
    // terminal.
    terminal.app = "konsole";
    terminal.clipboard.clear();
    terminal.selection = "ls";
    EXPECT_EQ(TextInserter(terminal).copySelection(), std::optional<std::string>("ls"));
    EXPECT_EQ(terminal.copies, std::vector<bool>{true});
    EXPECT_TRUE(terminal.clipboard.empty());
}

TEST(TextInserter, CopySelectionGivesNothingWithoutACopy) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> setup;
        std::size_t copies;
        std::chrono::milliseconds slept;
    };
    // The wait ends after 600 ms, twelve sleeps of 50 ms; a delay of 12 would need a thirteenth.
    // Without synthetic keys or a known process no key is sent, and after a refused stroke there
    // is no wait.
    const Case cases[] = {
        {"nothing selected", [](FakeDesktop&) {}, 1, std::chrono::milliseconds(600)},
        {"copy arrives too late", [](FakeDesktop& d) { d.selection = "x"; d.copyDelayPolls = 12; }, 1,
         std::chrono::milliseconds(600)},
        {"no synthetic keys", [](FakeDesktop& d) { d.keys = false; d.selection = "x"; }, 0, std::chrono::milliseconds(0)},
        {"unknown window", [](FakeDesktop& d) { d.app.reset(); d.selection = "x"; }, 0, std::chrono::milliseconds(0)},
        {"key events refused", [](FakeDesktop& d) { d.postOk = false; }, 1, std::chrono::milliseconds(0)},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        c.setup(desktop);
        const auto before = desktop.clipboard;
        EXPECT_EQ(TextInserter(desktop).copySelection(), std::nullopt) << c.name;
        EXPECT_EQ(desktop.copies.size(), c.copies) << c.name;
        EXPECT_EQ(desktop.slept, c.slept) << c.name;
        EXPECT_EQ(desktop.clipboard, before) << c.name;
        EXPECT_FALSE(TextInserter::copying()) << c.name;
    }

    // A second copy while the first one waits returns at once.
    FakeDesktop desktop;
    desktop.selection = "x";
    desktop.copyDelayPolls = 1;
    TextInserter inserter(desktop);
    // The outer optional tells whether the nested call took place, the inner one what it returned.
    std::optional<std::optional<std::string>> nested;
    desktop.duringSleep = [&] {
        // Calls back into the inserter during the first sleep. By the second, nested is set and
        // the awaited copy arrives.
        if (!nested) nested = inserter.copySelection();
    };
    EXPECT_EQ(inserter.copySelection(), std::optional<std::string>("x"));
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, std::nullopt);
    // The single copy key belongs to the outer call; the nested one sent none.
    EXPECT_EQ(desktop.copies.size(), 1u);
}

}  // namespace textInserterTests
