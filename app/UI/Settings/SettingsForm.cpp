/*
 * Builds the settings pages out of cards of rows and keeps the controls in step with the values
 * behind them. A row builder makes the control, sends the user's changes to a binding's setter and
 * registers a draw closure with the page. The draw reads the getter and updates the control, with
 * its signals blocked where the change would otherwise be written back. A store change schedules
 * one refresh for a later turn of the event loop, which runs the draws and then the separators of
 * each section. All of this belongs to the main thread, and a page must outlive its controls.
 */
#include "app/UI/Settings/SettingsForm.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Settings/CallsTab.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/GlassButton.hpp"
#include "app/UI/Surface.hpp"
#include "app/UI/Text.hpp"

namespace orvanta::ui {

namespace {

constexpr double kBodySize = 13;
constexpr double kCaptionSize = 11;
constexpr double kCalloutSize = 12;
// QSlider counts in integers, so a slider's range is cut into this many steps: from 0 to 2, one
// step is 0.002.
constexpr int kSliderSteps = 1000;
constexpr int kLabelColumn = 120;

// An on/off switch: a pill that fills with the accent when on.
class ToggleSwitch final : public QAbstractButton {
public:
    explicit ToggleSwitch(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(34, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        SurfaceStyle style;
        style.fill = isChecked() ? &Theme::brand : &Theme::paper2;
        style.outline = isChecked() ? &Theme::brand : &Theme::line;
        style.cornerRadius = track.height() / 2;
        paintSurface(painter, track, style);
        // The 34 by 20 widget leaves a track of 33 by 19, so the knob is 15 wide with 2 free on
        // each side. Its left edge is at 2.5 when off and at 33.5 - 2 - 15 = 16.5 when on.
        const double knob = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        SurfaceStyle dot;
        dot.fill = &Theme::card;
        dot.outline = isChecked() ? nullptr : &Theme::line;
        dot.cornerRadius = knob / 2;
        paintSurface(painter, QRectF(x, track.top() + 2, knob, knob), dot);
    }
};

// A button drawn as its text alone, in one palette colour.
class TextButton final : public QAbstractButton {
public:
    TextButton(const QString& title, const ThemeColor& color) : color_(color) {
        setText(title);
        setFont(systemFont(kBodySize));
        setCursor(Qt::PointingHandCursor);
        // Maximum caps the width at the size hint, so spare room in a row does not widen the
        // clickable area beyond the text.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 4, std::max(24, metrics.height() + 6)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(!isEnabled() ? 0.45 : isDown() ? 0.7 : 1.0);
        painter.setPen(color_.color());
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    // A reference, not a copy: the colour passed in must outlive the button, as the palette's
    // entries do. Its value is asked for at each paint.
    const ThemeColor& color_;
};

// One line of text shortened in the middle when it does not fit.
class ElidedLabel final : public QWidget {
public:
    ElidedLabel() {
        setFont(systemFont(kBodySize));
        // Ignored keeps a long text from widening the row through its size hint. The label takes
        // the width the layout gives it, down to the 80 pixels below, and paintEvent elides to
        // fit.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(80);
    }
    void set(const QString& text, const ThemeColor& color) {
        text_ = text;
        color_ = &color;
        // Gives the whole text back to the user when the painted one is shortened.
        setToolTip(text);
        update();
    }
    QString text() const { return text_; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_), metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(color_->color());
        const QFontMetrics metrics(font());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(text_, Qt::ElideMiddle, width()));
    }

private:
    QString text_;
    const ThemeColor* color_ = &Theme::muted;
};

// A row of a section: draws a hairline above itself when asked to.
class FormRow final : public QWidget {
public:
    explicit FormRow(QWidget* parent) : QWidget(parent) {}
    void setLine(bool on) {
        if (on == line_) return;
        line_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!line_) return;
        QPainter painter(this);
        // Starts at the left margin of the row's content, 12 pixels in, and runs to the right edge
        // of the card.
        painter.fillRect(QRectF(12, 0, width() - 12, 1), Theme::line.color());
    }

private:
    bool line_ = false;
};

// The rounded card holding a section's rows.
class SectionCard final : public QWidget {
public:
    explicit SectionCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SurfaceStyle style;
        style.fill = &Theme::card;
        style.outline = &Theme::line;
        style.cornerRadius = 10;
        paintSurface(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style);
    }
};

// Changes a widget without its signals, so that a draw is not taken for an edit by the user and
// written to the binding. The earlier blocking state is put back, not simply cleared, so a widget
// that was already silenced stays so.
template <class W>
void quietly(W* widget, const std::function<void()>& change) {
    const bool blocked = widget->blockSignals(true);
    change();
    widget->blockSignals(blocked);
}

// Lays out a title and its control in one of two ways. With stretch the spare width goes between
// them and the control sits at the trailing edge at its own size; without it the control takes the
// rest of the row. An empty title leaves no label at all.
QWidget* labelledRow(FormSection* section, const std::string& title, QWidget* control, bool stretch = true) {
    QWidget* row = section->addRow();
    auto* layout = FormSection::rowLayout(row);
    if (!title.empty()) {
        QLabel* label = rowLabel(title, row);
        // Controls that take the rest of the row start on one line.
        if (!stretch) label->setMinimumWidth(kLabelColumn);
        layout->addWidget(label);
    }
    if (stretch) layout->addStretch(1);
    layout->addWidget(control, stretch ? 0 : 1);
    return row;
}

}  // namespace

SettingsPage::SettingsPage(SettingsStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    Theme::bindBackground(content, Theme::paper);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 16, 24, 20);
    column_->setSpacing(18);
    // This stretch stays the last item of the column and pushes the sections to the top. New
    // widgets are therefore inserted at count() - 1, just before it, which keeps them in the order
    // of the calls.
    column_->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // The store announces a record before it takes effect: draw afterwards.
    connections_.push_back(store_.dataPublisher.connect([this](const SettingsData&) { scheduleRefresh(); }));
}

// Ends the subscriptions first, so no signal asks for a refresh while the rest of the page is
// being taken down.
SettingsPage::~SettingsPage() { connections_.clear(); }

FormSection* SettingsPage::section(const std::string& header, const std::string& footer) {
    auto* s = new FormSection(header, footer, this);
    column_->insertWidget(column_->count() - 1, s);
    sections_.push_back(s);
    return s;
}

void SettingsPage::addLoose(QWidget* widget) { column_->insertWidget(column_->count() - 1, widget); }

void SettingsPage::onRefresh(std::function<void()> draw) {
    // Drawn once at registration, so the control shows its value without waiting for a refresh.
    // There is no way to unregister: whatever the closure captures must live as long as the page.
    draw();
    draws_.push_back(std::move(draw));
}

void SettingsPage::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    // Several changes in the same turn of the event loop end in one pass. The page is the timer's
    // context, so a page destroyed before then is not called.
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so a change made by a draw can schedule another pass instead of
        // being lost.
        pending_ = false;
        refresh();
    });
}

void SettingsPage::refresh() {
    if (refreshing_) return;  // a draw that changes state asks again; one pass is enough
    refreshing_ = true;
    // A draw must not call onRefresh: adding to the vector while it is walked could move its
    // elements.
    for (const auto& draw : draws_) draw();
    // Comes after the draws because they may show or hide rows, and the separators depend on which
    // rows are left.
    for (FormSection* s : sections_) s->updateLines();
    refreshing_ = false;
}

void SettingsPage::follow(platform::Signal<>& signal) {
    // The connection is kept with the store's, so the page follows the signal until it is
    // destroyed.
    connections_.push_back(signal.connect([this] { scheduleRefresh(); }));
}

FormSection::FormSection(const std::string& header, const std::string& footer, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.empty()) {
        auto* title = makeText(header, {.size = kCalloutSize, .weight = FontWeight::semibold, .color = &Theme::muted},
                               this);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    card_ = new SectionCard(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(0, 2, 0, 2);
    rows_->setSpacing(0);
    layout->addWidget(card_);
    // Made even when the text is empty, and then hidden, so that setFooter can bring it in later.
    footer_ = makeText(footer, {.size = kCaptionSize, .color = &Theme::muted, .wraps = true}, this);
    footer_->setContentsMargins(4, 0, 4, 0);
    footer_->setVisible(!footer.empty());
    layout->addWidget(footer_);
}

QWidget* FormSection::addRow() {
    // Each row is a FormRow with a QHBoxLayout. The unchecked casts in updateLines and rowLayout
    // rely on this, so a row of another kind must not enter rowWidgets_.
    auto* row = new FormRow(card_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 7, 12, 7);
    layout->setSpacing(8);
    rows_->addWidget(row);
    rowWidgets_.push_back(row);
    return row;
}

QWidget* FormSection::addRow(QWidget* content) {
    // True for a plain QWidget, and also for a subclass without Q_OBJECT, which reports its base's
    // meta-object. Such a widget is given the whole width like a field.
    QWidget* row = addRow();
    // Fields and text take the width; buttons keep theirs, on the leading edge.
    const bool container = content->metaObject() == &QWidget::staticMetaObject;
    if (container || content->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag ||
        qobject_cast<QLabel*>(content) != nullptr) {
        rowLayout(row)->addWidget(content, 1);
    } else {
        rowLayout(row)->addWidget(content);
        rowLayout(row)->addStretch(1);
    }
    return row;
}

// Valid only for rows made by addRow, since the layout's type is not checked.
QHBoxLayout* FormSection::rowLayout(QWidget* row) { return static_cast<QHBoxLayout*>(row->layout()); }

void FormSection::setFooter(const std::string& text) { showLine(footer_, text); }

void FormSection::updateLines() {
    bool first = true;
    for (QWidget* row : rowWidgets_) {
        // isHidden tells whether the row itself was hidden. isVisible would be false for every row
        // while the page is not on screen, and the whole card would disappear.
        if (row->isHidden()) continue;
        // The first row shown has no line above it: with the first of three rows hidden, the
        // second has none and the third has one.
        static_cast<FormRow*>(row)->setLine(!first);
        first = false;
    }
    // When no row was shown, first is still true and the empty card is hidden; the header and
    // footer are left as they are.
    card_->setVisible(!first);
}

QLabel* rowLabel(const std::string& text, QWidget* parent) {
    auto* label = makeText(text, {.size = kBodySize}, parent);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

QLabel* captionText(const std::string& text, QWidget* parent) {
    return makeText(text, {.size = kCaptionSize, .color = &Theme::muted, .wraps = true}, parent);
}

QLabel* calloutText(const std::string& text, QWidget* parent) {
    return makeText(text, {.size = kCalloutSize, .wraps = true}, parent);
}

QAbstractButton* formButton(const std::string& title, const std::string& name, bool prominent) {
    QAbstractButton* button = GlassButton{.prominent = prominent}.make(title);
    // The object name falls back to the title, so a button whose title may change or repeat needs
    // a name of its own to be found by.
    button->setObjectName(q(name.empty() ? title : name));
    return button;
}

QAbstractButton* textButton(const std::string& title, bool destructive, const std::string& name) {
    auto* button = new TextButton(q(title), destructive ? Theme::danger : Theme::brand);
    button->setObjectName(q(name.empty() ? title : name));
    return button;
}

void askConfirmation(QWidget* parent, const std::string& title, const std::string& message,
                     const std::string& button, std::function<void()> confirmed, std::function<void()> closed) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setText(q(title));
    if (!message.empty()) box->setInformativeText(q(message));
    QPushButton* act = box->addButton(q(button), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    box->setDefaultButton(static_cast<QPushButton*>(nullptr));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The clicked button is compared with the one added above, so leaving by "Annuler" or by
    // closing the box does not confirm.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [act, confirmed](QAbstractButton* clicked) {
        if (clicked == act && confirmed) confirmed();
    });
    // Runs however the box is left, confirmed or not, which suits clean-up that both outcomes
    // need.
    QObject::connect(box, &QDialog::finished, box, [closed](int) {
        if (closed) closed();
    });
    // open() returns at once, so code after a call to askConfirmation runs before the user has
    // answered; what depends on the answer belongs in the callbacks. The box deletes itself when
    // closed.
    box->open();
}

void showLine(QLabel* label, const std::string& text) {
    label->setText(q(text));
    // An empty line is hidden rather than left blank, so it takes no height in the layout.
    label->setVisible(!text.empty());
}

QWidget* addContextFolderRow(SettingsPage* page, FormSection* section, std::function<void()> choose,
                             std::function<void()> remove) {
    QWidget* row = section->addRow();
    auto* layout = FormSection::rowLayout(row);
    auto* path = new ElidedLabel();
    path->setObjectName(QStringLiteral("contextFolder"));
    layout->addWidget(path, 1);
    QAbstractButton* pick = formButton("Choisir…");
    QAbstractButton* drop = formButton("Retirer", "removeFolder");
    layout->addWidget(pick);
    layout->addWidget(drop);
    // Both callbacks are called untested and must be set. The row writes nothing itself: a new
    // folder shows once it is in the store and the page refreshes.
    QObject::connect(pick, &QAbstractButton::clicked, pick, [choose] { choose(); });
    QObject::connect(drop, &QAbstractButton::clicked, drop, [remove] { remove(); });
    SettingsStore& store = page->store();
    page->onRefresh([path, drop, &store] {
        const std::string& folder = store.data().contextFolder;
        path->set(q(folderLabel(folder)), folder.empty() ? Theme::muted : Theme::ink);
        // With no folder there is nothing to remove, so only the choosing button is left.
        drop->setVisible(!folder.empty());
    });
    return row;
}

QWidget* toggleRow(SettingsPage* page, FormSection* section, const std::string& title, Binding<bool> binding) {
    // Created without a parent, like the other controls here; adding it to the row's layout makes
    // the row its owner.
    auto* toggle = new ToggleSwitch();
    toggle->setObjectName(q(title));
    toggle->setAccessibleName(q(title));
    QWidget* row = section->addRow();
    auto* layout = FormSection::rowLayout(row);
    auto* label = rowLabel(title, row);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    // Redrawn after the write: a refused change (the last spoken language)
    // springs back.
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [page, binding](bool on) {
        binding.set(on);
        // A refused write changes nothing in the store, so no announcement would bring the redraw.
        // When the store does announce a change, the pending flag merges the two requests into one
        // pass.
        page->scheduleRefresh();
    });
    // setChecked emits toggled like a click does, so without quietly each change made by a draw
    // would be written back.
    page->onRefresh([toggle, binding] { quietly(toggle, [&] { toggle->setChecked(binding.get()); }); });
    return row;
}

QWidget* pickerRow(SettingsPage* page, FormSection* section, const std::string& title, std::vector<std::string> labels,
                   Binding<int> index) {
    auto* combo = new QComboBox();
    combo->setObjectName(q(title));
    combo->setFont(systemFont(kBodySize));
    for (const auto& label : labels) combo->addItem(q(label));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires for the user's choice only, not for setCurrentIndex, and also when the entry
    // already shown is picked again.
    QObject::connect(combo, &QComboBox::activated, combo, [page, index](int i) {
        index.set(i);
        page->scheduleRefresh();
    });
    // A getter that finds no matching entry can answer -1, which leaves the box with nothing
    // selected.
    page->onRefresh([combo, index] { quietly(combo, [&] { combo->setCurrentIndex(index.get()); }); });
    return labelledRow(section, title, combo);
}

QWidget* segmentedRow(SettingsPage* page, FormSection* section, const std::string& title,
                      std::vector<std::string> labels, Binding<int> index) {
    QWidget* strip = chips::makeStrip(labels, index.get(), [index](std::size_t i) { index.set(static_cast<int>(i)); },
                                      nullptr);
    strip->setObjectName(q(title));
    // The strip starts from the getter's value at construction; later changes from elsewhere reach
    // it through this draw.
    page->onRefresh([strip, index] { chips::setSelected(strip, index.get()); });
    return labelledRow(section, title, strip);
}

QWidget* textFieldRow(SettingsPage* page, FormSection* section, const std::string& title, Binding<std::string> text,
                      const std::string& placeholder, int width) {
    auto* edit = new QLineEdit();
    edit->setObjectName(q(title));
    edit->setFont(systemFont(kBodySize));
    edit->setPlaceholderText(q(placeholder));
    QWidget* box = fieldStyle(edit, 8);
    // A positive width fixes the box, 200 giving 218 pixels in all, and the row then sets it at
    // the trailing edge. With 0 or less the box takes the rest of the row.
    if (width > 0) box->setFixedWidth(width + 18);
    // textEdited reports typing only, unlike textChanged, so setText in a draw cannot write to the
    // binding.
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [text](const QString& value) { text.set(value.toStdString()); });
    page->onRefresh([edit, text] {
        const QString value = q(text.get());
        // Writing the same text again would send the cursor to the end, and each keystroke that
        // reaches the store brings a refresh. Only a text that differs, such as one the setter
        // altered, replaces what is shown.
        if (edit->text() != value) quietly(edit, [&] { edit->setText(value); });
    });
    return labelledRow(section, title, box, width > 0);
}

// The typed text goes into the caller's string, not into the settings. The field does not own that
// string, which must live as long as the page, because the draw reads it at each refresh. A caller
// that empties it sees the field emptied at the next pass. The field is returned without a row,
// for the caller to place.
QLineEdit* secureField(SettingsPage* page, const std::string& name, std::string* text,
                       std::function<std::string()> placeholder) {
    auto* edit = new QLineEdit();
    edit->setObjectName(q(name));
    edit->setFont(systemFont(kBodySize));
    edit->setEchoMode(QLineEdit::Password);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [page, text](const QString& value) {
        *text = value.toStdString();
        page->scheduleRefresh();  // buttons enabled by the text follow it
    });
    page->onRefresh([edit, text, placeholder] {
        const QString value = q(*text);
        if (edit->text() != value) quietly(edit, [&] { edit->setText(value); });
        // Asked again at each refresh, so the placeholder can change once the keychain has
        // answered.
        edit->setPlaceholderText(q(placeholder()));
    });
    return edit;
}

QPlainTextEdit* textEditor(SettingsPage* page, const std::string& name, Binding<std::string> text, int minHeight,
                           int maxHeight, bool monospaced) {
    auto* editor = new QPlainTextEdit();
    editor->setObjectName(q(name));
    editor->setFont(systemFont(kCalloutSize, FontWeight::regular,
                               monospaced ? FontDesign::monospaced : FontDesign::standard));
    editor->setMinimumHeight(minHeight);
    editor->setMaximumHeight(maxHeight);
    // QPlainTextEdit has no signal for typing alone: textChanged also follows setPlainText, so the
    // draw below has to silence it.
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor,
                     [editor, text] { text.set(editor->toPlainText().toStdString()); });
    page->onRefresh([editor, text] {
        const QString value = q(text.get());
        // setPlainText resets the cursor and the undo history, so it must not run when the text is
        // already the same, as it is after each keystroke.
        if (editor->toPlainText() != value) quietly(editor, [&] { editor->setPlainText(value); });
    });
    return editor;
}

QWidget* sliderRow(SettingsPage* page, FormSection* section, const std::string& title, Binding<double> value,
                   double minimum, double maximum) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(q(title));
    slider->setRange(0, kSliderSteps);
    slider->setMinimumWidth(260);
    // Maps a value to a slider step. From 0.5 to 2, the value 1.25 gives t = 0.75 / 1.5 = 0.5 and
    // step 500. The maximum must be above the minimum, or the division has no meaning. A stored
    // value outside the range is drawn at the nearest end.
    const auto toPosition = [minimum, maximum](double v) {
        const double t = (std::clamp(v, minimum, maximum) - minimum) / (maximum - minimum);
        return static_cast<int>(std::lround(t * kSliderSteps));
    };
    QObject::connect(slider, &QSlider::valueChanged, slider, [value, minimum, maximum](int position) {
        // The inverse of toPosition: step 500 from 0.5 to 2 gives 0.5 + 1.5 * 500 / 1000 = 1.25.
        // The product is a double, so the division keeps its fraction.
        value.set(minimum + (maximum - minimum) * position / kSliderSteps);
    });
    page->onRefresh([slider, value, toPosition] {
        const int position = toPosition(value.get());
        // Steps are compared, not values, and the signal is blocked: a stored value that falls
        // between two steps, or outside the range, is shown at a step but not rounded in the
        // store. Only a move of the slider writes.
        if (slider->value() != position) quietly(slider, [&] { slider->setValue(position); });
    });
    // Without stretch the slider fills the row, and the label's minimum width makes sliders in
    // successive rows start at the same place.
    return labelledRow(section, title, slider, false);
}

}  // namespace orvanta::ui
