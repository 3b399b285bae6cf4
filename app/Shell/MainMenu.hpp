#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QKeySequence>

class QAction;
class QWidget;

namespace orvanta {

// The application menu of a desktop with a menu bar has no place in a tray
// program; its keys still belong on the program's windows. Each window the
// menu is installed on takes: Ctrl+, (settings), Ctrl+W (close: the window
// hides), Ctrl+M (minimise) and Ctrl+Q (quit). "À propos" lives in the tray
// menu.
class MainMenu final {
public:
    struct Entry {
        std::string title;
        QKeySequence keys;
    };

    MainMenu(std::function<void()> preferences, std::function<void()> quit);

    // Gives `window` the entries as window actions (once per window).
    void install(QWidget* window) const;
    // Titles and keys, in menu order.
    static std::vector<Entry> entries();

private:
    std::function<void()> preferences_;
    std::function<void()> quit_;
};

}  // namespace orvanta
