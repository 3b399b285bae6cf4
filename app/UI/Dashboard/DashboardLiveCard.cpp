/*
 * Turns the current model into the Today tab's mode bar and its live card, as fresh widgets on
 * each call. The card works out which of four states applies, and the matching method appends its
 * rows to a column it is handed. Labels, colours and enabled states are read once while building,
 * so a later change shows when the widgets are built again. Presses go out through the actions or
 * write to the model or the view state, and typed text is written back as it changes so that a
 * rebuild finds it. The handlers hold this object's address, so it has to outlive the widgets.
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
#include "app/UI/Dashboard/DashboardLiveCard.hpp"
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

namespace {

// The live transcript's last lines, as many as it shows unfolded.
constexpr std::size_t transcriptShownLines = 8;

// A borderless button labelled by a row of an icon and a text.
QAbstractButton* iconTextButton(const std::string& symbol, double iconSize, const std::string& title, double textSize,
                                FontWeight weight, const ui::ThemeColor& color, std::function<void()> onPress) {
    // The row is only the button's face; the press handler is moved into the pressable that wraps
    // it, without fill or padding, so that it reads as text among its neighbours.
    auto* label = w::row(4);
    label->addWidget(w::icon(symbol, iconSize, FontWeight::semibold, color));
    label->addWidget(w::text(title, textSize, weight, color));
    return w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0, std::move(onPress));
}

}  // namespace

// Builds the mode menu for any state of the call, and adds the instant help button and the quick
// actions only while listening. The menu label is computed here from the active modes and does not
// follow a tick by itself: it is right again after the next build.
QWidget* DashboardLiveCard::callModesBar() {
    auto* content = w::column(10);
    auto* header = w::row(8);
    header->addWidget(w::icon("waveform", 11, FontWeight::semibold, Theme::brand));
    header->addWidget(w::text("Orva vous aide en mode", 12.5, FontWeight::regular, Theme::muted));

    auto* menuLabel = w::row(4);
    menuLabel->addWidget(w::text(dashboard::modesMenuLabel(model.activeModes.get()), 12.5, FontWeight::semibold));
    menuLabel->addWidget(w::text("▾", 10, FontWeight::semibold, Theme::muted));
    // The press handler is left empty because the menu does not exist yet: it needs this button as
    // its parent. The click is connected further down, once both are there.
    auto* menuButton = w::pressable(menuLabel, w::plainSurface(nullptr, 0, nullptr), 0, 0, {});
    menuButton->setObjectName("modesMenuButton");
    menuButton->setToolTip(
        "Choisissez un ou plusieurs modes : Orva adapte ses réponses (objections, STAR, formules, code…)");
    // As a child of the button, the menu is deleted with it, so rebuilding the bar leaves no menus
    // behind.
    auto* menu = new QMenu(menuButton);
    menu->setObjectName("modesMenu");
    for (CallMode mode : allCases<CallMode>()) {
        // The label is passed as a pointer with its length, so the text behind it need not end in
        // a null character.
        auto* action = menu->addAction(QString::fromUtf8(toRaw(mode).data(), static_cast<qsizetype>(toRaw(mode).size())));
        action->setCheckable(true);
        const auto& active = model.activeModes.get();
        // More than one mode can be ticked: each is looked up on its own in the active list, and
        // an empty list leaves the whole menu unticked.
        action->setChecked(std::find(active.begin(), active.end(), mode) != active.end());
        // Qt sends triggered for a user's choice and not for setChecked, so setting the ticks at
        // build time cannot toggle a mode. The mode is captured by value, as the loop variable is
        // gone by then.
        QObject::connect(action, &QAction::triggered, menu, [this, mode] { actions.today.toggleCallMode(mode); });
    }
    // The point (0, height) is the button's lower left corner, so the menu drops down just below
    // it. Unlike exec, popup returns at once and does not hold up the handler.
    QObject::connect(menuButton, &QAbstractButton::clicked, menuButton,
                     [menuButton, menu] { menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height()))); });
    header->addWidget(menuButton);
    header->addStretch(1);
    header->addSpacing(4);
    if (model.listening.get()) {
        // Calls the same action as the quick actions do, but with no prompt of its own.
        auto* help = w::glassButton("⚡ M'aider maintenant", true, false, [this] { actions.today.triggerInstantHelp(std::nullopt); });
        help->setObjectName("instantHelp");
        header->addWidget(help);
    }
    content->addLayout(header);
    if (model.listening.get()) content->addWidget(quickActionsBar());
    auto* bar = w::panel(content, w::plainSurface(&Theme::paper2, 10), 14, 9);
    bar->setObjectName("callModesBar");
    return bar;
}

// Makes one button for each action that the active modes combine to, in the order received. The
// wrap layout breaks them into several lines when the card is narrow.
QWidget* DashboardLiveCard::quickActionsBar() {
    auto* holder = new QWidget;
    holder->setObjectName("quickActions");
    auto* flow = ui::WrapLayout{6, 6}.make(holder);
    for (const auto& quick : combinedQuickActions(model.activeModes.get())) {
        auto* label = w::row(4);
        label->addWidget(w::icon("sparkle", 10, FontWeight::semibold, Theme::brand));
        label->addWidget(w::text(quick.label, 12, FontWeight::medium));
        // The prompt is copied into the handler, which runs long after the loop's reference has
        // ended.
        auto* button = w::pressable(label, w::plainSurface(&Theme::paper2, 8), 10, 6,
                                    [this, prompt = quick.prompt] { actions.today.triggerInstantHelp(prompt); });
        button->setObjectName("quickAction");
        button->setToolTip(QString::fromStdString(quick.prompt));
        // Fixed in both directions, a button keeps the size of its text and does not stretch to
        // fill its line.
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        flow->addWidget(button);
    }
    return holder;
}

// Wraps the content of the present state in a glass card. The caller supplies the time, so the
// choice of state and the meeting's relative label rest on the same instant.
QWidget* DashboardLiveCard::nowCard(Clock::time_point now) {
    auto* content = w::column(14);
    // Computed once and used twice, for the content and for the card's name, so that the two
    // cannot disagree.
    const auto nowState = dashboard::nowState(model, now);
    auto* inner = w::column(12);
    switch (nowState) {
        case dashboard::NowState::listening: listeningContent(inner); break;
        case dashboard::NowState::meeting: meetingContent(inner, now); break;
        case dashboard::NowState::afterCall: afterCallContent(inner); break;
        case dashboard::NowState::empty: emptyContent(inner); break;
    }
    content->addLayout(inner);
    auto* box = ui::glassCard(content, 20, 14);
    // Indexed by the numeric value of the state: the order must match the enumerators of NowState,
    // and a new state needs its name here as well as its case above.
    static constexpr const char* names[] = {"nowCard-listening", "nowCard-meeting", "nowCard-afterCall", "nowCard-empty"};
    box->setObjectName(names[static_cast<int>(nowState)]);
    return box;
}

// Fills the card during a call: caption and stop button, then up to three suggestions or a waiting
// text, then the foldable transcript.
void DashboardLiveCard::listeningContent(QVBoxLayout* out) {
    auto* header = w::row(8);
    header->addWidget(w::dot(8, &Theme::danger));
    auto* caption = w::surtitle(dashboard::listeningCaption(model.activeModes.get()), Theme::danger);
    caption->setObjectName("listeningCaption");
    header->addWidget(caption);
    header->addStretch(1);
    header->addWidget(startStopButton());
    out->addLayout(header);

    const auto& suggestions = model.suggestions.get();
    // Without suggestions one text fills the gap, and a pending test replaces the general hint
    // with the note that the model is thinking.
    if (suggestions.empty()) {
        auto* waiting = w::text(model.testPending.get()
                                    ? "Le modèle réfléchit…"
                                    : "Les réponses apparaîtront ici et dans la fenêtre flottante. Utilisez les boutons "
                                      "ci-dessus pour demander une aide ciblée.",
                                13, FontWeight::regular, Theme::muted, true);
        waiting->setObjectName("waitingText");
        out->addWidget(waiting);
    } else {
        // The first suggestion is drawn with the flag set, the next two without it. With five
        // suggestions the loop runs for 1 and 2; with a single one, min gives 1 and it does not
        // run at all, so no stray hairline appears.
        out->addWidget(pieces_.suggestionRow(suggestions[0], true));
        for (std::size_t i = 1; i < std::min<std::size_t>(3, suggestions.size()); ++i) {
            out->addWidget(w::hairline());
            out->addWidget(pieces_.suggestionRow(suggestions[i], false));
        }
    }

    // Read once, so the notice, the arrow and the transcript below agree on whether it is folded.
    const bool open = state.showTranscript.get();
    // Folded, the transcript would hide that a passage was lost: say it here
    // for as long as the unfolded transcript would show it.
    const auto shown = dashboard::lastLines(model.lines.get(), transcriptShownLines);
    if (!open && std::any_of(shown.begin(), shown.end(), [](const TranscriptLine& line) { return line.untranscribed; })) {
        auto* notice = w::text("Un passage n'a pas été transcrit : langue non prise en charge.", 12,
                               FontWeight::medium, Theme::amber, true);
        notice->setObjectName("untranscribedNotice");
        out->addWidget(notice);
    }
    // The handler only flips the state. Nothing here shows or hides the lines in place: they are
    // added or left out when the card is next built.
    auto* toggle = iconTextButton(open ? "chevron.down" : "chevron.right", 11, "Transcription en direct", 12,
                                  FontWeight::medium, Theme::muted, [this] { state.showTranscript = !state.showTranscript.get(); });
    toggle->setObjectName("transcriptToggle");
    out->addWidget(toggle, 0, Qt::AlignLeft);
    if (open) out->addWidget(transcriptLines());
}

// Builds one row per recent line, with the speaker on the left and the wrapping text on the right.
// An empty transcript gives a single hint, and the loop then adds nothing.
QWidget* DashboardLiveCard::transcriptLines() {
    auto* holder = new QWidget;
    holder->setObjectName("transcript");
    auto* layout = w::column(6);
    holder->setLayout(layout);
    const auto& lines = model.lines.get();
    if (lines.empty()) layout->addWidget(w::text("Parlez : le texte apparaît ici.", 12, FontWeight::regular, Theme::muted));
    for (const auto& line : dashboard::lastLines(lines, transcriptShownLines)) {
        auto* rowLayout = w::row(8);
        const bool me = line.speaker == Speaker::me;
        auto* speaker = w::text(me ? "Moi" : "Autre", 11, FontWeight::semibold, me ? Theme::brand : Theme::muted);
        // One width for both speaker labels, so the texts start at the same left edge whoever
        // speaks.
        speaker->setFixedWidth(34);
        rowLayout->addWidget(speaker, 0, Qt::AlignTop);
        // Full ink is kept for words that are final and transcribed. A line still being recognised
        // is muted, and so is an untranscribed one even when it is marked final.
        auto* text = w::text(line.text, 13, FontWeight::regular, line.isFinal && !line.untranscribed ? Theme::ink : Theme::muted, true);
        text->setObjectName("transcriptLine");
        if (line.untranscribed) {
            // A notice, not words: it must not read as something said.
            QFont font = text->font();
            font.setItalic(true);
            text->setFont(font);
        }
        rowLayout->addWidget(text, 1);
        layout->addLayout(rowLayout);
    }
    return holder;
}

// Fills the card around a meeting: its heading, the context box, the brief once there is one, and
// the row of buttons. Both meeting and brief may be absent, so each part tests for what it shows.
void DashboardLiveCard::meetingContent(QVBoxLayout* out, Clock::time_point now) {
    // The meeting a brief was asked for goes before the next one in the calendar, so the heading
    // stays with the brief being shown.
    const auto& meeting = model.briefMeeting.get() ? model.briefMeeting.get() : model.nextMeeting.get();
    const auto& brief = model.brief.get();
    auto* content = w::column(14);
    auto* header = w::row(8);
    std::string label = "PRÉPARATION DE RENDEZ-VOUS";
    // A meeting whose id starts with "manuel" keeps the general caption, as does having no
    // meeting. Any other shows its relative label and start time instead.
    if (meeting && !meeting->id.starts_with("manuel"))
        label = dashboard::upperCased(BriefService::relativeLabel(meeting->start, now)) + " · " +
                dashboard::shortTime(meeting->start, env.calendar);
    auto* caption = w::surtitle(label, Theme::brand);
    caption->setObjectName("meetingCaption");
    header->addWidget(caption);
    header->addStretch(1);
    // The close button goes with the brief: without one there is nothing to dismiss.
    if (brief) {
        auto* close = iconTextButton("xmark", 10, "Fermer", 11, FontWeight::medium, Theme::muted, [this] { actions.today.dismissBrief(); });
        close->setAccessibleName("Fermer la fiche");
        close->setObjectName("dismissBrief");
        header->addWidget(close);
    }
    content->addLayout(header);
    if (meeting) {
        content->addWidget(w::text(meeting->title, 24, FontWeight::semibold, Theme::ink, true, 1, ui::FontDesign::serif));
        // The row is added only if the attendee line has text, so a meeting without it leaves no
        // blank gap under the title.
        if (const auto people = dashboard::attendeeLine(meeting->attendees, 3); !people.empty())
            content->addWidget(w::text(people, 12, FontWeight::regular, Theme::muted));
    }

    // Context box.
    auto* box = w::column(8);
    auto* titleRow = w::row(8);
    titleRow->addWidget(w::icon("person.wave.2.fill", 12, FontWeight::semibold, Theme::brand));
    titleRow->addWidget(w::text("Votre contexte & objectif pour ce rendez-vous", 12.5, FontWeight::semibold));
    titleRow->addStretch(1);
    // Read once for the icon, the label, the colour and the surface, so the button shows either
    // the start or the end of a dictation and not a mix. The press calls the same toggle in both
    // cases.
    const bool recording = model.isRecordingBriefContext.get();
    auto* dictateLabel = w::row(5);
    const ui::ThemeColor& dictateColor = recording ? Theme::danger : Theme::brand;
    dictateLabel->addWidget(w::icon(recording ? "stop.circle.fill" : "mic.fill", 11, FontWeight::semibold, dictateColor));
    dictateLabel->addWidget(w::text(recording ? "Terminer la dictée" : "Dicter le contexte", 11.5, FontWeight::semibold, dictateColor));
    auto* dictate = w::pressable(dictateLabel,
                                 recording ? w::plainSurface(&Theme::danger, 8, &Theme::danger, 0.12, 1)
                                           : w::plainSurface(&Theme::brandSoft, 8, &Theme::brand, 1, 0.35),
                                 10, 5, [this] { actions.today.toggleVoiceBriefContext(); });
    dictate->setObjectName("dictateContext");
    titleRow->addWidget(dictate);
    box->addLayout(titleRow);
    auto* inputRow = w::row(8);
    // Filled from the model, which receives each edit below, so a rebuild of the card brings back
    // what was typed.
    auto* field = new QLineEdit(QString::fromStdString(model.briefUserContext.get()));
    field->setObjectName("briefContext");
    field->setPlaceholderText(
        "Ex : 2ᵉ rendez-vous, il hésite sur le prix. Mon objectif : obtenir un essai d'un mois.");
    field->setFont(ui::systemFont(12.5));
    // Qt sends textEdited for a user's typing but not for setText, so filling the field from code
    // does not come back through here.
    QObject::connect(field, &QLineEdit::textEdited, field, [this](const QString& text) {
        // Written without a rebuild of the card, so the field keeps the focus.
        const bool hadContext = !QString::fromStdString(model.briefUserContext.get()).trimmed().isEmpty();
        // hadContext has to be taken before the write, or it would be compared with itself. Going
        // from an empty field to "a" schedules a refresh, "a" to "ab" does not, and typing only
        // spaces does not either, since both sides are trimmed. The hold covers just this one
        // write.
        holdRefresh = true;
        model.briefUserContext = text.toStdString();
        holdRefresh = false;
        // The column titles follow whether a context is written.
        if (hadContext != !text.trimmed().isEmpty()) scheduleRefresh();
    });
    QObject::connect(field, &QLineEdit::returnPressed, field, [this] { actions.today.prepareBrief(); });
    inputRow->addWidget(ui::fieldStyle(field, 8), 1);
    // While a brief is being prepared, a progress bar takes the button's place, so the button
    // cannot be pressed a second time.
    if (model.briefBusy.get()) {
        auto* busy = w::busyBar(24);
        inputRow->addSpacing(8);
        inputRow->addWidget(busy);
        inputRow->addSpacing(8);
    } else {
        auto* prepare = w::glassButton(brief ? "✨ Adapter la fiche" : "✨ Préparer la fiche", true, false,
                                       [this] { actions.today.prepareBrief(); });
        prepare->setObjectName("prepareBrief");
        inputRow->addWidget(prepare);
    }
    box->addLayout(inputRow);
    content->addWidget(w::panel(box, w::plainSurface(&Theme::paper2, 12), 12, 12));

    if (brief) {
        if (!brief->headline.empty()) content->addWidget(w::text(brief->headline, 17, FontWeight::semibold, Theme::ink, true));
        // Uses the same trimmed test as the edit handler above; the two have to stay alike, or the
        // titles would change without the refresh that shows them.
        const bool withContext = !QString::fromStdString(model.briefUserContext.get()).trimmed().isEmpty();
        // Each column has two titles for the same items, one for when a context is written and one
        // for when it is not. The items are pointers into the brief and are used only during this
        // build.
        const struct {
            const char* withTitle;
            const char* withoutTitle;
            const std::vector<std::string>* items;
        } columns[] = {
            {"POINTS CLÉS À METTRE EN AVANT", "CONTEXTE CLÉ", &brief->status},
            {"SUJETS & CHIFFRES CIBLES", "À RELANCER / TENIR", &brief->followUps},
            {"QUESTIONS STRATÉGIQUES", "QUESTIONS À POSER", &brief->questions},
        };
        auto* columnsRow = w::row(14);
        for (const auto& spec : columns) {
            auto* col = w::column(5);
            auto* title = w::surtitle(withContext ? spec.withTitle : spec.withoutTitle, Theme::brand);
            title->setObjectName("briefColumnTitle");
            col->addWidget(title);
            // At most three items per column; a shorter list ends earlier and an empty one leaves
            // just the title. The stretch after them keeps the items at the top when a
            // neighbouring column is taller.
            for (std::size_t i = 0; i < std::min<std::size_t>(3, spec.items->size()); ++i)
                col->addWidget(w::text("• " + (*spec.items)[i], 12.5, FontWeight::regular, Theme::ink, true));
            col->addStretch(1);
            columnsRow->addWidget(w::panel(col, w::plainSurface(&Theme::paper, 10), 10, 10), 1);
        }
        content->addLayout(columnsRow);
        if (!brief->watchOut.empty()) {
            auto* watch = w::row(6);
            watch->addWidget(w::icon("exclamationmark.triangle", 12, FontWeight::medium, Theme::amber), 0, Qt::AlignTop);
            watch->addWidget(w::text(brief->watchOut, 13, FontWeight::regular, Theme::amber, true), 1);
            content->addLayout(watch);
        }
        if (!brief->basedOn.empty()) {
            std::string sources = "D'après : ";
            // The separator goes before each source except the first: sources A and B give
            // "D'après : A · B".
            for (std::size_t i = 0; i < brief->basedOn.size(); ++i) sources += (i ? " · " : "") + brief->basedOn[i];
            content->addWidget(w::text(sources, 11, FontWeight::regular, Theme::muted, true));
        }
    }

    // Outside the test for a brief, so listening and the voice report can be started from this
    // card before anything is prepared.
    auto* buttons = w::row(10);
    buttons->addWidget(startStopButton());
    buttons->addWidget(pieces_.voiceReportButton());
    if (!model.calendarOK.get()) {
        auto* connect = w::glassButton("Connecter l'agenda", false, true, [this] { actions.setup.openCalendarSettings(); });
        connect->setObjectName("connectCalendar");
        buttons->addWidget(connect);
    }
    buttons->addStretch(1);
    content->addLayout(buttons);
    out->addLayout(content);
}

// Fills the card once a call has ended. The result has three forms: a summary with its buttons, an
// error with a retry, or, with neither, just the caption and title. A summary wins if an error is
// present too.
void DashboardLiveCard::afterCallContent(QVBoxLayout* out) {
    // Tested before the record, and it returns: while a summary is being made, whatever lastCall
    // holds is not shown.
    if (model.summaryBusy.get()) {
        auto* header = w::row(8);
        header->addWidget(w::busyBar(18));
        header->addWidget(w::surtitle("COMPTE RENDU EN COURS", Theme::muted));
        header->addStretch(1);
        out->addLayout(header);
        out->addWidget(w::text("Quelques secondes : résumé, actions et mail de suivi.", 13, FontWeight::regular, Theme::muted, true));
        return;
    }
    const auto& record = model.lastCall.get();
    // Without a record the card stays empty; the lines below dereference it, so this test must
    // come first.
    if (!record) return;
    auto* header = w::row(8);
    auto* caption = w::surtitle(dashboard::afterCallCaption(*record), Theme::brand);
    caption->setObjectName("afterCallCaption");
    header->addWidget(caption);
    header->addStretch(1);
    auto* all = w::glassButton("Tout voir", false, true, [this] { model.tab = HomeTab::calls; });
    header->addWidget(all);
    out->addLayout(header);
    out->addWidget(w::text(record->title(), 24, FontWeight::semibold, Theme::ink, true, 1, ui::FontDesign::serif));
    if (record->summary) {
        auto* points = w::text(dashboard::summaryLine(*record->summary), 13, FontWeight::regular, Theme::muted, true);
        points->setObjectName("summaryLine");
        out->addWidget(points);
        auto* buttons = w::row(8);
        // The draft button is offered only if the record yields a follow-up text.
        if (CallExporter::followUpText(*record)) {
            // Setting previewMailRecord is the whole request. The record is read from the model at
            // the press, so it is the last call of that moment and not the one seen while
            // building.
            auto* preview = w::glassButton("Voir / Copier le brouillon de mail", true, false,
                                           [this] { model.previewMailRecord = model.lastCall.get(); });
            preview->setObjectName("previewMail");
            buttons->addWidget(preview);
        }
        // The handler looks up the last call again when pressed and does nothing if there is none
        // by then, since the test made while building says nothing about that later moment.
        auto* copy = w::glassButton("Copier les notes", false, false,
                                    [this] { if (model.lastCall.get()) actions.window.copyText(CallExporter::markdown(*model.lastCall.get())); });
        copy->setObjectName("copyNotes");
        buttons->addWidget(copy);
        buttons->addWidget(pieces_.voiceReportButton());
        buttons->addStretch(1);
        out->addLayout(buttons);
    } else if (record->summaryError) {
        out->addWidget(w::text(*record->summaryError, 13, FontWeight::regular, Theme::amber, true));
        auto* buttons = w::row(8);
        auto* retry = w::glassButton("Réessayer le résumé", false, false, [this] { actions.calls.retrySummary(); });
        retry->setObjectName("retrySummary");
        buttons->addWidget(retry);
        buttons->addWidget(pieces_.voiceReportButton());
        buttons->addStretch(1);
        out->addLayout(buttons);
    }
}

// Fills the card when there is neither a call nor a meeting to show: a title, a hint, the ways to
// start, and on request a form for preparing a meeting by hand.
void DashboardLiveCard::emptyContent(QVBoxLayout* out) {
    auto* title = w::text(dashboard::emptyCardTitle(model), 24, FontWeight::semibold, Theme::ink, true, 1, ui::FontDesign::serif);
    title->setObjectName("emptyTitle");
    out->addWidget(title);
    out->addWidget(w::text("Choisissez vos modes ci-dessus (Vente, Quant, Code, STAR…), lancez l'écoute ou dictez un compte "
                           "rendu après un rendez-vous.",
                           13, FontWeight::regular, Theme::muted, true));
    auto* buttons = w::row(10);
    buttons->addWidget(startStopButton());
    buttons->addWidget(pieces_.voiceReportButton());
    const bool open = state.showManualBrief.get();
    // Only flips the state: the form and the button's new label come with the next build.
    auto* toggle = w::glassButton(open ? "Fermer" : "Préparer un RDV", false, true,
                                  [this] { state.showManualBrief = !state.showManualBrief.get(); });
    toggle->setObjectName("manualToggle");
    buttons->addWidget(toggle);
    // The example is offered to someone with no calls yet; either a history or a last call removes
    // it.
    if (model.history.get().empty() && !model.lastCall.get()) {
        auto* example = w::glassButton("Appel d'exemple", false, true, [this] { actions.today.tryExample(); });
        example->setObjectName("tryExample");
        buttons->addWidget(example);
    }
    buttons->addStretch(1);
    out->addLayout(buttons);
    // Folded, the form is not built at all. Its texts live in the view state, so they are still
    // there when it opens again.
    if (!open) return;

    auto* form = w::row(8);
    auto* name = new QLineEdit(QString::fromStdString(state.manualName.get()));
    name->setObjectName("manualName");
    name->setPlaceholderText("Sujet, poste ou nom du contact (ex: Entretien Quant Exotiques)");
    auto* email = new QLineEdit(QString::fromStdString(state.manualEmail.get()));
    email->setObjectName("manualEmail");
    email->setPlaceholderText("E-mail (facultatif)");
    auto* emailBox = ui::fieldStyle(email, 10);
    // The limit is set on the frame around the field, not on the field, so both stay narrow
    // together. The two boxes share the row equally until this one reaches 200; the name then
    // takes the rest.
    emailBox->setMaximumWidth(200);
    form->addWidget(ui::fieldStyle(name, 10), 1);
    form->addWidget(emailBox, 1);
    // The name and e-mail are read from the state at the press and handed over before the form is
    // folded. Folding does not clear them.
    auto* prepare = w::glassButton("Préparer", true, false, [this] {
        actions.today.prepareManual(state.manualName.get(), state.manualEmail.get());
        state.showManualBrief = false;
    });
    prepare->setObjectName("manualPrepare");
    // Either field is enough to prepare a meeting, so the button is disabled only when both are
    // empty.
    const auto updateEnabled = [this, prepare] {
        prepare->setEnabled(!state.manualName.get().empty() || !state.manualEmail.get().empty());
    };
    // Needed once by hand: textEdited does not fire for the text the fields were created with.
    updateEnabled();
    // The state is written first because updateEnabled reads the state and not the field.
    QObject::connect(name, &QLineEdit::textEdited, name, [this, updateEnabled](const QString& text) {
        state.manualName = text.toStdString();
        updateEnabled();
    });
    QObject::connect(email, &QLineEdit::textEdited, email, [this, updateEnabled](const QString& text) {
        state.manualEmail = text.toStdString();
        updateEnabled();
    });
    form->addWidget(prepare);
    auto* formBox = w::column(8);
    formBox->addLayout(form);
    auto* formPanel = w::panel(formBox, w::plainSurface(&Theme::paper2, 10), 12, 12);
    formPanel->setObjectName("manualForm");
    out->addWidget(formPanel);
}

// Builds the button shared by the listening, meeting and empty cards. One toggle serves its three
// labels; what a press means depends on the model at that moment.
QWidget* DashboardLiveCard::startStopButton() {
    const bool listening = model.listening.get();
    const bool pending = model.pendingStart.get();
    const ui::ThemeColor& color = listening ? Theme::danger : Theme::onBrand;
    auto* label = w::row(8);
    label->addWidget(w::icon(listening ? "stop.fill" : "play.fill", 11, FontWeight::semibold, color));
    // Listening is tested before pending: a running call reads as stop even if a start is also
    // pending, and only a pending start alone reads as cancel.
    label->addWidget(w::text(listening ? "Arrêter l'écoute" : pending ? "Annuler" : "Écouter cet appel", 13,
                             FontWeight::semibold, color));
    // The shortcut is shown next to the start and cancel labels and left out while listening.
    if (!listening) label->addWidget(w::text(model.listenHotkey.get(), 11, FontWeight::regular, color, false, 0.75));
    const auto surface = listening ? w::plainSurface(&Theme::danger, 10, &Theme::danger, 0.1, 0.6)
                                   : w::plainSurface(&Theme::brand, 10, &Theme::brand);
    auto* button = w::pressable(label, surface, 16, 0, [this] { actions.today.toggleListening(); });
    button->setObjectName("startStop");
    // The width comes from the size hint, so this has to follow the filling of the label. The
    // vertical padding is zero because the height is fixed at 34 here.
    button->setFixedSize(button->sizeHint().width(), 34);
    button->setEnabled(dashboard::startStopEnabled(model));
    return button;
}

}  // namespace orvanta
