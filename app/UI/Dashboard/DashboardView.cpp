/*
 * Runs the dashboard window as a loop of change, queued refresh and rebuild. Observers on the
 * model, the dictation status and chosen view state fields call scheduleRefresh(), which folds a
 * burst of changes into one refresh() on a later turn of the event loop. refresh() picks the
 * blocking or the normal page and refills it from the parts, while the shell made by buildShell()
 * stays. The parts share one scope of references into Impl, so Impl's member order and its
 * destructor matter.
 */
#include "app/UI/Dashboard/DashboardView.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/UI/Dashboard/DashboardView+Impl.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/KeyCap.hpp"
#include "app/UI/Theme.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// Taking an item out of a layout does not destroy its widget, so widgets are deleted one by one
// and nested layouts emptied before they go. The layout passed in stays usable and is refilled by
// the caller.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Rebuilds run from the event loop, never under a child's own handler.
        if (QWidget* widget = item->widget()) {
            delete widget;
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// Sends focus changes of the question box and the first showing of the window.
class ViewEvents final : public QObject {
public:
    ViewEvents(std::function<void(bool)> focus, std::function<void()> shown, QObject* parent)
        : QObject(parent), focus_(std::move(focus)), shown_(std::move(shown)) {}

protected:
    // One filter object watches both the question field and the root, so the shown callback can
    // run more than once and has to cope with that. The base class result lets the event go on to
    // its target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) focus_(true);
        if (event->type() == QEvent::FocusOut) focus_(false);
        if (event->type() == QEvent::Show) shown_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(bool)> focus_;
    std::function<void()> shown_;
};

}  // namespace

// The members are built in the order of their declaration: scope refers to the model, actions,
// environment and state, and the parts take scope, so it must exist before them. The lambda that
// names toolbar is harmless before toolbar is built, since it only runs when called. The closing
// refresh() is direct, so the window has its content when the constructor returns.
DashboardView::Impl::Impl(DashboardModel& m, const DictationObservable& d, DashboardActions a, Environment e)
    : model(m),
      dictation(d),
      actions(std::move(a)),
      env(std::move(e)),
      state(env.now()),
      scope{model, dictation, actions, env, state, [this] { scheduleRefresh(); }, [this] { toolbar.submitQuestion(); }},
      toolbar(scope),
      callPieces(scope),
      todayTab(scope, callPieces),
      callsTab(scope, callPieces),
      writeTab(scope),
      mailsTab(scope),
      trainTab(scope) {
    seenPracticeRequest = model.practiceRequest.get();
    buildShell();
    // The sheets need the root widget, which exists only after buildShell(); the other parts are
    // plain members and do without it.
    sheets = std::make_unique<DashboardSheets>(scope, root.get());
    connections = model.observe([this] { scheduleRefresh(); });
    connections.push_back(dictation.changed.connect([this](const DictationStatus&) { scheduleRefresh(); }));
    // Ties a state field to a refresh. A field missing from the list below, such as profileName,
    // can change without a redraw of its own; a new field that affects what is shown has to be
    // added.
    const auto watch = [this](auto& field) {
        connections.push_back(field.changed.connect([this](const auto&) { scheduleRefresh(); }));
    };
    watch(state.askFocused);
    watch(state.askReady);
    watch(state.question);
    watch(state.showTranscript);
    watch(state.showManualBrief);
    watch(state.showAllTasks);
    watch(state.calendarScope);
    watch(state.selectedCalendarDate);
    watch(state.calendarPageOffset);
    watch(state.showShortcuts);
    watch(state.showFeatures);
    watch(state.keyMessage);
    watch(state.showWorkspace);
    watch(state.showProfile);
    watch(state.showPermissions);
    watch(state.mailCopyBanner);
    refresh();
}

DashboardView::Impl::~Impl() {
    // The observers go first, so that a change signalled while the widgets die cannot queue a
    // refresh on a root that is going away. The widgets follow while the state and the parts their
    // handlers use are still alive; this also lets the Train tab's holder give its card back
    // before the card is destroyed.
    connections.clear();
    root.reset();
}

// Handlers end up here instead of in refresh(), so the button that was clicked is not deleted
// under its own handler. Ten changes in a row give one refresh, because refreshPending stays set
// until it runs. A request made while holdRefresh is set is dropped, not kept for later.
void DashboardView::Impl::scheduleRefresh() {
    if (refreshPending || scope.holdRefresh) return;
    refreshPending = true;
    // With the root as context, the timer's call is cancelled if the root is destroyed first.
    QTimer::singleShot(0, root.get(), [this] { refresh(); });
}

void DashboardView::Impl::refresh() {
    // Cleared before the work, so a change made during this refresh can queue another one.
    refreshPending = false;
    // Any change of the practice request (not the value found at start) opens the Train tab.
    if (model.practiceRequest.get() != seenPracticeRequest) {
        // Stored before the tab changes; otherwise the next refresh would see the same request as
        // new and force the Train tab again.
        seenPracticeRequest = model.practiceRequest.get();
        if (model.tab.get() != HomeTab::train) {
            model.tab = HomeTab::train;
            return;  // the assignment schedules the next refresh
        }
    }
    const bool blocks = dashboard::updateBlocks(model);
    pages->setCurrentWidget(blocks ? blockingPage : normalPage);
    // Refreshed ahead of the branch, so the sheets follow the state on the blocking page too.
    sheets->refresh();
    // While an update blocks, the toolbar and the column are left as they were; the first refresh
    // after that rebuilds them.
    if (blocks) {
        refreshBlockingPage();
        showRebuilt(blockingPage);
        return;
    }
    // Rebuilt first because the window's minimum comes from its new size: a toolbar asking for 742
    // raises the minimum to 742, one asking for 640 leaves it at 680.
    toolbar.refresh();
    // Five tabs need more than the usual minimum in the interface font: the
    // window may not get narrower than its toolbar with every label whole.
    root->setMinimumWidth(std::max(minimumWidth, toolbar.widget()->minimumSizeHint().width()));
    refreshBanner();
    refreshColumn();
    showRebuilt(normalPage);
}

// Widgets added to a shown window appear only on a later turn of the event
// loop; show the rebuilt ones now, so the window is complete when this returns.
void DashboardView::Impl::showRebuilt(QWidget* page) {
    for (auto* widget : page->findChildren<QWidget*>()) {
        // Three kinds are passed over: separate windows, such as the help menu, which would
        // otherwise pop open; widgets already shown; and those that code has shown or hidden on
        // purpose, whose choice must stand.
        if (widget->isWindow() || !widget->isHidden() || widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        widget->show();
    }
}

// Runs once, after toolbar is built and before anything needs root. It makes the frame that
// refreshes leave alone: both pages, the banner's slot, the scroll area and its column, the event
// filter and the shortcuts.
void DashboardView::Impl::buildShell() {
    root = std::make_unique<QWidget>();
    root->setObjectName("dashboard");
    root->setMinimumSize(minimumWidth, 460);
    root->setAutoFillBackground(true);
    Theme::bindBackground(root.get(), Theme::paper);
    Theme::bindText(root.get(), Theme::ink);
    pages = new QStackedLayout(root.get());
    blockingPage = new QWidget;
    blockingPage->setObjectName("blockingPage");
    blockingPage->setLayout(w::column(24));
    blockingPage->layout()->setContentsMargins(32, 32, 32, 32);
    normalPage = new QWidget;
    pages->addWidget(normalPage);
    pages->addWidget(blockingPage);

    auto* page = w::column(0);
    normalPage->setLayout(page);

    auto* events = new ViewEvents(
        [this](bool focused) {
            // Writing only on a difference breaks the circle in which askFocused moves the focus
            // and the focus event sets askFocused.
            if (state.askFocused.get() != focused) state.askFocused = focused;
        },
        [this] {
            // Only the first Show event counts. It starts the delay after which askReady turns
            // true, and that change brings a refresh of its own.
            if (firstShown) return;
            firstShown = true;
            QTimer::singleShot(env.askReadyDelay, root.get(), [this] { state.askReady = true; });
        },
        root.get());
    toolbar.askField()->installEventFilter(events);
    root->installEventFilter(events);

    page->addWidget(toolbar.widget());
    page->addWidget(w::hairline());
    bannerHolder = w::column(0);
    page->addLayout(bannerHolder);

    scroll = new QScrollArea;
    scroll->setObjectName("contentScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The canvas follows the width of the viewport, so with the horizontal bar off the text wraps
    // instead of running out of sight.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(true);
    Theme::bindBackground(canvas, Theme::paper);
    auto* centring = w::row(0);
    canvas->setLayout(centring);
    auto* columnWidget = new QWidget;
    columnWidget->setObjectName("contentColumn");
    columnWidget->setMaximumWidth(720);
    columnLayout = w::column(18);
    columnLayout->setContentsMargins(24, 16, 24, 28);
    columnWidget->setLayout(columnLayout);
    // The weights 1, 720 and 1 give the column nearly all the width up to its maximum. On a canvas
    // 1000 wide it stops at 720 and the other 280 are split into 140 on each side; on one 600 wide
    // it takes about 598.
    centring->addStretch(1);
    centring->addWidget(columnWidget, 720);
    centring->addStretch(1);
    scroll->setWidget(canvas);
    page->addWidget(scroll, 1);

    // Shortcuts work on the blocking screen too.
    auto* focusAsk = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), root.get());
    // Goes through the state rather than straight to the field: the toolbar listens to askFocused
    // and moves the focus.
    QObject::connect(focusAsk, &QShortcut::activated, root.get(), [this] { state.askFocused = true; });
    const auto tabs = allCases<HomeTab>();
    // The numbers follow the order of allCases, as the tab strip does, so Ctrl+1 opens the first
    // tab. A tab added to the enum gets its shortcut here without further work.
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1)), root.get());
        QObject::connect(shortcut, &QShortcut::activated, root.get(), [this, tab = tabs[i]] { model.tab = tab; });
    }
}

QWidget* DashboardView::Impl::updateBanner() {
    auto* layout = w::row(10);
    layout->addWidget(w::icon("sparkles", 13, FontWeight::semibold, Theme::onBrand));
    layout->addWidget(w::text("Une nouvelle version de Orva est prête.", 13, FontWeight::semibold, Theme::onBrand));
    auto* second = w::text(model.updateReady.get() ? "Installation en quelques secondes." : "Téléchargement puis installation.",
                           12, FontWeight::regular, Theme::onBrand, false, 0.85);
    second->setObjectName("updateBannerDetail");
    second->setMinimumWidth(0);
    // The detail text gives up its width first when the window is narrow, so the headline and the
    // two buttons stay whole.
    second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(second, 1);
    layout->addSpacing(8);
    // The button is made around an empty row and its label is added afterwards through layout().
    auto* later = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0, [this] { model.updateDismissed = true; });
    later->layout()->addWidget(w::text("Plus tard", 12, FontWeight::medium, Theme::onBrand, false, 0.85));
    later->setObjectName("updateLater");
    layout->addWidget(later);
    // Pure white in both looks, so it stands out on the brand strip.
    static const ui::ThemeColor white({255, 255, 255}, {255, 255, 255});
    auto* updateLabel = w::row(0);
    updateLabel->addWidget(w::text("Mettre à jour", 12.5, FontWeight::semibold, Theme::brand));
    // The 10 stands for the padding of 5 above and below. Half the total as the radius gives fully
    // round ends: a label 16 high makes a capsule of 26 with a radius of 13.
    const int capsuleHeight = updateLabel->sizeHint().height() + 10;
    auto* update = w::pressable(updateLabel, w::plainSurface(&white, capsuleHeight / 2.0, nullptr), 12, 5,
                                [this] { actions.window.update(); });
    update->setObjectName("updateNow");
    layout->addWidget(update);
    auto* banner = w::panel(layout, w::plainSurface(&Theme::brand, 0, nullptr), 18, 9);
    banner->setObjectName("updateBanner");
    return banner;
}

void DashboardView::Impl::refreshBanner() {
    // The slot is emptied each time, so a dismissed banner disappears and the wording follows
    // updateReady.
    clearLayout(bannerHolder);
    if (dashboard::showsUpdateBanner(model)) bannerHolder->addWidget(updateBanner());
}

// Builds the whole content of the blocking page afresh from the model. The stretches at the top
// and the bottom keep it centred vertically.
QWidget* DashboardView::Impl::blockingView() {
    auto* page = new QWidget;
    auto* layout = w::column(24);
    page->setLayout(layout);
    layout->addStretch(1);

    auto* emblem = w::panel(w::row(0), w::plainSurface(&Theme::brand, 44, nullptr, 0.12), 0, 0);
    emblem->setFixedSize(88, 88);
    emblem->layout()->addWidget(w::icon("arrow.triangle.2.circlepath.circle.fill", 46, FontWeight::bold, Theme::brand));
    layout->addWidget(emblem, 0, Qt::AlignHCenter);

    auto* heading = w::column(10);
    heading->addWidget(w::capsule("MISE À JOUR OBLIGATOIRE", 11, FontWeight::bold, Theme::brand, Theme::brand, 0.12, 12, 4),
                       0, Qt::AlignHCenter);
    auto* title = w::text("Une nouvelle version de Orva est requise", 24, FontWeight::bold, Theme::ink, true, 1,
                          ui::FontDesign::serif);
    title->setAlignment(Qt::AlignCenter);
    heading->addWidget(title);
    auto* explanation = w::text(
        "Pour assurer la sécurité de vos clés IA, la compatibilité des protocoles et la précision de transcription de "
        "vos appels, cette mise à jour est obligatoire pour continuer.",
        13.5, FontWeight::regular, Theme::muted, true);
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setFixedWidth(480);
    // Reserves the height the wrapped text needs at a width of 480, so the layout cannot squeeze
    // it and cut off the last lines.
    explanation->setMinimumHeight(explanation->heightForWidth(480));
    heading->addWidget(explanation, 0, Qt::AlignHCenter);
    layout->addLayout(heading);

    // These colours are static because a surface takes its colour by address, and the widgets
    // painted with it outlast this call.
    static const ui::ThemeColor white({255, 255, 255}, {255, 255, 255});
    // White in the light look; in the dark look its texts are light, so the
    // card takes the dark card colour instead of staying white.
    static const ui::ThemeColor versionCardFill(Theme::card.resolve(ui::Appearance::dark), {255, 255, 255});
    auto* card = w::column(14);
    auto* versionRow = w::row(8);
    versionRow->addWidget(w::text("Version installée :", 12, FontWeight::medium, Theme::muted));
    versionRow->addWidget(w::text(dashboard::installedVersionText(), 12, FontWeight::semibold, Theme::ink));
    versionRow->addStretch(1);
    versionRow->addWidget(w::text("Mise à jour prête", 12, FontWeight::semibold, Theme::brand));
    card->addLayout(versionRow);
    const auto& notes = model.updateNotes.get();
    if (!notes.empty()) {
        card->addWidget(w::hairline());
        card->addWidget(w::text("Nouveautés apportées :", 11.5, FontWeight::bold, Theme::muted));
        // Shows at most three notes: five give the first three, two give both. With none, the
        // heading and the line above it are left out as well.
        for (std::size_t i = 0; i < std::min<std::size_t>(3, notes.size()); ++i) {
            auto* note = w::row(6);
            note->addWidget(w::text("•", 12, FontWeight::bold, Theme::brand), 0, Qt::AlignTop);
            auto* text = w::text(notes[i], 12, FontWeight::regular, Theme::ink, true);
            text->setObjectName("updateNote");
            // Caps a note at two lines; with a line spacing of 16 that is 32, and what lies beyond
            // is not shown.
            text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2);
            note->addWidget(text, 1);
            card->addLayout(note);
        }
    }
    auto* cardWidget = w::panel(card, w::plainSurface(&versionCardFill, 12), 18, 18);
    cardWidget->setMaximumWidth(480);
    layout->addWidget(cardWidget, 0, Qt::AlignHCenter);

    auto* actionsBlock = w::column(10);
    // Changes only the icon and the wording; the button runs the same update action in both cases.
    const bool ready = model.updateReady.get();
    auto* label = w::row(8);
    label->addWidget(w::icon(ready ? "arrow.clockwise.circle.fill" : "arrow.down.circle.fill", 14, FontWeight::semibold, white));
    label->addWidget(w::text(ready ? "Installer et redémarrer Orva"
                                   : "Télécharger sur " + dashboard::downloadHost(std::string(DashboardModel::defaultDownloadURL)),
                             14, FontWeight::semibold, white));
    auto* install = w::pressable(label, w::plainSurface(&Theme::brand, 22, nullptr), 24, 12, [this] { actions.window.update(); });
    install->setObjectName("blockingUpdateButton");
    actionsBlock->addWidget(install, 0, Qt::AlignHCenter);
    actionsBlock->addWidget(w::text("L'application reprendra son fonctionnement normal dès la mise à jour installée.", 11.5,
                                    FontWeight::regular, Theme::muted),
                            0, Qt::AlignHCenter);
    layout->addLayout(actionsBlock);
    layout->addStretch(1);
    return page;
}

void DashboardView::Impl::refreshBlockingPage() {
    // Only the content goes; the page keeps its own layout and margins for the next one.
    clearLayout(blockingPage->layout());
    blockingPage->layout()->addWidget(blockingView());
}

void DashboardView::Impl::refreshColumn() {
    // On the Train tab this destroys the holder, which releases the practice card before the new
    // column asks for it again.
    clearLayout(columnLayout);
    ++scope.columnBuilds;
    const HomeTab tab = model.tab.get();
    // Another tab starts at its top, not where the previous one was scrolled to.
    if (columnTab != tab) scroll->verticalScrollBar()->setValue(0);
    // Set after the comparison, so a rebuild of the same tab leaves the scroll position alone.
    // Before the first build it is empty and differs from any tab.
    columnTab = tab;
    // The issue and good news banners come before the tab's own content, and this method leaves
    // both out on Today.
    if (model.issue.get() && tab != HomeTab::today) columnLayout->addWidget(w::issueBanner(*model.issue.get()));
    if (model.goodNews.get() && tab != HomeTab::today)
        columnLayout->addWidget(w::goodNewsBanner(*model.goodNews.get()));
    switch (tab) {
        case HomeTab::today: todayTab.build(columnLayout, env.now()); break;
        case HomeTab::calls: callsTab.build(columnLayout); break;
        case HomeTab::write: writeTab.build(columnLayout); break;
        case HomeTab::mails: mailsTab.build(columnLayout); break;
        case HomeTab::train: trainTab.build(columnLayout); break;
    }
    // Keeps a short tab's content at the top instead of spread over the height. The next
    // clearLayout() removes the stretch with the rest, so stretches do not pile up.
    columnLayout->addStretch(1);
}

DashboardView::DashboardView(DashboardModel& model, const DictationObservable& dictation, DashboardActions actions,
                             Environment environment)
    : impl_(std::make_unique<Impl>(model, dictation, std::move(actions), std::move(environment))) {}

DashboardView::~DashboardView() = default;

// The view keeps ownership, and the pointer is valid only as long as the view lives.
QWidget* DashboardView::widget() const { return impl_->root.get(); }

// Gives direct write access; a change to one of the watched fields schedules a refresh by itself.
DashboardViewState& DashboardView::state() { return impl_->state; }

// Rebuilds at once instead of waiting for the event loop, so it must not be called from a handler
// of a widget that the rebuild deletes. A refresh already queued still runs afterwards. If a new
// practice request changes the tab, this call returns early and the rebuild comes with the queued
// refresh.
void DashboardView::refreshNow() { impl_->refresh(); }

}  // namespace orvanta
