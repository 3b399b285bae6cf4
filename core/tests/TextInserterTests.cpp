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
using orvanta::TextInserter;

// A desktop in memory: the clipboard, a focused application, pending timers.
class FakeDesktop final : public orvanta::InsertionDesktop {
public:
    std::optional<std::string> app = std::string("gedit");
    ClipboardSnapshot clipboard = {{{"text/plain", "avant"}, {"text/html", "<b>avant</b>"}}};
    std::uint64_t changes = 0;
    bool keys = true;
    bool writable = true;
    bool grabbed = false;
    bool postOk = true;
    int modifierPolls = 0;  // how many polls report a held modifier
    std::vector<bool> pastes;  // the terminal flag of each paste
    std::vector<bool> copies;  // the terminal flag of each copy
    std::optional<std::string> selection;  // what the focused window copies, if anything
    int copyDelayPolls = 0;                // polls before the copy reaches the clipboard
    std::function<void()> duringSleep;
    std::chrono::milliseconds slept{0};
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

    std::optional<std::string> focusedApplication() override { return app; }
    ClipboardSnapshot snapshotClipboard() override { return clipboard; }
    bool writeSensitiveText(const std::string& text) override {
        if (!writable) return false;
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
    bool modifiersHeld() override { return modifierPolls-- > 0; }
    bool keyboardGrabbedElsewhere() override { return grabbed; }
    bool postPaste(bool terminal) override {
        pastes.push_back(terminal);
        return postOk;
    }
    bool postCopy(bool terminal) override {
        copies.push_back(terminal);
        return postOk;
    }
    void sleepFor(std::chrono::milliseconds duration) override {
        slept += duration;
        if (duringSleep) duringSleep();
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
        for (auto& timer : timers) timer.second();
        timers.clear();
    }
};

TEST(TextInserter, PastesSanitizedTextAndRestoresTheClipboard) {
    struct Case {
        const char* app;  // nullptr: unknown
        const char* text;
        const char* expected;
        bool terminal;
    };
    const Case cases[] = {
        {"gedit", "ligne un\nligne deux", "ligne un\nligne deux", false},
        {"gnome-terminal-server", "ligne un\nligne deux", "ligne un ligne deux", true},
        {"xfce4-terminal", "rm -rf x\n", "rm -rf x ", true},
        // Names the list misses, and an unknown window, get the single-line form.
        {"myterm-ng", "a\nb", "a b", true},
        {nullptr, "a\nb", "a b", true},
        {"firefox-esr", "abc\u202Edef", "abcdef", false},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        desktop.app = c.app ? std::optional<std::string>(c.app) : std::nullopt;
        const auto before = desktop.clipboard;
        TextInserter inserter(desktop);
        EXPECT_EQ(inserter.insert(c.text, true), TextInserter::Result::pasted) << c.text;
        EXPECT_EQ(desktop.text(), c.expected) << (c.app ? c.app : "unknown");
        EXPECT_EQ(desktop.pastes, std::vector<bool>{c.terminal});
        ASSERT_EQ(desktop.clipboard.front().size(), 3u);
        ASSERT_EQ(desktop.timers.size(), 1u);
        EXPECT_EQ(desktop.timers.front().first, std::chrono::milliseconds(1500));
        desktop.fireTimers();
        EXPECT_EQ(desktop.clipboard, before);
    }
}

TEST(TextInserter, LeavesTheTextWhenRestoringIsOffEmptyOrOverwritten) {
    FakeDesktop keep;
    TextInserter(keep).insert("dicté", false);
    EXPECT_TRUE(keep.timers.empty());
    EXPECT_EQ(keep.text(), "dicté");

    FakeDesktop empty;
    empty.clipboard.clear();
    TextInserter(empty).insert("dicté", true);
    EXPECT_TRUE(empty.timers.empty());
    EXPECT_EQ(empty.text(), "dicté");

    FakeDesktop overwritten;
    TextInserter(overwritten).insert("dicté", true);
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
    const Case cases[] = {
        {"no display or no synthetic keys", [](FakeDesktop& d) { d.keys = false; }, std::nullopt, false},
        {"keyboard grabbed by a password prompt", [](FakeDesktop& d) { d.grabbed = true; }, std::nullopt, false},
        {"key events refused", [](FakeDesktop& d) { d.postOk = false; }, std::nullopt, true},
        {"focus moved since the start", [](FakeDesktop&) {}, std::string("thunderbird"), false},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        c.setup(desktop);
        std::vector<std::string> lines;
        TextInserter inserter(desktop, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(inserter.insert("texte", true, c.expectedApp), TextInserter::Result::copiedOnly) << c.name;
        EXPECT_EQ(desktop.text(), "texte") << c.name;
        EXPECT_EQ(desktop.pastes.size(), c.posted ? 1u : 0u) << c.name;
        EXPECT_TRUE(desktop.timers.empty()) << c.name;
        EXPECT_EQ(lines.size(), desktop.grabbed ? 1u : 0u) << c.name;
    }

    FakeDesktop sameApp;
    EXPECT_EQ(TextInserter(sameApp).insert("texte", true, std::string("gedit")), TextInserter::Result::pasted);

    FakeDesktop broken;
    broken.writable = false;
    EXPECT_EQ(TextInserter(broken).insert("texte", true), TextInserter::Result::copiedOnly);
    EXPECT_TRUE(broken.pastes.empty());
    EXPECT_EQ(broken.text(), "avant");
}

TEST(TextInserter, WaitsForHeldModifiersAtMostTwoSeconds) {
    FakeDesktop brief;
    brief.modifierPolls = 5;
    TextInserter(brief).insert("x", false);
    EXPECT_EQ(brief.slept, std::chrono::milliseconds(100));
    EXPECT_EQ(brief.pastes.size(), 1u);

    FakeDesktop stuck;
    stuck.modifierPolls = 1000;
    TextInserter(stuck).insert("x", false);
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
    EXPECT_EQ(desktop.slept, std::chrono::milliseconds(200));
    EXPECT_EQ(desktop.clipboard, before);
    EXPECT_FALSE(TextInserter::copying());

    // An empty clipboard stays empty; a terminal gets the shifted copy key.
    FakeDesktop terminal;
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
    std::optional<std::optional<std::string>> nested;
    desktop.duringSleep = [&] {
        if (!nested) nested = inserter.copySelection();
    };
    EXPECT_EQ(inserter.copySelection(), std::optional<std::string>("x"));
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, std::nullopt);
    EXPECT_EQ(desktop.copies.size(), 1u);
}

}  // namespace textInserterTests
