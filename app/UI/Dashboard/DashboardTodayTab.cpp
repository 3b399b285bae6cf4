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

namespace {

// The live transcript's last lines, as many as it shows unfolded.
constexpr std::size_t transcriptShownLines = 8;

QWidget* card(QLayout* content, double padding, double radius) {
    auto* box = ui::glassCard(content, padding, radius);
    return box;
}

// A borderless button labelled by a row of an icon and a text.
QAbstractButton* iconTextButton(const std::string& symbol, double iconSize, const std::string& title, double textSize,
                                FontWeight weight, const ui::ThemeColor& color, std::function<void()> onPress) {
    auto* label = w::row(4);
    label->addWidget(w::icon(symbol, iconSize, FontWeight::semibold, color));
    label->addWidget(w::text(title, textSize, weight, color));
    return w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0, std::move(onPress));
}

}  // namespace

DashboardTodayTab::DashboardTodayTab(DashboardScope& scope, DashboardCallPieces& pieces)
    : DashboardPart(scope), pieces_(pieces), keyEditor_(scope) {}

QWidget* DashboardTodayTab::sectionHeader(const std::string& title, const std::string* trailing,
                                            std::function<void()> action) {
    auto* header = w::row(8);
    header->setContentsMargins(0, 0, 0, 6);
    header->addWidget(w::surtitle(title, Theme::ink));
    header->addStretch(1);
    if (trailing != nullptr) {
        auto* button = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0, std::move(action));
        button->layout()->addWidget(w::text(*trailing, 12, FontWeight::semibold, Theme::brand));
        button->setObjectName("sectionTrailing");
        header->addWidget(button);
    }
    auto* holder = new QWidget;
    holder->setLayout(header);
    return holder;
}

void DashboardTodayTab::build(QVBoxLayout* column, Clock::time_point now) {
    if (QWidget* examples = examplesRow()) column->addWidget(examples);
    if (model.issue.get()) column->addWidget(w::issueBanner(*model.issue.get()));

    if (!model.welcomeSeen.get()) {
        column->addWidget(welcomeCard());
    } else if (!model.accountOK() && model.keyStatus.get() == KeyStatus::checking) {
        column->addWidget(checkingCard());
    } else if (!model.accountOK()) {
        column->addWidget(connectCard());
    } else {
        const bool starting = dashboard::gettingStartedVisible(model, dictation.get());
        if (starting) column->addWidget(gettingStartedCard());
        column->addWidget(callModesBar());
        // A new user who has not finished the first steps sees them instead of the empty invitation.
        if (!(starting && dashboard::nowState(model, now) == dashboard::NowState::empty)) column->addWidget(nowCard(now));
    }

    const bool listening = model.listening.get();
    if (dashboard::showsNoteRow(dictation.get())) column->addWidget(noteRecordingRow());
    if (!listening && !model.suggestions.get().empty()) {
        auto* content = w::column(8);
        content->addWidget(pieces_.suggestionsPanel());
        column->addWidget(card(content, 18, 14));
    }
    if (!listening) column->addWidget(calendarCard(now));
    if (!listening && !model.pendingMails.get().empty()) column->addWidget(pendingMailsSection());
    if (!model.tasks.get().empty()) column->addWidget(tasksSection(now));
    if (!listening && !model.history.get().empty()) column->addWidget(recentsSection());
    column->addWidget(todayFooter());
}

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
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        layout->addSpacing(8);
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
    auto* box = card(content, 16, 14);
    box->setObjectName("pendingMailsSection");
    return box;
}

QWidget* DashboardTodayTab::recentsSection() {
    const auto& history = model.history.get();
    auto* content = w::column(8);
    const std::string trailing = "Tout voir";
    content->addWidget(sectionHeader("DERNIERS APPELS", &trailing, [this] {
        model.tab = HomeTab::calls;
        model.callsByClient = false;
    }));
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
    auto* box = card(content, 16, 14);
    box->setObjectName("recentsSection");
    return box;
}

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

QWidget* DashboardTodayTab::examplesRow() {
    if (!state.askFocused.get() || !state.askReady.get() || !state.question.get().empty()) return nullptr;
    auto* strip = new QWidget;
    auto* layout = w::row(6);
    strip->setLayout(layout);
    for (const auto& example : dashboard::askExamples(model)) {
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
    area->setFixedHeight(strip->sizeHint().height() + 8);
    area->viewport()->setAutoFillBackground(false);
    strip->setAutoFillBackground(false);
    return area;
}

QWidget* DashboardTodayTab::welcomeCard() {
    auto* content = w::column(16);
    auto* badge = ui::BrandBadge{40}.make();
    badge->setObjectName("welcomeBadge");
    content->addWidget(badge, 0, Qt::AlignLeft);
    content->addWidget(w::text("Orva vous aide pendant et après vos appels.", 28, FontWeight::semibold, Theme::ink, true, 1,
                               ui::FontDesign::serif));
    auto* points = w::column(10);
    const struct {
        const char* symbol;
        const char* title;
        const char* text;
    } rows[] = {
        {"waveform", "Pendant", "la bonne réponse sous les yeux (Vente, Entretien, Quant, Code…)"},
        {"doc.text", "Après", "compte rendu, actions et mail de suivi prêt à copier"},
        {"mic", "Partout", "dictée intelligente avec votre vocabulaire métier"},
    };
    for (const auto& point : rows) {
        auto* line = w::row(10);
        auto* symbol = w::icon(point.symbol, 14, FontWeight::medium, Theme::brand);
        symbol->setFixedWidth(22);
        line->addWidget(symbol);
        // One run of text: the title in semibold, then the text, wrapping together.
        auto* run = w::text("", 15, FontWeight::regular, Theme::ink, true);
        run->setTextFormat(Qt::RichText);
        run->setText(QStringLiteral("<span style=\"font-weight:600\">%1 : </span>%2")
                         .arg(QString::fromUtf8(point.title).toHtmlEscaped(), QString::fromUtf8(point.text).toHtmlEscaped()));
        line->addWidget(run, 1);
        points->addLayout(line);
    }
    content->addLayout(points);
    auto* start = w::glassButton("Commencer", true, false, [this] {
        model.welcomeSeen = true;
        (env.preferences != nullptr ? *env.preferences : platform::Preferences::standard())
            .setBool("orva.welcomeSeen", true);
    });
    start->setObjectName("welcomeStart");
    content->addWidget(start, 0, Qt::AlignLeft);
    auto* box = card(content, 28, 14);
    box->setObjectName("welcomeCard");
    return box;
}

// While the keychain has not answered, neither "connect" nor the call cards:
// nothing is known yet of the key or the account.
QWidget* DashboardTodayTab::checkingCard() {
    auto* content = w::column(8);
    content->addWidget(w::text("Vérification de votre connexion…", 17, FontWeight::semibold, Theme::ink, true, 1,
                               ui::FontDesign::serif));
    content->addWidget(w::text("Orva lit votre clé et votre compte dans le trousseau de la session. S'il vous demande "
                               "son mot de passe, saisissez-le dans sa fenêtre.",
                               13, FontWeight::regular, Theme::muted, true));
    auto* box = card(content, 20, 14);
    box->setObjectName("checkingCard");
    return box;
}

QWidget* DashboardTodayTab::connectCard() {
    auto* content = w::column(12);
    content->addWidget(w::text("Connectez-vous pour commencer.", 24, FontWeight::semibold, Theme::ink, true, 1,
                               ui::FontDesign::serif));
    content->addWidget(w::text("Votre compte donne accès à l'assistant pendant vos appels, aux comptes rendus et aux mails "
                               "de suivi. Seul du texte est envoyé, jamais l'audio.",
                               13, FontWeight::regular, Theme::muted, true));
    auto* signIn = w::glassButton("Se connecter ou créer un compte", true, false, [this] { actions.setup.signIn(); });
    signIn->setObjectName("signIn");
    content->addWidget(signIn, 0, Qt::AlignLeft);
    // A sign-in that could not go on says why here, where it was started, with
    // the ways to use the assistant without an account.
    if (const std::string& problem = model.signInProblem.get(); !problem.empty()) {
        const std::string otherWays =
            keyEditor_.expertMode() ? "Sans compte, Orva fonctionne aussi avec votre propre clé API (ci-dessous) ou avec un serveur "
                           "LLM local (Ollama), à choisir dans Réglages → IA (expert)."
                         : "Sans compte, Orva fonctionne aussi avec votre propre clé API ou avec un serveur LLM local "
                           "(Ollama) : touchez cinq fois la version dans Réglages → Compte pour passer en mode expert, "
                           "puis choisissez-les dans Réglages → IA (expert).";
        auto* failure = w::text(problem, 13, FontWeight::semibold, Theme::amber, true);
        failure->setObjectName("signInProblem");
        content->addWidget(failure);
        auto* other = w::text(otherWays, 13, FontWeight::regular, Theme::muted, true);
        other->setObjectName("signInOtherWays");
        content->addWidget(other);
    }
    if (keyEditor_.expertMode()) {
        auto* editor = keyEditor_.build();
        editor->setContentsMargins(0, 8, 0, 0);
        content->addWidget(editor);
    }
    auto* box = card(content, 24, 14);
    box->setObjectName("connectCard");
    return box;
}

QWidget* DashboardTodayTab::gettingStartedCard() {
    const auto steps = dashboard::gettingStartedSteps(model, dictation.get());
    const auto progress = GettingStarted::progress(steps);
    auto* content = w::column(6);
    auto* header = w::row(8);
    header->setContentsMargins(0, 0, 0, 4);
    auto* caption = w::surtitle("PRISE EN MAIN · " + std::to_string(progress.done) + " SUR " + std::to_string(progress.total),
                                Theme::brand);
    caption->setObjectName("gettingStartedCaption");
    header->addWidget(caption);
    header->addStretch(1);
    auto* hide = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0, [this] {
        model.gettingStartedHidden = true;
        (env.preferences != nullptr ? *env.preferences : platform::Preferences::standard())
            .setBool("orva.gettingStartedHidden", true);
    });
    hide->layout()->addWidget(w::text("Masquer", 12, FontWeight::medium, Theme::muted));
    hide->setObjectName("gettingStartedHide");
    header->addWidget(hide);
    content->addLayout(header);
    for (const auto& step : steps) {
        auto* rowLayout = w::row(10);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        auto* mark = w::icon(step.done ? "checkmark.circle.fill" : "circle", 15, FontWeight::regular,
                             step.done ? Theme::ok : Theme::line);
        rowLayout->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = w::column(2);
        texts->addWidget(w::text(step.title, 13, FontWeight::semibold, step.done ? Theme::muted : Theme::ink));
        if (!step.done) texts->addWidget(w::text(step.detail, 12, FontWeight::regular, Theme::muted, true));
        if (step.id == "permissions" && !step.done && state.showPermissions.get()) {
            auto* panelHolder = w::column(0);
            panelHolder->setContentsMargins(0, 6, 0, 0);
            panelHolder->addWidget(permissionsPanel());
            texts->addLayout(panelHolder);
        }
        rowLayout->addLayout(texts, 1);
        rowLayout->addSpacing(8);
        if (!step.done) {
            auto* button = w::glassButton(step.actionLabel, step.action == GettingStartedStep::Action::example, false,
                                          [this, action = step.action] {
                                              switch (action) {
                                                  case GettingStartedStep::Action::example: actions.today.tryExample(); break;
                                                  case GettingStartedStep::Action::permissions:
                                                      state.showPermissions = !state.showPermissions.get();
                                                      break;
                                                  case GettingStartedStep::Action::dictation: model.tab = HomeTab::write; break;
                                                  case GettingStartedStep::Action::calendar: actions.setup.connectCalendar(); break;
                                              }
                                          });
            button->setObjectName(QStringLiteral("step-%1").arg(QString::fromStdString(step.id)));
            rowLayout->addWidget(button, 0, Qt::AlignTop);
        }
        content->addLayout(rowLayout);
    }
    auto* box = card(content, 20, 14);
    box->setObjectName("gettingStartedCard");
    return box;
}

QWidget* DashboardTodayTab::permissionsPanel() {
    auto* panelLayout = w::column(10);
    const auto permissionRow = [&](bool done, const char* title, const char* detail, QLayout* button) {
        auto* rowLayout = w::row(8);
        rowLayout->addWidget(w::icon(done ? "checkmark.circle.fill" : "circle", 13, FontWeight::regular,
                                     done ? Theme::ok : Theme::line));
        rowLayout->addWidget(w::text(title, 12, FontWeight::semibold));
        rowLayout->addWidget(w::text(detail, 12, FontWeight::regular, Theme::muted, true), 1);
        panelLayout->addLayout(rowLayout);
        // The buttons on a line of their own, under the text: three of them
        // beside it would leave neither room to be read.
        if (!done) {
            auto* buttons = w::row(0);
            buttons->addSpacing(21);
            buttons->addLayout(button);
            buttons->addStretch(1);
            panelLayout->addLayout(buttons);
        } else {
            delete button;
        }
    };
    auto* micButton = w::row(0);
    if (!model.micOK.get()) {
        auto* mic = w::glassButton("Autoriser le micro", false, false, [this] { actions.setup.requestMic(); });
        mic->setObjectName("requestMic");
        micButton->addWidget(mic);
    }
    permissionRow(model.micOK.get(), "Microphone", "pour transcrire votre voix", micButton);
    auto* screenButtons = w::row(6);
    if (!model.screenOK.get()) {
        auto* allow = w::glassButton("Autoriser", false, false, [this] { actions.setup.requestScreen(); });
        allow->setObjectName("requestScreen");
        screenButtons->addWidget(allow);
        auto* relaunch = w::glassButton("Relancer " + std::string(Brand::name), false, true, [this] { actions.setup.relaunch(); });
        relaunch->setObjectName("relaunch");
        screenButtons->addWidget(relaunch);
        auto* trouble = w::glassButton("Un souci ?", false, true, [this] { actions.setup.resetScreenPermission(); });
        trouble->setObjectName("resetScreenPermission");
        screenButtons->addWidget(trouble);
    }
    permissionRow(model.screenOK.get(), "Enregistrement de l'écran",
                  "pour entendre vos interlocuteurs ; aucune image n'est enregistrée", screenButtons);
    if (!model.accessHelp.get().empty()) {
        auto* help = w::text(model.accessHelp.get(), 12, FontWeight::regular, Theme::amber, true);
        help->setObjectName("accessHelp");
        panelLayout->addWidget(help);
    }
    if (!std::holds_alternative<EngineReady>(model.engineState.get()))
        panelLayout->addWidget(w::text("Le modèle de transcription se prépare en arrière-plan (une seule fois).", 12,
                                       FontWeight::regular, Theme::muted, true));
    auto* holder = new QWidget;
    holder->setObjectName("permissionsPanel");
    holder->setLayout(panelLayout);
    return holder;
}

QWidget* DashboardTodayTab::callModesBar() {
    auto* content = w::column(10);
    auto* header = w::row(8);
    header->addWidget(w::icon("waveform", 11, FontWeight::semibold, Theme::brand));
    header->addWidget(w::text("Orva vous aide en mode", 12.5, FontWeight::regular, Theme::muted));

    auto* menuLabel = w::row(4);
    menuLabel->addWidget(w::text(dashboard::modesMenuLabel(model.activeModes.get()), 12.5, FontWeight::semibold));
    menuLabel->addWidget(w::text("▾", 10, FontWeight::semibold, Theme::muted));
    auto* menuButton = w::pressable(menuLabel, w::plainSurface(nullptr, 0, nullptr), 0, 0, {});
    menuButton->setObjectName("modesMenuButton");
    menuButton->setToolTip(
        "Choisissez un ou plusieurs modes : Orva adapte ses réponses (objections, STAR, formules, code…)");
    auto* menu = new QMenu(menuButton);
    menu->setObjectName("modesMenu");
    for (CallMode mode : allCases<CallMode>()) {
        auto* action = menu->addAction(QString::fromUtf8(toRaw(mode).data(), static_cast<qsizetype>(toRaw(mode).size())));
        action->setCheckable(true);
        const auto& active = model.activeModes.get();
        action->setChecked(std::find(active.begin(), active.end(), mode) != active.end());
        QObject::connect(action, &QAction::triggered, menu, [this, mode] { actions.today.toggleCallMode(mode); });
    }
    QObject::connect(menuButton, &QAbstractButton::clicked, menuButton,
                     [menuButton, menu] { menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height()))); });
    header->addWidget(menuButton);
    header->addStretch(1);
    header->addSpacing(4);
    if (model.listening.get()) {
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

QWidget* DashboardTodayTab::quickActionsBar() {
    auto* holder = new QWidget;
    holder->setObjectName("quickActions");
    auto* flow = ui::WrapLayout{6, 6}.make(holder);
    for (const auto& quick : combinedQuickActions(model.activeModes.get())) {
        auto* label = w::row(4);
        label->addWidget(w::icon("sparkle", 10, FontWeight::semibold, Theme::brand));
        label->addWidget(w::text(quick.label, 12, FontWeight::medium));
        auto* button = w::pressable(label, w::plainSurface(&Theme::paper2, 8), 10, 6,
                                    [this, prompt = quick.prompt] { actions.today.triggerInstantHelp(prompt); });
        button->setObjectName("quickAction");
        button->setToolTip(QString::fromStdString(quick.prompt));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        flow->addWidget(button);
    }
    return holder;
}

QWidget* DashboardTodayTab::nowCard(Clock::time_point now) {
    auto* content = w::column(14);
    const auto nowState = dashboard::nowState(model, now);
    auto* inner = w::column(12);
    switch (nowState) {
        case dashboard::NowState::listening: listeningContent(inner); break;
        case dashboard::NowState::meeting: meetingContent(inner, now); break;
        case dashboard::NowState::afterCall: afterCallContent(inner); break;
        case dashboard::NowState::empty: emptyContent(inner); break;
    }
    content->addLayout(inner);
    auto* box = card(content, 20, 14);
    static constexpr const char* names[] = {"nowCard-listening", "nowCard-meeting", "nowCard-afterCall", "nowCard-empty"};
    box->setObjectName(names[static_cast<int>(nowState)]);
    return box;
}

void DashboardTodayTab::listeningContent(QVBoxLayout* out) {
    auto* header = w::row(8);
    header->addWidget(w::dot(8, &Theme::danger));
    auto* caption = w::surtitle(dashboard::listeningCaption(model.activeModes.get()), Theme::danger);
    caption->setObjectName("listeningCaption");
    header->addWidget(caption);
    header->addStretch(1);
    header->addWidget(startStopButton());
    out->addLayout(header);

    const auto& suggestions = model.suggestions.get();
    if (suggestions.empty()) {
        auto* waiting = w::text(model.testPending.get()
                                    ? "Le modèle réfléchit…"
                                    : "Les réponses apparaîtront ici et dans la fenêtre flottante. Utilisez les boutons "
                                      "ci-dessus pour demander une aide ciblée.",
                                13, FontWeight::regular, Theme::muted, true);
        waiting->setObjectName("waitingText");
        out->addWidget(waiting);
    } else {
        out->addWidget(pieces_.suggestionRow(suggestions[0], true));
        for (std::size_t i = 1; i < std::min<std::size_t>(3, suggestions.size()); ++i) {
            out->addWidget(w::hairline());
            out->addWidget(pieces_.suggestionRow(suggestions[i], false));
        }
    }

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
    auto* toggle = iconTextButton(open ? "chevron.down" : "chevron.right", 11, "Transcription en direct", 12,
                                  FontWeight::medium, Theme::muted, [this] { state.showTranscript = !state.showTranscript.get(); });
    toggle->setObjectName("transcriptToggle");
    out->addWidget(toggle, 0, Qt::AlignLeft);
    if (open) out->addWidget(transcriptLines());
}

QWidget* DashboardTodayTab::transcriptLines() {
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
        speaker->setFixedWidth(34);
        rowLayout->addWidget(speaker, 0, Qt::AlignTop);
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

void DashboardTodayTab::meetingContent(QVBoxLayout* out, Clock::time_point now) {
    const auto& meeting = model.briefMeeting.get() ? model.briefMeeting.get() : model.nextMeeting.get();
    const auto& brief = model.brief.get();
    auto* content = w::column(14);
    auto* header = w::row(8);
    std::string label = "PRÉPARATION DE RENDEZ-VOUS";
    if (meeting && !meeting->id.starts_with("manuel"))
        label = dashboard::upperCased(BriefService::relativeLabel(meeting->start, now)) + " · " +
                dashboard::shortTime(meeting->start, env.calendar);
    auto* caption = w::surtitle(label, Theme::brand);
    caption->setObjectName("meetingCaption");
    header->addWidget(caption);
    header->addStretch(1);
    if (brief) {
        auto* close = iconTextButton("xmark", 10, "Fermer", 11, FontWeight::medium, Theme::muted, [this] { actions.today.dismissBrief(); });
        close->setAccessibleName("Fermer la fiche");
        close->setObjectName("dismissBrief");
        header->addWidget(close);
    }
    content->addLayout(header);
    if (meeting) {
        content->addWidget(w::text(meeting->title, 24, FontWeight::semibold, Theme::ink, true, 1, ui::FontDesign::serif));
        if (const auto people = dashboard::attendeeLine(meeting->attendees, 3); !people.empty())
            content->addWidget(w::text(people, 12, FontWeight::regular, Theme::muted));
    }

    // Context box.
    auto* box = w::column(8);
    auto* titleRow = w::row(8);
    titleRow->addWidget(w::icon("person.wave.2.fill", 12, FontWeight::semibold, Theme::brand));
    titleRow->addWidget(w::text("Votre contexte & objectif pour ce rendez-vous", 12.5, FontWeight::semibold));
    titleRow->addStretch(1);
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
    auto* field = new QLineEdit(QString::fromStdString(model.briefUserContext.get()));
    field->setObjectName("briefContext");
    field->setPlaceholderText(
        "Ex : 2ᵉ rendez-vous, il hésite sur le prix. Mon objectif : obtenir un essai d'un mois.");
    field->setFont(ui::systemFont(12.5));
    QObject::connect(field, &QLineEdit::textEdited, field, [this](const QString& text) {
        // Written without a rebuild of the card, so the field keeps the focus.
        const bool hadContext = !QString::fromStdString(model.briefUserContext.get()).trimmed().isEmpty();
        holdRefresh = true;
        model.briefUserContext = text.toStdString();
        holdRefresh = false;
        // The column titles follow whether a context is written.
        if (hadContext != !text.trimmed().isEmpty()) scheduleRefresh();
    });
    QObject::connect(field, &QLineEdit::returnPressed, field, [this] { actions.today.prepareBrief(); });
    inputRow->addWidget(ui::fieldStyle(field, 8), 1);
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
        const bool withContext = !QString::fromStdString(model.briefUserContext.get()).trimmed().isEmpty();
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
            for (std::size_t i = 0; i < brief->basedOn.size(); ++i) sources += (i ? " · " : "") + brief->basedOn[i];
            content->addWidget(w::text(sources, 11, FontWeight::regular, Theme::muted, true));
        }
    }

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

void DashboardTodayTab::afterCallContent(QVBoxLayout* out) {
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
        if (CallExporter::followUpText(*record)) {
            auto* preview = w::glassButton("Voir / Copier le brouillon de mail", true, false,
                                           [this] { model.previewMailRecord = model.lastCall.get(); });
            preview->setObjectName("previewMail");
            buttons->addWidget(preview);
        }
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

void DashboardTodayTab::emptyContent(QVBoxLayout* out) {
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
    auto* toggle = w::glassButton(open ? "Fermer" : "Préparer un RDV", false, true,
                                  [this] { state.showManualBrief = !state.showManualBrief.get(); });
    toggle->setObjectName("manualToggle");
    buttons->addWidget(toggle);
    if (model.history.get().empty() && !model.lastCall.get()) {
        auto* example = w::glassButton("Appel d'exemple", false, true, [this] { actions.today.tryExample(); });
        example->setObjectName("tryExample");
        buttons->addWidget(example);
    }
    buttons->addStretch(1);
    out->addLayout(buttons);
    if (!open) return;

    auto* form = w::row(8);
    auto* name = new QLineEdit(QString::fromStdString(state.manualName.get()));
    name->setObjectName("manualName");
    name->setPlaceholderText("Sujet, poste ou nom du contact (ex: Entretien Quant Exotiques)");
    auto* email = new QLineEdit(QString::fromStdString(state.manualEmail.get()));
    email->setObjectName("manualEmail");
    email->setPlaceholderText("E-mail (facultatif)");
    auto* emailBox = ui::fieldStyle(email, 10);
    emailBox->setMaximumWidth(200);
    form->addWidget(ui::fieldStyle(name, 10), 1);
    form->addWidget(emailBox, 1);
    auto* prepare = w::glassButton("Préparer", true, false, [this] {
        actions.today.prepareManual(state.manualName.get(), state.manualEmail.get());
        state.showManualBrief = false;
    });
    prepare->setObjectName("manualPrepare");
    const auto updateEnabled = [this, prepare] {
        prepare->setEnabled(!state.manualName.get().empty() || !state.manualEmail.get().empty());
    };
    updateEnabled();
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

QWidget* DashboardTodayTab::startStopButton() {
    const bool listening = model.listening.get();
    const bool pending = model.pendingStart.get();
    const ui::ThemeColor& color = listening ? Theme::danger : Theme::onBrand;
    auto* label = w::row(8);
    label->addWidget(w::icon(listening ? "stop.fill" : "play.fill", 11, FontWeight::semibold, color));
    label->addWidget(w::text(listening ? "Arrêter l'écoute" : pending ? "Annuler" : "Écouter cet appel", 13,
                             FontWeight::semibold, color));
    if (!listening) label->addWidget(w::text(model.listenHotkey.get(), 11, FontWeight::regular, color, false, 0.75));
    const auto surface = listening ? w::plainSurface(&Theme::danger, 10, &Theme::danger, 0.1, 0.6)
                                   : w::plainSurface(&Theme::brand, 10, &Theme::brand);
    auto* button = w::pressable(label, surface, 16, 0, [this] { actions.today.toggleListening(); });
    button->setObjectName("startStop");
    button->setFixedSize(button->sizeHint().width(), 34);
    button->setEnabled(dashboard::startStopEnabled(model));
    return button;
}

QWidget* DashboardTodayTab::noteRecordingRow() {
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
    auto* box = card(layout, 14, 12);
    box->setObjectName("noteRecordingRow");
    return box;
}

QWidget* DashboardTodayTab::calendarCard(Clock::time_point now) {
    const auto& calendar = env.calendar;
    const CalendarViewScope scope = state.calendarScope.get();
    const int offset = state.calendarPageOffset.get();
    const auto days = dashboard::calendarDays(scope, offset, now, calendar);
    const auto meetings = dashboard::allKnownMeetings(model);
    const auto selected = state.selectedCalendarDate.get();

    auto* content = w::column(12);
    auto* header = w::row(8);
    header->addWidget(w::icon("calendar", 13, FontWeight::semibold, Theme::brand));
    auto* title = w::text("AGENDA & ÉCHÉANCES · " +
                              dashboard::upperCased(dashboard::calendarMonthLabel(days, scope, now, calendar)),
                          11, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::standard, 0.6);
    title->setObjectName("calendarTitle");
    header->addWidget(title);
    header->addStretch(1);
    if (!(dashboard::sameDay(selected, now, calendar) && offset == 0)) {
        auto* today = w::glassButton("Aujourd'hui", false, true, [this] {
            state.selectedCalendarDate = env.now();
            state.calendarPageOffset = 0;
        });
        today->setObjectName("calendarToday");
        header->addWidget(today);
    }
    auto* pill = w::row(2);
    for (int step : {-1, 1}) {
        auto* label = w::row(0);
        label->addWidget(w::icon(step < 0 ? "chevron.left" : "chevron.right.page", 11, FontWeight::semibold, Theme::ink), 0,
                         Qt::AlignCenter);
        auto* button = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                    [this, step] { state.calendarPageOffset = state.calendarPageOffset.get() + step; });
        button->setObjectName(step < 0 ? "calendarPrevious" : "calendarNext");
        button->setFixedSize(24, 24);
        pill->addWidget(button);
    }
    header->addWidget(w::panel(pill, w::plainSurface(&Theme::paper2, 8), 0, 0));
    ui::ChipPicker<CalendarViewScope> picker;
    picker.options = {CalendarViewScope::week, CalendarViewScope::month};
    picker.selection = scope;
    picker.title = [](const CalendarViewScope& s) { return std::string(toRaw(s)); };
    picker.onSelect = [this](const CalendarViewScope& s) {
        state.calendarScope = s;
        state.calendarPageOffset = 0;
    };
    auto* chips = picker.make();
    chips->setObjectName("calendarScope");
    header->addWidget(chips);
    content->addLayout(header);

    if (scope == CalendarViewScope::week) {
        auto* strip = w::row(6);
        for (std::size_t i = 0; i < days.size(); ++i) {
            const std::string letter(dashboard::dayLetters[i % 7]);
            strip->addWidget(calendarDayCell(days[i], &letter, false, meetings, now), 1);
        }
        content->addLayout(strip);
    } else {
        auto* letters = w::row(6);
        for (const auto letter : dashboard::dayLetters) {
            auto* label = w::text(std::string(letter), 10, FontWeight::semibold, Theme::muted);
            label->setAlignment(Qt::AlignCenter);
            letters->addWidget(label, 1);
        }
        content->addLayout(letters);
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        for (std::size_t i = 0; i < days.size(); ++i)
            grid->addWidget(calendarDayCell(days[i], nullptr, true, meetings, now), static_cast<int>(i / 7),
                            static_cast<int>(i % 7));
        for (int c = 0; c < 7; ++c) grid->setColumnStretch(c, 1);
        content->addLayout(grid);
    }

    auto* dayRow = w::row(12);
    dayRow->setContentsMargins(0, 2, 0, 0);
    auto* dayTitle = w::text(dashboard::selectedDayTitle(selected, now, calendar), 12, FontWeight::semibold);
    dayTitle->setObjectName("selectedDayTitle");
    dayRow->addWidget(dayTitle);
    dayRow->addStretch(1);
    for (const auto& [color, legend] : {std::pair{&Theme::brand, "RDV"}, std::pair{&Theme::amber, "Échéance"}}) {
        auto* item = w::row(4);
        item->addWidget(w::dot(6, color));
        item->addWidget(w::text(legend, 10.5, FontWeight::regular, Theme::muted));
        dayRow->addLayout(item);
    }
    if (!model.calendarOK.get()) {
        auto* connect = w::glassButton("Connecter l'agenda", false, true, [this] { actions.setup.openCalendarSettings(); });
        connect->setObjectName("calendarConnect");
        dayRow->addWidget(connect);
    }
    content->addLayout(dayRow);

    const auto dayMeetings = dashboard::meetingsOn(meetings, selected, calendar);
    const auto dayTasks = dashboard::tasksOn(model.tasks.get(), selected, calendar);
    if (dayMeetings.empty() && dayTasks.empty()) {
        auto* none = w::text("Aucun rendez-vous ni échéance ce jour.", 12.5, FontWeight::regular, Theme::muted);
        none->setObjectName("calendarEmpty");
        none->setContentsMargins(0, 4, 0, 4);
        content->addWidget(none);
    } else {
        auto* list = w::column(6);
        for (const auto& meeting : dayMeetings) list->addWidget(agendaRow(meeting));
        for (const auto& item : dayTasks) list->addWidget(dueRow(item));
        content->addLayout(list);
    }
    auto* box = card(content, 16, 14);
    box->setObjectName("calendarCard");
    return box;
}

QWidget* DashboardTodayTab::calendarDayCell(Clock::time_point day, const std::string* letter, bool compact,
                                              const std::vector<UpcomingMeeting>& meetings, Clock::time_point now) {
    const auto& calendar = env.calendar;
    const bool selected = dashboard::sameDay(day, state.selectedCalendarDate.get(), calendar);
    const bool today = dashboard::sameDay(day, now, calendar);
    const bool hasMeeting = !dashboard::meetingsOn(meetings, day, calendar).empty();
    const bool hasTask = !dashboard::tasksOn(model.tasks.get(), day, calendar).empty();
    auto* stack = w::column(compact ? 3 : 4);
    if (letter != nullptr) {
        auto* label = w::text(*letter, 10, FontWeight::semibold,
                              selected ? Theme::onBrand : today ? Theme::brand : Theme::muted, false, selected ? 0.85 : 1);
        label->setAlignment(Qt::AlignCenter);
        stack->addWidget(label);
    }
    auto* number = w::text(std::to_string(static_cast<unsigned>(calendar.day(day).day())), compact ? 12.5 : 14,
                           selected || today ? FontWeight::bold : FontWeight::semibold,
                           selected ? Theme::onBrand : today ? Theme::brand : Theme::ink);
    number->setAlignment(Qt::AlignCenter);
    number->setObjectName("dayNumber");
    stack->addWidget(number);
    auto* markers = w::row(3);
    markers->addStretch(1);
    if (hasMeeting) markers->addWidget(w::dot(5, selected ? &Theme::onBrand : &Theme::brand));
    if (hasTask) markers->addWidget(w::dot(5, selected ? &Theme::onBrand : &Theme::amber, selected ? 0.85 : 1));
    if (!hasMeeting && !hasTask) markers->addWidget(w::dot(5, nullptr));
    markers->addStretch(1);
    stack->addLayout(markers);
    const auto surface = selected ? w::plainSurface(&Theme::brand, 10, &Theme::brand)
                         : today  ? w::plainSurface(&Theme::brandSoft, 10, &Theme::brand, 1, 0.5)
                                  : w::plainSurface(&Theme::paper, 10);
    auto* cell = w::pressable(stack, surface, 0, compact ? 6 : 8, [this, day] { state.selectedCalendarDate = day; });
    cell->setObjectName(selected ? "dayCellSelected" : today ? "dayCellToday" : "dayCell");
    cell->setProperty("meetingMarker", hasMeeting);
    cell->setProperty("taskMarker", hasTask);
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cell->setMinimumWidth(10);
    return cell;
}

QWidget* DashboardTodayTab::agendaRow(const UpcomingMeeting& meeting) {
    auto* layout = w::row(12);
    auto* time = w::text(dashboard::shortTime(meeting.start, env.calendar), 12.5, FontWeight::bold, Theme::brand);
    time->setFixedWidth(46);
    layout->addWidget(time);
    auto* texts = w::column(1);
    auto* title = w::text(meeting.title, 13, FontWeight::semibold);
    texts->addWidget(title);
    if (const auto people = dashboard::attendeeLine(meeting.attendees, 2); !people.empty())
        texts->addWidget(w::text(people, 11.5, FontWeight::regular, Theme::muted));
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    auto* prepare = w::glassButton("Préparer", false, true, [this, id = meeting.id] { actions.today.prepareMeeting(id); });
    prepare->setObjectName("agendaPrepare");
    layout->addWidget(prepare);
    auto* row = w::panel(layout, w::plainSurface(&Theme::paper, 10), 12, 8);
    row->setObjectName("agendaRow");
    return row;
}

QWidget* DashboardTodayTab::dueRow(const BoardItem& item) {
    auto* layout = w::row(10);
    layout->addWidget(w::dot(7, &Theme::amber));
    layout->addWidget(w::text(item.task, 12.5, FontWeight::medium));
    if (!item.contact.empty()) layout->addWidget(w::text("· " + item.contact, 12, FontWeight::regular, Theme::muted));
    layout->addStretch(1);
    auto* done = w::glassButton("Fait", false, true,
                                [this, call = item.callID, index = item.index] { actions.calls.toggleTask(call, static_cast<int>(index)); });
    done->setObjectName("dueDone");
    layout->addWidget(done);
    auto* row = w::panel(layout, w::plainSurface(&Theme::paper, 9), 10, 7);
    row->setObjectName("dueRow");
    return row;
}

QWidget* DashboardTodayTab::tasksSection(Clock::time_point now) {
    const auto& tasks = model.tasks.get();
    auto* content = w::column(8);
    const std::string trailing = state.showAllTasks.get() ? "Réduire" : "Tout voir";
    content->addWidget(sectionHeader("ENGAGEMENTS & TÂCHES À FAIRE · " + std::to_string(tasks.size()),
                                     tasks.size() >= dashboard::tasksLinkThreshold ? &trailing : nullptr,
                                     [this] { state.showAllTasks = !state.showAllTasks.get(); }));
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
        auto* main = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                  [this, call = item.callID, index = item.index] { actions.calls.toggleTask(call, static_cast<int>(index)); });
        main->setObjectName("taskToggle");
        layout->addWidget(main, 1);
        const ClientCard* client = dashboard::clientOf(item, model.clients.get());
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
    auto* box = card(content, 16, 14);
    box->setObjectName("tasksSection");
    return box;
}

}  // namespace orvanta
