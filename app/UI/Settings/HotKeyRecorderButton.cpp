#include <QAbstractButton>
#include <QEvent>

#include "app/UI/Settings/HotKeyRecorder.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"

namespace orvanta::ui {

namespace {

// Owns a button's recorder, redraws the button when the recorder changes, and
// stops it when the button leaves the screen (the window closes, another tab
// is chosen, the row is hidden), so no hidden recorder swallows the keys.
class RecorderHolder final : public QObject {
public:
    RecorderHolder(QAbstractButton* button, Binding<HotKeySpec> spec, KeyPressMonitor& keys)
        : QObject(button), button_(button), recorder_(std::move(spec), keys) {
        changed_ = recorder_.changed.connect([this] { draw(); });
        button->installEventFilter(this);
    }

    HotKeyRecorder& recorder() noexcept { return recorder_; }

    void draw() {
        button_->setText(QString::fromStdString(recorder_.title()));
        button_->updateGeometry();
        button_->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) recorder_.stop();
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton* button_;
    HotKeyRecorder recorder_;
    platform::Connection changed_;
};

}  // namespace

QWidget* hotKeyRecorderButton(SettingsPage* page, KeyPressMonitor& keys, HotKeySpec SettingsData::*field,
                              const std::string& name) {
    QAbstractButton* button = formButton("", name);
    button->setMinimumWidth(130);
    auto* holder = new RecorderHolder(button, bindSetting(page->store(), field), keys);
    QObject::connect(button, &QAbstractButton::clicked, holder, [holder] { holder->recorder().toggle(); });
    page->onRefresh([holder] { holder->draw(); });
    return button;
}

}  // namespace orvanta::ui
