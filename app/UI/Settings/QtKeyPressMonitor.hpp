#pragma once

#include <map>
#include <optional>

#include <QObject>

#include "app/UI/Settings/HotKeyRecorder.hpp"

class QKeyEvent;

namespace orvanta::ui {

// The application's key presses as the recorder reads them: while a handler
// is installed, every key press of the application goes to it and to nothing
// else (shortcuts of the windows included); releases pass.
class QtKeyPressMonitor final : public QObject, public KeyPressMonitor {
public:
    QtKeyPressMonitor() = default;
    ~QtKeyPressMonitor() override;

    std::optional<int> install(Handler handler) override;
    void remove(int token) override;

    // A Qt key event in the stored form: on X11 the key's X11 key code decides
    // (whatever the layout), elsewhere Qt's key on a US layout.
    static KeyPress translate(const QKeyEvent& event);
    static KeyPress translate(const QKeyEvent& event, bool x11);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<int, Handler> handlers_;
    int next_ = 0;
    bool filtering_ = false;
};

}  // namespace orvanta::ui
