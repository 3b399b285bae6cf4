/*
 * Keeps the strip above the pages in step with the model and the view state. build() runs once and
 * makes the lasting frame and the text field; refresh() then empties and refills the tabs, the end
 * of the question box and the button cluster. Clicks redraw nothing themselves: they write to the
 * model or the state, or call an action, and the view's observers ask for the next refresh. Typed
 * text goes into state.question and is written back to the field only when the two differ. Return
 * and the send button both end in submitQuestion().
 */
#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/UI/Dashboard/DashboardToolbar.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/KeyCap.hpp"
#include "app/UI/Theme.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// Empties a layout for good. Taking an item out leaves its widget alive under its parent, so the
// widget is deleted by hand. A nested layout is emptied first, since deleting a layout does not
// delete the widgets it arranged. Stretches and spacers have neither and go with their item.
void clearToolbarLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Rebuilds run from the event loop, never under a child's own handler.
        if (QWidget* widget = item->widget()) {
            delete widget;
        } else if (QLayout* inner = item->layout()) {
            clearToolbarLayout(inner);
        }
        // For a nested layout the item is the layout itself, so this frees it and has to come
        // after the recursion.
        delete item;
    }
}

}  // namespace

DashboardToolbar::DashboardToolbar(DashboardScope& scope) : DashboardPart(scope) {
    build();
    // Command-K asks for the focus through the state; give it to the box.
    connections_.push_back(state.askFocused.changed.connect([this](const bool& focused) {
        // Only a change to true moves the focus; false does not take it away. The hasFocus() test
        // stops a focus gained by a click, which also sets askFocused, from being requested a
        // second time.
        if (focused && askEdit_ != nullptr && !askEdit_->hasFocus()) askEdit_->setFocus(Qt::ShortcutFocusReason);
    }));
}

DashboardToolbar::~DashboardToolbar() = default;

// Makes the widgets that survive refreshes. toolbar_ starts without a parent and gets one when the
// view adds it to its page. The three inner rows stay empty until the first refresh(). A second
// call would overwrite the pointers and leave the first set behind.
void DashboardToolbar::build() {
    toolbar_ = new QWidget;
    toolbar_->setObjectName("toolbar");
    toolbar_->setFixedHeight(52);
    auto* bar = w::row(6);
    // No room kept for window buttons at the left: the window manager draws
    // the title bar above the content, not over it.
    bar->setContentsMargins(12, 0, 12, 0);
    toolbar_->setLayout(bar);
    tabStrip_ = w::row(2);
    // The strip keeps its ideal size: the other items give way, never a tab's label.
    auto* strip = w::panel(tabStrip_, w::plainSurface(&Theme::paper2, 10), 3, 3);
    strip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bar->addWidget(strip, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the tabs stay at the left and the question box and the
    // cluster at the right.
    bar->addStretch(1);
    bar->addSpacing(6);

    // The question box: its editor lives as long as the window, so typing keeps the focus.
    auto* ask = w::row(5);
    ask->addWidget(w::icon("sparkle", 11, FontWeight::medium, Theme::brand));
    askEdit_ = new QLineEdit;
    askEdit_->setObjectName("askField");
    askEdit_->setPlaceholderText("Demandez");
    askEdit_->setFrame(false);
    // Reached by a click or Ctrl+K; a window that opens leaves it alone.
    askEdit_->setFocusPolicy(Qt::ClickFocus);
    askEdit_->setFont(ui::systemFont(12));
    // Never narrower than its placeholder (the field's own margin is 2 on
    // each side): the fonts of the system decide, not a fixed width.
    askEdit_->setMinimumWidth(static_cast<int>(
        std::ceil(QFontMetricsF(askEdit_->font()).horizontalAdvance(askEdit_->placeholderText()) + 2 * 2)));
    askEdit_->setAttribute(Qt::WA_TranslucentBackground);
    {
        // With a transparent base the field paints no background of its own, and the fill of the
        // panel around it shows through.
        QPalette palette = askEdit_->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        askEdit_->setPalette(palette);
    }
    ask->addWidget(askEdit_, 1);
    askTrailing_ = w::row(0);
    ask->addLayout(askTrailing_);
    askBox_ = w::panel(ask, w::plainSurface(&Theme::paper2, 8), 8, 0);
    askBox_->setFixedHeight(28);
    askBox_->setMinimumWidth(80);
    bar->addWidget(askBox_);
    cluster_ = w::row(5);
    bar->addLayout(cluster_);

    // textEdited fires for the user's typing only, not for setText() or clear(), so
    // refreshAskTrailing() can write to the field without feeding the state again.
    QObject::connect(askEdit_, &QLineEdit::textEdited, askEdit_,
                     [this](const QString& text) { state.question = text.toStdString(); });
    QObject::connect(askEdit_, &QLineEdit::returnPressed, askEdit_, [this] { submitQuestion(); });
}

// Works from state.question rather than from the field, so it gives the same result whichever
// control calls it. When trimmedQuestion() yields nothing it returns at once and leaves the text
// and the tab as they are.
void DashboardToolbar::submitQuestion() {
    const auto question = dashboard::trimmedQuestion(state.question.get());
    if (!question) return;
    const HomeTab tab = model.tab.get();
    // Write, Mails and Train give way to Today before the question goes out; Today and Calls stay
    // open.
    if (tab == HomeTab::write || tab == HomeTab::mails || tab == HomeTab::train) model.tab = HomeTab::today;
    actions.window.askAnything(*question);
    // Both copies are emptied here, because clear() does not emit textEdited and would leave the
    // state with the old question.
    state.question = std::string();
    askEdit_->clear();
}

// Builds one tab from the current model, so the selected look and the badge are right only until
// the next change; refresh() makes new buttons instead of updating these.
QWidget* DashboardToolbar::tabButton(HomeTab tab) {
    const bool selected = model.tab.get() == tab;
    const dashboard::TabLook look = dashboard::tabLook(tab);
    auto* label = w::row(5);
    label->addWidget(w::icon(std::string(look.symbol), 11, FontWeight::semibold, selected ? Theme::brand : Theme::muted));
    label->addWidget(w::text(std::string(look.label), 12, FontWeight::semibold, selected ? Theme::ink : Theme::muted));
    // The badge exists only when tabBadge() returns a value; otherwise no empty capsule takes up
    // room.
    if (const auto badge = dashboard::tabBadge(tab, model)) {
        auto* count = w::capsule(std::to_string(*badge), 9.5, FontWeight::bold, Theme::onBrand, Theme::brand, 1, 4, 1);
        count->setObjectName("tabBadge");
        label->addWidget(count);
    }
    auto surface = selected ? w::plainSurface(&Theme::card, 7) : w::plainSurface(nullptr, 7, nullptr);
    if (selected) surface.shadow = ui::Shadow{0.06, 2, 0, 1};
    // The tab is captured by value, since the parameter is gone by the time of a click. Setting
    // model.tab is enough: the rebuild that follows moves the selection.
    auto* button = w::pressable(label, surface, 10, 0, [this, tab] { model.tab = tab; });
    button->setObjectName(QStringLiteral("tab-%1").arg(QString::fromUtf8(toRaw(tab).data())));
    button->setFixedHeight(30);
    button->setCheckable(true);
    button->setChecked(selected);
    const QString title = QString::fromUtf8(look.title.data(), static_cast<qsizetype>(look.title.size()));
    button->setToolTip(title);
    button->setAccessibleName(title);
    return button;
}

// Returns a button with an empty action: the caller connects its own click handler. The casts to
// QAbstractButton in refresh() rely on w::pressable() making such a button, so a plain widget
// returned here would break them.
QWidget* DashboardToolbar::squareButton(const std::string& symbol, double size, bool brandLook,
                                        const std::string& tooltip) {
    auto* label = w::row(0);
    label->addWidget(w::icon(symbol, size, FontWeight::medium, brandLook ? Theme::brand : Theme::muted), 0,
                     Qt::AlignCenter);
    const auto surface = brandLook ? w::plainSurface(&Theme::brandSoft, 8, &Theme::brand, 1, 0.35)
                                   : w::plainSurface(&Theme::paper2, 8);
    auto* button = w::pressable(label, surface, 0, 0, {});
    button->setFixedSize(28, 28);
    button->setToolTip(QString::fromStdString(tooltip));
    return button;
}

QWidget* DashboardToolbar::statusIndicator() {
    auto* holder = new QWidget;
    holder->setObjectName("statusIndicator");
    // The fixed width matches the spinner's 12, so the cluster does not shift when the 8-wide dot
    // takes its place.
    holder->setFixedWidth(12);
    auto* layout = w::row(0);
    holder->setLayout(layout);
    const auto kind = dashboard::statusDot(model);
    if (kind == dashboard::StatusDot::spinner) {
        auto* spinner = new QProgressBar;
        spinner->setObjectName("statusSpinner");
        // A range of 0 to 0 puts a Qt progress bar in its busy state, with no percentage to show.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(12, 4);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        // Brand and danger have their own colours; a kind other than these and the spinner falls
        // back to the ok colour.
        const ui::ThemeColor* color = kind == dashboard::StatusDot::brand    ? &Theme::brand
                                      : kind == dashboard::StatusDot::danger ? &Theme::danger
                                                                              : &Theme::ok;
        auto* dot = w::dot(8, color);
        dot->setObjectName("statusDot");
        layout->addWidget(dot, 0, Qt::AlignCenter);
    }
    holder->setToolTip(QString::fromStdString(dashboard::statusTooltip(model)));
    return holder;
}

// Rebuilds everything but the frame and the text field. It deletes the old buttons straight away,
// so it must not run inside a click handler of one of them.
void DashboardToolbar::refresh() {
    clearToolbarLayout(tabStrip_);
    for (HomeTab tab : allCases<HomeTab>()) tabStrip_->addWidget(tabButton(tab));

    // Comes before the measuring below, because the key cap or the send button counts in the box's
    // minimum width.
    refreshAskTrailing();
    // 120 wide (180 with the focus), or more when the placeholder and the
    // key cap need it, so the placeholder is never cut short.
    const int needed = askBox_->layout()->minimumSize().width();
    // Worked widths: with needed at 100 the box ranges from 100 to 120, or to 180 with the focus.
    // With needed at 130 it is held at exactly 130 without the focus. With needed at 190 both
    // limits are 190, focus or not.
    askBox_->setMinimumWidth(std::max(80, needed));
    askBox_->setMaximumWidth(std::max(state.askFocused.get() ? 180 : 120, needed));

    clearToolbarLayout(cluster_);
    auto* recall = squareButton("clock.arrow.circlepath", 12, false,
                                "Rafficher la dernière notification à l'écran (" +
                                    ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyRecallLastNotification) +
                                    ") — invisible en capture/partage d'écran");
    recall->setObjectName("recallButton");
    // The button is also the context object, so the connection ends when the next refresh deletes
    // it.
    QObject::connect(static_cast<QAbstractButton*>(recall), &QAbstractButton::clicked, recall,
                     [this] { actions.window.recallLastNotification(); });
    cluster_->addWidget(recall);

    const std::string& name = model.userName.get();
    // A known name changes both the look and the tooltip: the brand colours and the name replace
    // the muted icon and the invitation to fill in the profile.
    auto* profile = squareButton("person.crop.circle", 13, !name.empty(),
                                 name.empty() ? "Mon profil (prénom, rôle et bio)" : "Profil : " + name);
    profile->setObjectName("profileButton");
    profile->setAccessibleName("Mon Profil");
    QObject::connect(static_cast<QAbstractButton*>(profile), &QAbstractButton::clicked, profile, [this] {
        // The three fields are filled before showProfile changes, so they already hold the model's
        // values when its observers run.
        state.profileName = model.userName.get();
        state.profileRole = model.userRole.get();
        state.profileBio = model.userBio.get();
        state.showProfile = true;
    });
    cluster_->addWidget(profile);

    auto* help = static_cast<QAbstractButton*>(squareButton("questionmark.circle", 13, false, "Aide & Raccourcis"));
    help->setObjectName("helpButton");
    help->setAccessibleName("Aide");
    // The menu is a child of the button, so the rebuild that deletes the button takes the menu
    // with it.
    auto* menu = new QMenu(help);
    menu->setObjectName("helpMenu");
    menu->addAction(QStringLiteral("Ce que Orva sait faire"), [this] { state.showFeatures = true; });
    menu->addAction(QStringLiteral("Simulateur d'entraînement…"), [this] { model.tab = HomeTab::train; });
    menu->addAction(QStringLiteral("Raccourcis clavier"), [this] { state.showShortcuts = true; });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Contacter le support"), [this] {
        // openUrl may be unset in the environment; the entry then does nothing.
        if (env.openUrl) env.openUrl("mailto:" + std::string(DashboardView::supportAddress));
    });
    // popup() returns at once, unlike exec(), so no nested event loop runs inside the click
    // handler. The point is the button's lower left corner, in screen coordinates.
    QObject::connect(help, &QAbstractButton::clicked, help,
                     [help, menu] { menu->popup(help->mapToGlobal(QPoint(0, help->height()))); });
    cluster_->addWidget(help);

    auto* settings = squareButton("gearshape", 12.5, false, "Réglages");
    settings->setObjectName("settingsButton");
    settings->setAccessibleName("Réglages");
    QObject::connect(static_cast<QAbstractButton*>(settings), &QAbstractButton::clicked, settings,
                     [this] { actions.window.openSettings(); });
    cluster_->addWidget(settings);
    cluster_->addWidget(statusIndicator());
}

// Chooses what stands at the end of the question box. Empty and without the focus, it shows the
// shortcut's key cap; with a question that can be sent, the send button; otherwise nothing, as
// when the text does not pass trimmedQuestion().
void DashboardToolbar::refreshAskTrailing() {
    clearToolbarLayout(askTrailing_);
    const std::string& question = state.question.get();
    // setText() moves the cursor to the end, so it is skipped when the texts agree. While the user
    // types they already do, and the cursor stays where it was.
    if (askEdit_->text().toStdString() != question) askEdit_->setText(QString::fromStdString(question));
    if (question.empty() && !state.askFocused.get()) {
        auto* cap = ui::KeyCap{dashboard::askShortcut()}.make();
        cap->setObjectName("askKeyCap");
        askTrailing_->addWidget(cap);
    } else if (dashboard::trimmedQuestion(question)) {
        auto* label = w::row(0);
        label->addWidget(w::icon("arrow.up.circle.fill", 15, FontWeight::regular, Theme::brand));
        auto* button = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0, [this] { submitQuestion(); });
        button->setObjectName("askSend");
        button->setAccessibleName("Envoyer la question");
        askTrailing_->addWidget(button);
    }
}

}  // namespace orvanta
