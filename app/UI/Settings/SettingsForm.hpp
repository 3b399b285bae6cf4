#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/UI/Settings/SettingsBinding.hpp"
#include "platform/Concurrency/Signal.hpp"

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QVBoxLayout;

namespace orvanta::ui {

class FormSection;

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// One settings page drawn as a grouped form: sections with a header, rounded
// cards of rows and a footer, in a scrolling column. Controls bound to the
// settings store or to the page's state register how they are drawn; the page
// redraws them all after every change of the store or of its state.
class SettingsPage : public QWidget {
public:
    explicit SettingsPage(SettingsStore& store, QWidget* parent = nullptr);
    ~SettingsPage() override;

    SettingsStore& store() const noexcept { return store_; }

    FormSection* section(const std::string& header, const std::string& footer = {});
    // A row outside any section, after the last one.
    void addLoose(QWidget* widget);

    // Runs at every redraw.
    void onRefresh(std::function<void()> draw);
    // Redraws once the current event is done (changes arrive in bursts).
    void scheduleRefresh();
    // Redraws now.
    void refresh();
    // Redraws whenever `signal` fires.
    void follow(platform::Signal<>& signal);

protected:
    QVBoxLayout* column() const noexcept { return column_; }

private:
    SettingsStore& store_;
    QVBoxLayout* column_ = nullptr;
    std::vector<FormSection*> sections_;
    std::vector<std::function<void()>> draws_;
    std::vector<platform::Connection> connections_;
    bool pending_ = false;
    bool refreshing_ = false;
};

// A section of a form. Rows are separated by hairlines; a hidden row takes no
// room and no line.
class FormSection : public QWidget {
public:
    FormSection(const std::string& header, const std::string& footer, QWidget* parent);

    // A new row laid out left to right; add widgets to its layout.
    QWidget* addRow();
    QWidget* addRow(QWidget* content);
    static QHBoxLayout* rowLayout(QWidget* row);
    void setFooter(const std::string& text);
    QLabel* footer() const noexcept { return footer_; }
    // Puts the hairlines between the rows that are visible now.
    void updateLines();

private:
    QWidget* card_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* footer_ = nullptr;
    std::vector<QWidget*> rowWidgets_;
};

// Looks shared by the settings pages.
QLabel* rowLabel(const std::string& text, QWidget* parent = nullptr);
// Caption-size secondary text that wraps.
QLabel* captionText(const std::string& text, QWidget* parent = nullptr);
// Callout-size text.
QLabel* calloutText(const std::string& text, QWidget* parent = nullptr);
// A plain push button of the kit; `name` (the title by default) finds it.
QAbstractButton* formButton(const std::string& title, const std::string& name = {}, bool prominent = false);
// A button drawn as coloured text: links (brand) and destructive actions (danger).
QAbstractButton* textButton(const std::string& title, bool destructive, const std::string& name = {});
// A confirmation dialog over `parent` with the platform's cancel button and one
// destructive button; `confirmed` runs for that button, `closed` whichever way
// the dialog closes (after `confirmed`). Returns at once.
void askConfirmation(QWidget* parent, const std::string& title, const std::string& message,
                     const std::string& button, std::function<void()> confirmed, std::function<void()> closed);
// Shows `text` on a label; hides the label when it is empty.
void showLine(QLabel* label, const std::string& text);

// Bound controls. Each returns its row (to hide or disable it) and takes its
// object name from the title.
QWidget* toggleRow(SettingsPage* page, FormSection* section, const std::string& title, Binding<bool> binding);
// A menu of labels whose selection is an index into them (-1: none shown).
QWidget* pickerRow(SettingsPage* page, FormSection* section, const std::string& title,
                   std::vector<std::string> labels, Binding<int> index);
// The same choice as a segmented strip of chips.
QWidget* segmentedRow(SettingsPage* page, FormSection* section, const std::string& title,
                      std::vector<std::string> labels, Binding<int> index);
QWidget* textFieldRow(SettingsPage* page, FormSection* section, const std::string& title, Binding<std::string> text,
                      const std::string& placeholder = {}, int width = 0);
// A secure field bound to page state; its placeholder is redrawn.
QLineEdit* secureField(SettingsPage* page, const std::string& name, std::string* text,
                       std::function<std::string()> placeholder);
QPlainTextEdit* textEditor(SettingsPage* page, const std::string& name, Binding<std::string> text, int minHeight,
                           int maxHeight, bool monospaced = false);
QWidget* sliderRow(SettingsPage* page, FormSection* section, const std::string& title, Binding<double> value,
                   double minimum, double maximum);

// The context-folder row: the folder (or "Aucun dossier choisi") on one line
// shortened in the middle, "Choisir…" and, while a folder is set, "Retirer".
QWidget* addContextFolderRow(SettingsPage* page, FormSection* section, std::function<void()> choose,
                             std::function<void()> remove);

// A picker's index binding over typed choices.
template <class T>
Binding<int> choiceIndex(const std::vector<PickerChoice<T>>& choices, Binding<T> value) {
    return {[choices, value] {
                const T current = value.get();
                for (std::size_t i = 0; i < choices.size(); ++i)
                    if (choices[i].value == current) return static_cast<int>(i);
                return -1;
            },
            [choices, value](const int& i) {
                if (i >= 0 && static_cast<std::size_t>(i) < choices.size()) value.set(choices[i].value);
            }};
}

template <class T>
std::vector<std::string> choiceLabels(const std::vector<PickerChoice<T>>& choices) {
    std::vector<std::string> labels;
    for (const auto& c : choices) labels.push_back(c.label);
    return labels;
}

// Keeps a value alive exactly as long as `owner`.
class KeepAlive final : public QObject {
public:
    KeepAlive(std::shared_ptr<void> value, QObject* owner) : QObject(owner), value_(std::move(value)) {}

private:
    std::shared_ptr<void> value_;
};

template <class T>
T& keepWith(QObject* owner, std::unique_ptr<T> value) {
    T& ref = *value;
    new KeepAlive(std::shared_ptr<T>(std::move(value)), owner);
    return ref;
}

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A page's own state as a binding (fields typed by the user).
inline Binding<std::string> stateBinding(std::string* text) {
    return {[text] { return *text; }, [text](const std::string& v) { *text = v; }};
}

}  // namespace orvanta::ui
