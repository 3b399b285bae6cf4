/*
 * Draws the settings window as a tab strip whose pages follow the tabs that SettingsView lists.
 * The view holds the selection: a click goes from the tab widget to selectTab, whose signal comes
 * back to showSelection, while an expert change runs rebuild, which ends in showSelection too.
 * rebuilding_ mutes the click handler while code, not the user, moves the tabs. Hooks the caller
 * left unset get desktop defaults before the view and its pages are made.
 */
#include "app/UI/Settings/SettingsWindow.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/Platform/Display/Screens.hpp"
#include "app/UI/DisplayCoordinator.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/QRCode.hpp"
#include "app/UI/Settings/QtKeyPressMonitor.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Theme.hpp"
#include "core/Brand.hpp"

namespace orvanta::ui {

namespace {

// The desktop's icon of each tab's symbol, when its icon theme has one.
QIcon tabIcon(std::string_view symbol) {
    static const std::pair<std::string_view, const char*> names[] = {
        {"person.crop.circle", "avatar-default"},
        {"phone", "call-start"},
        {"mic.badge.plus", "audio-input-microphone"},
        {"calendar", "x-office-calendar"},
        {"link", "insert-link"},
        {"rectangle.on.rectangle", "video-display"},
        {"sparkles", "starred"},
        {"waveform", "audio-x-generic"},
        {"slider.horizontal.3", "preferences-system"},
    };
    // The keys must match the symbols in SettingsView::allTabs exactly; a symbol without a match
    // gets a null icon, and its tab shows the label alone.
    for (const auto& [key, name] : names)
        if (key == symbol) return QIcon::fromTheme(QString::fromLatin1(name));
    return {};
}

// The screen's maker and model when the desktop tells them, else its output name.
std::string screenName(const QScreen& screen) {
    const QString model = screen.model().trimmed();
    const QString maker = screen.manufacturer().trimmed();
    // Maker "Acme" and model "X27" give "Acme X27"; a model without a maker stands alone, and a
    // maker without a model is ignored in favour of the output name.
    if (!model.isEmpty()) return (maker.isEmpty() ? model : maker + QLatin1Char(' ') + model).toStdString();
    return screen.name().toStdString();
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsStore& store, AccountManager& account, SettingsActions actions,
                               std::optional<std::string> initialTab, SettingsEnvironment environment,
                               SettingsWindowParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    // A monitor passed in stays the caller's and must outlive the pages; otherwise ownKeys_ owns
    // one and parts_ merely points at it.
    if (!parts_.keys) {
        ownKeys_ = std::make_unique<QtKeyPressMonitor>();
        parts_.keys = ownKeys_.get();
    }
    if (!parts_.pairingImage)
        parts_.pairingImage = [](const std::string& text, int side) {
            return QRCode::image(text, side).value_or(QImage());
        };
    view_ = std::make_unique<SettingsView>(store, account, std::move(actions), std::move(initialTab),
                                           withDesktop(std::move(environment)));
    setWindowTitle(QString::fromStdString(title()));
    setFixedSize(width, height);
    setFont(systemFont(13));
    Theme::bindBackground(this, Theme::paper);
    Theme::bindText(this, Theme::ink);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setExpanding(false);
    tabs_->tabBar()->setDrawBase(false);
    tabs_->tabBar()->setUsesScrollButtons(true);
    tabs_->tabBar()->setElideMode(Qt::ElideNone);
    applyTabLook();
    // The style sheet holds the accent as a fixed colour name, so it has to be written again
    // whenever the appearance changes.
    connections_.push_back(Theme::appearanceChanged().connect([this](Appearance) { applyTabLook(); }));
    layout->addWidget(tabs_);
    QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Adding or removing tabs also fires currentChanged. Without this guard, the first page
        // inserted would overwrite the tab the view was asked to open; index is -1 once no tab is
        // left.
        if (rebuilding_ || index < 0) return;
        view_->selectTab(tabs_->widget(index)->objectName().toStdString());
    });
    connections_.push_back(view_->expertChanged.connect([this] { rebuild(); }));
    connections_.push_back(view_->tabChanged.connect([this] { showSelection(); }));
    rebuild();
}

SettingsWindow::~SettingsWindow() {
    // The callbacks use tabs_ and view_, so they are cut off first. The tabs are then deleted by
    // hand because QWidget's own destructor would delete them only after this class's members,
    // ownKeys_ included, are gone.
    connections_.clear();
    // Pages (and their recorders) go before the key monitor they use.
    delete tabs_;
    tabs_ = nullptr;
}

void SettingsWindow::applyTabLook() {
    // Centred, compact enough for the nine tabs of expert mode, and tinted
    // with the accent on the chosen tab.
    tabs_->setStyleSheet(QStringLiteral("QTabWidget::tab-bar { alignment: center; }"
                                        "QTabBar::tab { padding: 6px 7px; border: none;"
                                        " border-bottom: 2px solid transparent; }"
                                        "QTabBar::tab:selected { color: %1; border-bottom-color: %1; }")
                             .arg(Theme::brand.color().name()));
}

std::string SettingsWindow::title() { return "Réglages " + std::string(Brand::name); }

// A 600x900 window in an area at (0, 30) of 1920x1000 lands at (660, 80). At a height of 1100 the
// sum gives y = -20, which is raised to 30 so that the title bar stays reachable; x is not limited
// this way.
QPoint SettingsWindow::centredOn(QSize size, QRect available) {
    const int x = available.x() + (available.width() - size.width()) / 2;
    const int y = available.y() + (available.height() - size.height()) / 2;
    return {x, std::max(available.y(), y)};
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Left alone, the window manager puts a new window where it likes (a
    // corner, for some); shown again, the window stays where the user left it.
    if (placed_ || !isWindow()) return;
    placed_ = true;
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // frameGeometry counts the window's borders where they are known, and availableGeometry leaves
    // out panels and docks.
    if (screen != nullptr) move(centredOn(frameGeometry().size(), screen->availableGeometry()));
}

QWidget* SettingsWindow::page(const std::string& id) const {
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->widget(i)->objectName().toStdString() == id) return tabs_->widget(i);
    return nullptr;
}

void SettingsWindow::rebuild() {
    rebuilding_ = true;
    const auto make = [this](std::string_view id) -> SettingsPage* {
        if (id == "account") return makeAccountPage(*view_);
        if (id == "calls") return makeCallsPage(*view_);
        if (id == "dictation") return makeDictationPage(*view_, parts_);
        if (id == "agenda") return makeAgendaPage(*view_);
        if (id == "crm") return makeConnectionsPage(*view_);
        if (id == "display") return makeDisplayPage(*view_, parts_);
        if (id == "ia") return makeGeneralPage(*view_);
        if (id == "audio") return makeAudioPage(*view_);
        return makeAdvancedPage(*view_);
    };
    const auto listed = view_->tabs();
    // Pages that are no longer listed go, and the display page is built again
    // with the new expert flag; the others keep their state.
    for (int i = tabs_->count() - 1; i >= 0; --i) {
        const std::string id = tabs_->widget(i)->objectName().toStdString();
        const bool keep = id != "display" &&
                          std::any_of(listed.begin(), listed.end(), [&](const auto& t) { return t.id == id; });
        if (keep) continue;
        QWidget* gone = tabs_->widget(i);
        tabs_->removeTab(i);
        // removeTab only takes the page out of the strip; the widget still has to be deleted.
        delete gone;
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string id(listed[i].id);
        if (page(id)) continue;
        SettingsPage* created = make(id);
        created->setObjectName(QString::fromStdString(id));
        // Listed tabs before i are already in place, so i is the right position. When expert mode
        // goes on, tabs 0 to 4 are kept, the display page returns at 5 and the expert tabs take 6
        // to 8.
        tabs_->insertTab(static_cast<int>(i), created, tabIcon(listed[i].symbol),
                         QString::fromUtf8(listed[i].label.data(), static_cast<int>(listed[i].label.size())));
    }
    rebuilding_ = false;
    // Comes after the last insertion because showSelection clears rebuilding_ itself. It also
    // undoes whatever tab Qt made current during the changes.
    showSelection();
}

void SettingsWindow::showSelection() {
    // A tab id that names no listed tab shows the first one and is kept as is.
    QWidget* selected = page(view_->tab());
    rebuilding_ = true;
    // If "audio" is selected when expert mode goes off, the account page shows but the view still
    // says "audio", so turning expert mode on again brings that tab back.
    tabs_->setCurrentWidget(selected ? selected : tabs_->widget(0));
    rebuilding_ = false;
}

// Fills only the hooks that are empty, so a caller can replace any of them one by one.
SettingsEnvironment SettingsWindow::withDesktop(SettingsEnvironment e) {
    if (!e.clipboardText)
        e.clipboardText = []() -> std::optional<std::string> {
            const QString text = QGuiApplication::clipboard()->text();
            // A null string means the clipboard offers no text; text that is empty but not null is
            // passed on as an empty string.
            if (text.isNull()) return std::nullopt;
            return text.toStdString();
        };
    if (!e.chooseFolder)
        e.chooseFolder = []() -> std::optional<std::string> {
            const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(),
                                                                     QString(), QFileDialog::ShowDirsOnly);
            // The dialog returns an empty path when the user cancels, which becomes nullopt rather
            // than a folder.
            if (folder.isEmpty()) return std::nullopt;
            return folder.toStdString();
        };
    if (!e.beep) e.beep = [] { QApplication::beep(); };
    if (!e.accessibilityTrusted)
        // Under X11 any client may type into others (what the paste needs);
        // other sessions do not allow it.
        e.accessibilityTrusted = [] { return QGuiApplication::platformName() == QLatin1String("xcb"); };
    if (!e.screens)
        e.screens = [] {
            std::vector<ScreenChoice> list;
            for (const auto& screen : platform::display::makeQtScreenList()->screens()) {
                const auto id = DisplayCoordinator::screenID(screen);
                if (!id) continue;  // an output without a name has no number to store
                std::string label = screen.name;
                // The two screen lists are matched by output name; without a match the label
                // remains that name.
                for (const QScreen* q : QGuiApplication::screens())
                    if (q->name().toStdString() == screen.name) label = screenName(*q);
                list.push_back({*id, label});
            }
            return list;
        };
    if (!e.openOnlineAccounts)
        e.openOnlineAccounts = [] {
            // The result tells whether the program could be started, not what happens in it
            // afterwards.
            return QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("online-accounts")});
        };
    return e;
}

}  // namespace orvanta::ui
