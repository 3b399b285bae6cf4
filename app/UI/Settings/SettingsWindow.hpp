#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "platform/Concurrency/Signal.hpp"

class QTabWidget;

namespace orvanta {
class AccountManager;
class SettingsStore;
class SettingsView;
}  // namespace orvanta

namespace orvanta::ui {

class QtKeyPressMonitor;

// The settings window's content: the tab view of the pages, 720 × 620, drawn
// from SettingsView. Expert mode adds or removes the three expert tabs at
// once and rebuilds the display page; the selection stays where it was.
class SettingsWindow final : public QWidget {
public:
    static constexpr int width = 720;
    static constexpr int height = 620;

    SettingsWindow(SettingsStore& store, AccountManager& account, SettingsActions actions,
                   std::optional<std::string> initialTab = std::nullopt, SettingsEnvironment environment = {},
                   SettingsWindowParts parts = {}, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsView& view() noexcept { return *view_; }
    QTabWidget* tabs() const noexcept { return tabs_; }
    // The page of a tab id, when it is listed.
    QWidget* page(const std::string& id) const;

    // The window title: "Réglages " and the assistant's name.
    static std::string title();
    // Where a window of `size` goes to be centred on a screen's available
    // area, its top kept inside that area.
    static QPoint centredOn(QSize size, QRect available);
    // Fills the desktop members of an environment from Qt: clipboard, folder
    // panel, beep, screens, accessibility trust, online accounts.
    static SettingsEnvironment withDesktop(SettingsEnvironment environment);

protected:
    // The first showing centres the window on the screen under the pointer
    // (where the user asked for it), else on the primary screen.
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void applyTabLook();
    void showSelection();

    std::unique_ptr<QtKeyPressMonitor> ownKeys_;
    SettingsWindowParts parts_;
    std::unique_ptr<SettingsView> view_;
    QTabWidget* tabs_ = nullptr;
    bool rebuilding_ = false;
    bool placed_ = false;
    std::vector<platform::Connection> connections_;
};

}  // namespace orvanta::ui
