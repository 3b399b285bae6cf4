/*
 * Builds the dashboard's "today" tab from top to bottom: build() reads the current model, state
 * and dictation values, decides which cards apply, and adds them to the column it is given.
 * Sections made here take their values at the moment they are created, so later changes show only
 * when build() runs again. Clicks go the other way: each handler writes to the model or state,
 * such as the selected tab, or calls an action. The handlers run long after the building loops
 * have ended, so they capture ids or whole records by value, not references to list entries.
 */
#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/UI/BrandBadge.hpp"
#include "app/UI/CardStyle.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Dashboard/DashboardCallPieces.hpp"
#include "app/UI/Dashboard/DashboardTodayTab.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/RichText.hpp"
#include "app/UI/Theme.hpp"
#include "app/UI/WrapLayout.hpp"
#include "core/Brand.hpp"
#include "core/PostCall/BriefService.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

// The nested parts get the same scope as this tab, so they work on the same model and state, and
// the live card shares the call pieces that also draw the suggestions panel in build().
DashboardTodayTab::DashboardTodayTab(DashboardScope& scope, DashboardCallPieces& pieces)
    : DashboardPart(scope), pieces_(pieces), onboarding_(scope), liveCard_(scope, pieces), calendar_(scope) {}

// Passing null for `trailing` leaves out the link, and `action` is then dropped unused. The text
// is read before the function returns, so callers may pass the address of a local string.
QWidget* DashboardTodayTab::sectionHeader(const std::string& title, const std::string* trailing,
                                          std::function<void()> action) {
    auto* header = w::row(8);
    header->setContentsMargins(0, 0, 0, 6);
    header->addWidget(w::surtitle(title, Theme::ink));
    header->addStretch(1);
    if (trailing != nullptr) {
        auto* button = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0, std::move(action));
        // The label is added through the button's own layout, which relies on pressable() having
        // installed the row it was given; a pressable without a layout would crash here.
        button->layout()->addWidget(w::text(*trailing, 12, FontWeight::semibold, Theme::brand));
        button->setObjectName("sectionTrailing");
        header->addWidget(button);
    }
    // The widgets in the header have no parent until setLayout() hands them to the holder. From
    // then on the holder owns them and can be placed in a column as one widget.
    auto* holder = new QWidget;
    holder->setLayout(header);
    return holder;
}

// The order of the addWidget calls is the order on screen. The caller keeps ownership of the
// column and has to pass an empty one, since nothing here removes earlier cards. One `now` is
// handed to the live card, calendar and tasks, so that they agree on the time within a build.
void DashboardTodayTab::build(QVBoxLayout* column, Clock::time_point now) {
    // examplesRow() returns null when the examples do not apply, so its result has to be tested
    // before it is added.
    if (QWidget* examples = examplesRow()) column->addWidget(examples);
    if (model.issue.get()) column->addWidget(w::issueBanner(*model.issue.get()));
    if (model.goodNews.get()) column->addWidget(w::goodNewsBanner(*model.goodNews.get()));

    // Exactly one branch runs, and the order matters. With the welcome seen and the account not
    // OK, a key status of `checking` gives the checking card and any other status gives the
    // connect card. The call modes and the live card appear only once both gates are passed.
    if (!model.welcomeSeen.get()) {
        column->addWidget(onboarding_.welcomeCard());
    } else if (!model.accountOK() && model.keyStatus.get() == KeyStatus::checking) {
        column->addWidget(onboarding_.checkingCard());
    } else if (!model.accountOK()) {
        column->addWidget(onboarding_.connectCard());
    } else {
        const bool starting = dashboard::gettingStartedVisible(model, dictation.get());
        if (starting) column->addWidget(onboarding_.gettingStartedCard());
        column->addWidget(liveCard_.callModesBar());
        // A new user who has not finished the first steps sees them instead of the empty invitation.
        if (!(starting && dashboard::nowState(model, now) == dashboard::NowState::empty)) column->addWidget(liveCard_.nowCard(now));
    }

    // While listening, the suggestions, calendar, pending mails and recent calls are left out. The
    // note row, tasks and footer are not tied to this flag; the footer hides its own week line.
    const bool listening = model.listening.get();
    if (dashboard::showsNoteRow(dictation.get())) column->addWidget(noteRecordingRow());
    if (!listening && !model.suggestions.get().empty()) {
        auto* content = w::column(8);
        content->addWidget(pieces_.suggestionsPanel());
        column->addWidget(ui::glassCard(content, 18, 14));
    }
    if (!listening) column->addWidget(calendar_.build(now));
    if (!listening && !model.pendingMails.get().empty()) column->addWidget(pendingMailsSection());
    if (!model.tasks.get().empty()) column->addWidget(tasksSection(now));
    if (!listening && !model.history.get().empty()) column->addWidget(recentsSection());
    column->addWidget(todayFooter());
}

// Draws one row per pending mail, with no upper limit. The caller skips the section for an empty
// list; called anyway, it would show a heading with a count of 0.
QWidget* DashboardTodayTab::pendingMailsSection() {
    const auto& mails = model.pendingMails.get();
    auto* content = w::column(8);
    const std::string trailing = "Onglet Mails";
    content->addWidget(sectionHeader("MAILS DE SUIVI PRÊTS · " + std::to_string(mails.size()), &trailing,
                                     [this] { model.tab = HomeTab::mails; }));
    for (const auto& record : mails) {
        auto* layout = w::row(10);
        layout->addWidget(w::icon("envelope.badge", 14, FontWeight::medium, Theme::brand));
        auto* texts = w::column(1);
        auto* title = w::text(dashboard::pendingMailTitle(record), 13, FontWeight::semibold);
        title->setObjectName("pendingMailTitle");
        texts->addWidget(title);
        auto* detail = w::text(dashboard::pendingMailDetail(record, env.calendar), 11.5, FontWeight::regular, Theme::muted);
        detail->setObjectName("pendingMailDetail");
        // Ignoring the horizontal size hint keeps a long detail line from widening the row and
        // pushing the buttons out. The label takes whatever width the stretched text column leaves
        // it.
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        layout->addSpacing(8);
        // The preview needs the whole record, so the lambda holds a copy that stays valid if the
        // pending list changes. The other button needs only the id.
        auto* see = w::glassButton("Voir / Copier", true, false, [this, record] { model.previewMailRecord = record; });
        see->setObjectName("pendingMailSee");
        layout->addWidget(see);
        auto* done = w::glassButton("Traité", false, true, [this, id = record.id] { actions.mails.markMailHandled(id); });
        done->setObjectName("pendingMailDone");
        done->setToolTip("Retirer de la liste sans envoyer");
        layout->addWidget(done);
        auto* row = w::panel(layout, w::plainSurface(&Theme::paper, 10), 12, 9);
        row->setObjectName("pendingMailRow");
        content->addWidget(row);
    }
    auto* box = ui::glassCard(content, 16, 14);
    box->setObjectName("pendingMailsSection");
    return box;
}

QWidget* DashboardTodayTab::recentsSection() {
    const auto& history = model.history.get();
    auto* content = w::column(8);
    const std::string trailing = "Tout voir";
    // Clears the by-client grouping along with changing tab, so that the calls tab does not open
    // in a grouping left over from earlier, for instance by a "Relancer" click.
    content->addWidget(sectionHeader("DERNIERS APPELS", &trailing, [this] {
        model.tab = HomeTab::calls;
        model.callsByClient = false;
    }));
    // Takes the first entries of the history as they stand, without sorting, so the list must
    // already be in display order. With 2 calls the loop stops at 2, with 10 it stops at 3. The
    // explicit type is needed because 3 is an int and size() is not.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, history.size()); ++i) {
        const CallRecord& record = history[i];
        auto* layout = w::row(8);
        layout->addWidget(w::icon("phone.fill", 11, FontWeight::regular, Theme::brand));
        layout->addWidget(w::text(record.title(), 13, FontWeight::medium));
        layout->addStretch(1);
        auto* meta = w::text(dashboard::recentCallMeta(record, env.calendar), 12, FontWeight::regular, Theme::muted);
        meta->setObjectName("recentMeta");
        layout->addWidget(meta);
        layout->addWidget(w::icon("chevron.right", 10, FontWeight::semibold, Theme::muted));
        auto* tile = w::pressable(layout, w::plainSurface(&Theme::paper, 10), 12, 8, [this, id = record.id] {
            actions.calls.selectCall(id);
            model.tab = HomeTab::calls;
            model.callsByClient = false;
        });
        tile->setObjectName("recentCall");
        content->addWidget(tile);
    }
    auto* box = ui::glassCard(content, 16, 14);
    box->setObjectName("recentsSection");
    return box;
}

// Returns a widget even when there is neither a week line nor a cost, so build() can add it
// without a test. The stretch between them keeps the cost at the right edge when the week line is
// absent.
QWidget* DashboardTodayTab::todayFooter() {
    auto* footer = new QWidget;
    footer->setObjectName("todayFooter");
    auto* layout = w::row(8);
    layout->setContentsMargins(0, 2, 0, 0);
    footer->setLayout(layout);
    if (model.weekLine.get() && !model.listening.get()) {
        auto* week = w::text("Cette semaine : " + *model.weekLine.get(), 12, FontWeight::regular, Theme::muted);
        week->setObjectName("weekLine");
        layout->addWidget(week);
    }
    layout->addStretch(1);
    if (!model.costText.get().empty()) {
        auto* cost = w::text(model.costText.get(), 11, FontWeight::regular, Theme::muted);
        cost->setObjectName("costText");
        layout->addWidget(cost);
    }
    return footer;
}

// Offers example questions only while the ask field has focus, is ready and is still empty;
// otherwise returns null.
QWidget* DashboardTodayTab::examplesRow() {
    if (!state.askFocused.get() || !state.askReady.get() || !state.question.get().empty()) return nullptr;
    auto* strip = new QWidget;
    auto* layout = w::row(6);
    strip->setLayout(layout);
    for (const auto& example : dashboard::askExamples(model)) {
        // The question is stored before send() is called, so that the example is already in the
        // state when sending starts. That also makes the row's own condition false at the next
        // build.
        auto* button = w::glassButton(example, false, true, [this, example] {
            state.question = example;
            send();
        });
        button->setObjectName("askExample");
        layout->addWidget(button);
    }
    layout->addStretch(1);
    auto* area = new QScrollArea;
    area->setObjectName("examplesRow");
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setWidget(strip);
    // The height is taken from the strip's size hint, so it must be computed after the buttons are
    // in. Both scroll bars are off, and a strip wider than the tab is cut at the edge instead of
    // stretching the window.
    area->setFixedHeight(strip->sizeHint().height() + 8);
    area->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), because QScrollArea turns background filling on for the
    // widget it receives.
    strip->setAutoFillBackground(false);
    return area;
}

QWidget* DashboardTodayTab::noteRecordingRow() {
    // One flag picks the icon, colour and text, and whether there is a finish button. Once
    // recording has given way to transcription there is nothing left to stop, so the button goes.
    const bool listeningForm = dashboard::noteRowListening(dictation.get());
    auto* layout = w::row(10);
    layout->addWidget(w::icon(listeningForm ? "waveform" : "ellipsis", 13, FontWeight::regular,
                              listeningForm ? Theme::danger : Theme::muted));
    layout->addWidget(w::text(listeningForm ? "Je vous écoute : racontez le rendez-vous (décisions, engagements, prochaine étape)."
                                            : "Transcription du compte rendu…",
                              13, FontWeight::medium, Theme::ink, true),
                      1);
    if (listeningForm) {
        auto* finish = w::glassButton("Terminer", true, false, [this] { actions.today.finishVoiceNote(); });
        finish->setObjectName("finishVoiceNote");
        layout->addWidget(finish);
    }
    auto* box = ui::glassCard(layout, 14, 12);
    box->setObjectName("noteRecordingRow");
    return box;
}

QWidget* DashboardTodayTab::tasksSection(Clock::time_point now) {
    const auto& tasks = model.tasks.get();
    auto* content = w::column(8);
    const std::string trailing = state.showAllTasks.get() ? "Réduire" : "Tout voir";
    // The heading counts all tasks, not just the rows drawn below. The link appears only from the
    // threshold upwards; its click flips the flag that chooses both the link text and the row
    // limit.
    content->addWidget(sectionHeader("ENGAGEMENTS & TÂCHES À FAIRE · " + std::to_string(tasks.size()),
                                     tasks.size() >= dashboard::tasksLinkThreshold ? &trailing : nullptr,
                                     [this] { state.showAllTasks = !state.showAllTasks.get(); }));
    // Even the expanded list is capped. If the limit were 5, 3 tasks would give 3 rows and 9 tasks
    // would give 5.
    const std::size_t limit = state.showAllTasks.get() ? dashboard::tasksExpanded : dashboard::tasksCollapsed;
    for (std::size_t i = 0; i < std::min(limit, tasks.size()); ++i) {
        const BoardItem& item = tasks[i];
        auto* layout = w::row(10);
        auto* label = w::row(10);
        label->addWidget(w::icon("circle", 15, FontWeight::medium, Theme::brand));
        auto* texts = w::column(1);
        texts->addWidget(w::text(item.task, 13, FontWeight::medium, Theme::ink, true));
        if (!item.contact.empty()) texts->addWidget(w::text(item.contact, 11.5, FontWeight::regular, Theme::muted));
        label->addLayout(texts, 1);
        label->addSpacing(8);
        // The handler identifies the task by call id and the item's own index, not by the loop
        // position `i`, which is only its place on this board. Only the label is pressable, so the
        // follow-up button beside it does not toggle the task.
        auto* main = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                  [this, call = item.callID, index = item.index] { actions.calls.toggleTask(call, static_cast<int>(index)); });
        main->setObjectName("taskToggle");
        layout->addWidget(main, 1);
        const ClientCard* client = dashboard::clientOf(item, model.clients.get());
        // The branch reads client->id, so offersRelance() must answer true only when a client was
        // found. The id and task text are copied because the pointer and the item refer to lists
        // that may change before the click.
        if (dashboard::offersRelance(item, client, now, env.calendar)) {
            auto* relance = w::glassButton("Relancer", false, true, [this, clientID = client->id, task = item.task] {
                model.selectedClientID = clientID;
                model.callsByClient = true;
                model.tab = HomeTab::calls;
                actions.calls.draftRelance(clientID, task);
            });
            relance->setObjectName("taskRelance");
            layout->addWidget(relance);
        }
        if (item.dueDate) {
            // Tasks without a due date get no chip. An overdue one passes the danger colour for
            // both colours, with 0.12 in place of 1 so that the two stay distinguishable.
            const bool overdue = TaskBoard::isOverdue(item, now, env.calendar);
            auto* chip = w::capsule(TaskBoard::dueLabel(item.dueDate, now, env.calendar), 11.5, FontWeight::semibold,
                                    overdue ? Theme::danger : Theme::muted, overdue ? Theme::danger : Theme::paper2,
                                    overdue ? 0.12 : 1, 8, 3);
            chip->setObjectName(overdue ? "dueChipOverdue" : "dueChip");
            layout->addWidget(chip);
        }
        auto* rowBox = w::panel(layout, w::plainSurface(&Theme::paper, 10), 12, 8);
        rowBox->setObjectName("taskRow");
        content->addWidget(rowBox);
    }
    auto* box = ui::glassCard(content, 16, 14);
    box->setObjectName("tasksSection");
    return box;
}

}  // namespace orvanta
