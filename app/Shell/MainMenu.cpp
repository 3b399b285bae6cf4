/*
 * Gives a window its keyboard commands as hidden-menu actions, each pairing a title and key from
 * entries with a callback built in install. The two lists are matched by position only, so an
 * entry added or moved in one must be added or moved in the other.
 */
#include "app/Shell/MainMenu.hpp"

#include <QAction>
#include <QPointer>
#include <QWidget>

#include "core/Brand.hpp"

namespace orvanta {

namespace {

constexpr const char* installedProperty = "orvantaMainMenu";

}  // namespace

MainMenu::MainMenu(std::function<void()> preferences, std::function<void()> quit)
    : preferences_(std::move(preferences)), quit_(std::move(quit)) {}

std::vector<MainMenu::Entry> MainMenu::entries() {
    return {
        {"Réglages…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"Fermer", QKeySequence(Qt::CTRL | Qt::Key_W)},
        {"Réduire", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"Quitter " + std::string(Brand::name), QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
}

void MainMenu::install(QWidget* window) const {
    // The mark lives on the window itself, so a second install, even from another MainMenu, adds
    // nothing. Doubled shortcuts would be ambiguous, and Qt would then trigger neither action.
    if (window == nullptr || window->property(installedProperty).toBool()) return;
    window->setProperty(installedProperty, true);
    // Becomes null when the window is destroyed, which the callbacks test before using it.
    QPointer<QWidget> target(window);
    const std::vector<std::function<void()>> effects = {
        preferences_,
        // Through the window's close: the shell turns it into a hide.
        [target] {
            if (target) target->close();
        },
        [target] {
            if (target) target->showMinimized();
        },
        quit_,
    };
    const auto list = entries();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The window is the parent, so the action is deleted with it.
        auto* action = new QAction(QString::fromStdString(list[i].title), window);
        action->setShortcut(list[i].keys);
        action->setShortcutContext(Qt::WindowShortcut);
        const auto effect = effects[i];
        QObject::connect(action, &QAction::triggered, window, [effect] {
            // A callback may be empty, and calling an empty std::function would throw.
            if (effect) effect();
        });
        window->addAction(action);
    }
}

}  // namespace orvanta
