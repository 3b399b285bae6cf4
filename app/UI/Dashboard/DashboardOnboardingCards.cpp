/*
 * Builds the cards that lead a new user from the welcome text through sign-in to the first steps.
 * Each builder reads the model as it stands, assembles a new widget tree and returns it without
 * checking whether the card should be shown. The trees are not updated afterwards, so a changed
 * value appears only when the card is built again. Buttons write model or state fields, or call
 * the actions; the getting-started card embeds the permissions panel while its toggle is on.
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
#include "app/UI/Dashboard/DashboardOnboardingCards.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/RichText.hpp"
#include "app/UI/Theme.hpp"
#include "app/UI/WrapLayout.hpp"
#include "core/PlatformWords.hpp"
#include "core/Brand.hpp"
#include "core/DebugLog.hpp"
#include "core/PostCall/BriefService.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// A card the user put away stays away for this run when the choice cannot
// be written (a full disk, no descriptor left): it comes back at the next start.
void remember(platform::Preferences& preferences, std::string_view key) {
    // Called from button handlers, where an escaping exception would travel through Qt's event
    // loop, which does not support that. The failure is logged with its key and goes no further.
    try {
        preferences.setBool(key, true);
    } catch (const std::exception& error) {
        DebugLog::shared().log("app", std::string("choix non enregistré (") + std::string(key) + ") : " + error.what());
    }
}

}  // namespace

// Stacks the badge, the headline, three points and the start button. It reads no model field; its
// only effect on the state comes from the button.
QWidget* DashboardOnboardingCards::welcomeCard() {
    auto* content = w::column(16);
    auto* badge = ui::BrandBadge{40}.make();
    badge->setObjectName("welcomeBadge");
    content->addWidget(badge, 0, Qt::AlignLeft);
    content->addWidget(w::text("Orva vous aide pendant et après vos appels.", 28, FontWeight::semibold, Theme::ink, true, 1,
                               ui::FontDesign::serif));
    auto* points = w::column(10);
    // The accents and ellipsis in these literals are UTF-8 bytes, which is why they go through
    // QString::fromUtf8 below.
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
        // One fixed width for the three symbols makes the texts beside them start at the same
        // place, whatever the width of each drawing.
        symbol->setFixedWidth(22);
        line->addWidget(symbol);
        // One run of text: the title in semibold, then the text, wrapping together.
        auto* run = w::text("", 15, FontWeight::regular, Theme::ink, true);
        // The label is created empty, so its format is set explicitly instead of being left to
        // Qt's detection of markup.
        run->setTextFormat(Qt::RichText);
        // Both parts are escaped because the label reads its text as HTML: a "<" or "&" in a point
        // would otherwise be taken as markup. The two-argument arg fills both places in one pass,
        // so a "%2" inside a title would not be replaced.
        run->setText(QStringLiteral("<span style=\"font-weight:600\">%1 : </span>%2")
                         .arg(QString::fromUtf8(point.title).toHtmlEscaped(), QString::fromUtf8(point.text).toHtmlEscaped()));
        line->addWidget(run, 1);
        points->addLayout(line);
    }
    content->addLayout(points);
    auto* start = w::glassButton("Commencer", true, false, [this] {
        // The field is set before the write, so the choice holds for this run even if saving
        // fails. The store is looked up at the click: the one in env when there is one, the
        // standard store otherwise.
        model.welcomeSeen = true;
        remember(env.preferences != nullptr ? *env.preferences : platform::Preferences::standard(),
                 "orva.welcomeSeen");
    });
    start->setObjectName("welcomeStart");
    content->addWidget(start, 0, Qt::AlignLeft);
    auto* box = ui::glassCard(content, 28, 14);
    box->setObjectName("welcomeCard");
    return box;
}

// While the keychain has not answered, neither "connect" nor the call cards:
// nothing is known yet of the key or the account.
QWidget* DashboardOnboardingCards::checkingCard() {
    // The card has no button and depends on no field: the only thing to do is answer the
    // keychain's own window, so the text merely explains the wait.
    auto* content = w::column(8);
    content->addWidget(w::text("Vérification de votre connexion…", 17, FontWeight::semibold, Theme::ink, true, 1,
                               ui::FontDesign::serif));
    content->addWidget(w::text("Orva lit votre clé et votre compte dans le trousseau de la session. S'il vous demande "
                               "son mot de passe, saisissez-le dans sa fenêtre.",
                               13, FontWeight::regular, Theme::muted, true));
    auto* box = ui::glassCard(content, 20, 14);
    box->setObjectName("checkingCard");
    return box;
}

// Offers the sign-in first, then the reason a previous attempt stopped, then the key editor in
// expert mode. The last two parts are left out entirely when they do not apply, so the shortest
// form is a title, a text and one button.
QWidget* DashboardOnboardingCards::connectCard() {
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
        // The wording has to follow the same test as the editor added further down: "ci-dessous"
        // is true only when expertMode() is on. Otherwise the text explains how to reach that
        // mode.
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
        // A new editor is built with each card, and its top margin of 8 sets it apart from what
        // stands above.
        auto* editor = keyEditor_.build();
        editor->setContentsMargins(0, 8, 0, 0);
        content->addWidget(editor);
    }
    auto* box = ui::glassCard(content, 24, 14);
    box->setObjectName("connectCard");
    return box;
}

// Draws one row per step, with the caption counted from the same list, so the count and the check
// marks come from one reading of the state. With 2 steps done of 4 the caption reads "PRISE EN
// MAIN · 2 SUR 4".
QWidget* DashboardOnboardingCards::gettingStartedCard() {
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
    // The pressable is made around an empty row and its label is added afterwards through
    // layout(). As on the welcome card, the field changes first and the preference is written
    // second.
    auto* hide = w::pressable(w::row(0), w::plainSurface(nullptr, 0, nullptr), 0, 0, [this] {
        model.gettingStartedHidden = true;
        remember(env.preferences != nullptr ? *env.preferences : platform::Preferences::standard(),
                 "orva.gettingStartedHidden");
    });
    hide->layout()->addWidget(w::text("Masquer", 12, FontWeight::medium, Theme::muted));
    hide->setObjectName("gettingStartedHide");
    header->addWidget(hide);
    content->addLayout(header);
    // A finished step shrinks to a check mark and a muted title; its detail, panel and button are
    // all skipped.
    for (const auto& step : steps) {
        auto* rowLayout = w::row(10);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        auto* mark = w::icon(step.done ? "checkmark.circle.fill" : "circle", 15, FontWeight::regular,
                             step.done ? Theme::ok : Theme::line);
        rowLayout->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = w::column(2);
        texts->addWidget(w::text(step.title, 13, FontWeight::semibold, step.done ? Theme::muted : Theme::ink));
        if (!step.done) texts->addWidget(w::text(step.detail, 12, FontWeight::regular, Theme::muted, true));
        // The panel opens under its own step and disappears once that step is done, even if the
        // toggle is still on. The id must match the one given by gettingStartedSteps: with another
        // spelling the button would still flip the toggle, but no panel would appear.
        if (step.id == "permissions" && !step.done && state.showPermissions.get()) {
            auto* panelHolder = w::column(0);
            panelHolder->setContentsMargins(0, 6, 0, 0);
            panelHolder->addWidget(permissionsPanel());
            texts->addLayout(panelHolder);
        }
        rowLayout->addLayout(texts, 1);
        rowLayout->addSpacing(8);
        if (!step.done) {
            // The action is copied into the handler because steps is local to this method and gone
            // by the time of a click; a reference to step would dangle.
            auto* button = w::glassButton(step.actionLabel, step.action == GettingStartedStep::Action::example, false,
                                          [this, action = step.action] {
                                              switch (action) {
                                                  case GettingStartedStep::Action::example: actions.today.tryExample(); break;
                                                  case GettingStartedStep::Action::permissions:
                                                      // A second click closes the panel again. The handler
                                                      // only flips the flag; the panel itself is added or
                                                      // left out when the card is next built.
                                                      state.showPermissions = !state.showPermissions.get();
                                                      break;
                                                  case GettingStartedStep::Action::dictation: model.tab = HomeTab::write; break;
                                                  case GettingStartedStep::Action::calendar: actions.setup.connectCalendar(); break;
                                              }
                                          });
            // The name carries the step's id, for example "step-permissions", so each button can
            // be found on its own.
            button->setObjectName(QStringLiteral("step-%1").arg(QString::fromStdString(step.id)));
            rowLayout->addWidget(button, 0, Qt::AlignTop);
        }
        content->addLayout(rowLayout);
    }
    auto* box = ui::glassCard(content, 20, 14);
    box->setObjectName("gettingStartedCard");
    return box;
}

// Fills one column from top to bottom through two local helpers: the sound row, the screen row,
// then the optional help and model notices. The order of the calls is the order on screen.
QWidget* DashboardOnboardingCards::permissionsPanel() {
    auto* panelLayout = w::column(10);
    // "Un souci ?" goes under the row whose check failed, the sound server's
    // first: on X11 the screen is readable and it is the sound that is missing.
    const bool micOK = model.micOK.get();
    // Both results are read once at the start, so a row's mark, its buttons and the place of the
    // trouble button cannot disagree.
    const bool screenOK = model.screenOK.get();
    // The helpers capture by reference, which is fine because they run only inside this method.
    // The click handler outlives it and therefore captures just this.
    const auto troubleButton = [&] {
        auto* troubleRow = w::row(0);
        // The indent of 21 lines the button up with the row's title: 13 for the icon plus the gap
        // of 8.
        troubleRow->addSpacing(21);
        auto* trouble = w::glassButton("Un souci ?", false, true, [this] { actions.setup.resetScreenPermission(); });
        trouble->setObjectName("resetScreenPermission");
        troubleRow->addWidget(trouble);
        troubleRow->addStretch(1);
        panelLayout->addLayout(troubleRow);
    };
    // Takes charge of the button layout in both cases: an unfinished row adopts it, a finished one
    // deletes it. The caller must not use it after the call.
    const auto permissionRow = [&](bool done, std::string_view title, const char* detail, QLayout* button,
                                   bool withTrouble) {
        auto* rowLayout = w::row(8);
        rowLayout->addWidget(w::icon(done ? "checkmark.circle.fill" : "circle", 13, FontWeight::regular,
                                     done ? Theme::ok : Theme::line));
        rowLayout->addWidget(w::text(std::string(title), 12, FontWeight::semibold));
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
            // Deleting a layout does not delete the widgets placed in it. That is enough here
            // because callers add buttons only when the check failed, so the layout is empty; a
            // filled one would leave its buttons without an owner.
            delete button;
        }
        if (withTrouble) troubleButton();
    };
    // Stays empty when the sound check passed, as permissionRow expects for a finished row.
    auto* micButton = w::row(0);
    if (!micOK) {
        auto* mic = w::glassButton(std::string(PlatformWords::soundCheckLabel), false, false,
                                   [this] { actions.setup.requestMic(); });
        mic->setObjectName("requestMic");
        micButton->addWidget(mic);
    }
    // Linux has no recording permission: the voice and the other side both
    // come through the sound server, which is what this row checks.
    permissionRow(micOK, "Serveur de son",
                  "PipeWire ou PulseAudio : pour transcrire votre voix et entendre vos interlocuteurs", micButton, !micOK);
    // Follows the same rule as the sound row: the two buttons exist only while the screen check
    // fails.
    auto* screenButtons = w::row(6);
    if (!screenOK) {
        auto* allow = w::glassButton("Autoriser", false, false, [this] { actions.setup.requestScreen(); });
        allow->setObjectName("requestScreen");
        screenButtons->addWidget(allow);
        auto* relaunch = w::glassButton("Relancer " + std::string(Brand::name), false, true, [this] { actions.setup.relaunch(); });
        relaunch->setObjectName("relaunch");
        screenButtons->addWidget(relaunch);
    }
    // With the first row's !micOK, this condition allows one trouble button at most. If both
    // checks fail it sits under the sound row; if only the screen fails it sits here; if both pass
    // there is none.
    permissionRow(screenOK, "Lecture de l'écran",
                  "pour reconnaître les appels et lire l'écran à votre demande ; aucune image n'est enregistrée",
                  screenButtons, micOK && !screenOK);
    if (!model.accessHelp.get().empty()) {
        auto* help = w::text(model.accessHelp.get(), 12, FontWeight::regular, Theme::amber, true);
        help->setObjectName("accessHelp");
        panelLayout->addWidget(help);
    }
    // Every state other than EngineReady shows this notice, including the EngineIdle the model
    // starts with.
    if (!std::holds_alternative<EngineReady>(model.engineState.get()))
        panelLayout->addWidget(w::text("Le modèle de transcription se prépare en arrière-plan (une seule fois).", 12,
                                       FontWeight::regular, Theme::muted, true));
    // setLayout gives the holder ownership of the column and makes it the parent of the widgets
    // already placed there. The holder itself has no parent yet; it gets one when the caller adds
    // it to a layout that belongs to a widget.
    auto* holder = new QWidget;
    holder->setObjectName("permissionsPanel");
    holder->setLayout(panelLayout);
    return holder;
}

}  // namespace orvanta
