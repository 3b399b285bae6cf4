/*
 * Builds the features sheet from two parallel lists: featureRows() holds what each row shows, and
 * the steps in makeFeaturesSheet hold what its button does. Row and step are paired by position,
 * so both lists must have the same length and order. A click first clears state.showFeatures, then
 * runs the step, which switches tab or starts an action. The dialog is not closed here:
 * DashboardSheets::refresh does that once it finds the flag cleared.
 */
#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/UI/Dashboard/DashboardSheets.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/Theme.hpp"
#include "core/PlatformWords.hpp"

// The tour of what the assistant does: one row per feature, each with a
// button that closes the sheet and takes the user where the feature lives.
namespace orvanta {

namespace fw = dashboard::widgets;

namespace {

// The pointers refer to string literals, while detail is an owned string because some texts are
// put together at run time.
struct FeatureRow {
    const char* icon;
    const char* title;
    std::string detail;
    const char* button;
};

// Some details name keys, so the table is built once at first use.
const std::vector<FeatureRow>& featureRows() {
    // The details keep the values of the first call for as long as the program runs; the reply
    // shortcut named here is the default one. A new row needs a step at the same position in
    // makeFeaturesSheet.
    static const std::vector<FeatureRow> rows = {
        {"phone", "Écouter un appel en multi-modes",
         "Combinez Vente, Quant & Maths (LaTeX), Code, STAR ou System Design : Orva route automatiquement ses "
         "réponses selon la question posée.",
         "Lancer l'appel d'exemple"},
        {"calendar", "Préparer un rendez-vous à la voix",
         "Dictez ou écrivez votre objectif spécifique avant l'entretien : Orva adapte immédiatement la fiche aux "
         "points que vous voulez mettre en avant.",
         "Aller à l'agenda"},
        {"person.2", "Suivre vos clients & appels",
         "Chaque personne a sa fiche construite automatiquement : engagements, décisions, objections, prochaine étape.",
         "Ouvrir mes clients"},
        {"mic", "Dicter avec votre vocabulaire métier",
         "Maintenez " + std::string(PlatformWords::holdKey) +
             " et parlez : choisissez entre Corrigé instantané, Brut, E-mail IA ou Note CRM, enrichi par votre "
             "glossaire technique.",
         "Configurer la dictée"},
        {"envelope", "Mails & Réponses sans fausse manœuvre",
         "Prévisualisez et copiez vos mails de suivi directement dans Orva sans jamais ouvrir le navigateur par "
         "erreur, ou répondez avec " +
             ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyReply) + ".",
         "Ouvrir Mails & Réponses"},
        {"waveform", "Compte rendu vocal après RDV",
         "Racontez votre rendez-vous à voix haute : résumé, actions datées et brouillon de mail de suivi.",
         "Dicter un compte rendu"},
        {"target", "Simulateur d'entraînement",
         "Un interlocuteur IA vous teste à l'oral et vous donne un retour de coach.", "Ouvrir le simulateur"},
    };
    return rows;
}

}  // namespace

// Returns a row without a parent; adding it to a layout that belongs to a widget hands over its
// ownership. The action moves into the button and runs on each click.
QWidget* DashboardSheets::featureRow(const char* icon, const char* title, const std::string& detail,
                                     const char* button, std::function<void()> action) {
    auto* row = new QWidget;
    row->setObjectName("featureRow");
    auto* outer = fw::column(0);
    row->setLayout(outer);
    auto* line = fw::row(14);
    line->setContentsMargins(0, 12, 0, 12);
    auto* symbol = fw::icon(icon, 15, ui::FontWeight::medium, ui::Theme::brand);
    symbol->setFixedSize(24, 24);
    line->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = fw::column(4);
    texts->addWidget(fw::text(title, 15, ui::FontWeight::semibold));
    // The last argument lets the detail wrap, so a long text makes the row taller instead of
    // wider.
    texts->addWidget(fw::text(detail, 13, ui::FontWeight::regular, ui::Theme::muted, true));
    auto* go = fw::glassButton(button, false, true, std::move(action));
    go->setObjectName("featureButton");
    texts->addWidget(go, 0, Qt::AlignLeft);
    line->addLayout(texts, 1);
    outer->addLayout(line);
    outer->addWidget(fw::hairline());
    return row;
}

// The caller shows the dialog and keeps the pointer. Escape, the close button and the feature
// buttons all end in the same flag.
QDialog* DashboardSheets::makeFeaturesSheet() {
    auto* dialog = sheet("featuresSheet", 560, 560, [this] { state.showFeatures = false; });
    auto* layout = fw::column(0);
    layout->setContentsMargins(24, 24, 24, 24);
    dialog->setLayout(layout);

    auto* header = fw::row(8);
    header->setContentsMargins(0, 0, 0, 4);
    header->addWidget(fw::text("Ce que Orva sait faire", 24, ui::FontWeight::semibold, ui::Theme::ink, false, 1,
                               ui::FontDesign::serif));
    header->addStretch(1);
    auto* close = fw::glassButton("Fermer", false, true, [this] { state.showFeatures = false; });
    close->setObjectName("featuresClose");
    header->addWidget(close);
    layout->addLayout(header);

    auto* intro =
        fw::text("Votre copilote avant, pendant et après chaque rendez-vous ou entretien. La voix reste sur " +
                     std::string(PlatformWords::thisComputer) + ".",
                 13, ui::FontWeight::regular, ui::Theme::muted, true);
    intro->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(intro);

    // Each button closes the sheet first, then takes its own step.
    const std::function<void()> steps[] = {
        [this] { actions.today.tryExample(); },
        [this] { model.tab = HomeTab::today; },
        [this] {
            // Both values are needed: the tab alone would leave the calls in whichever grouping
            // was last used.
            model.tab = HomeTab::calls;
            model.callsByClient = true;
        },
        [this] { model.tab = HomeTab::write; },
        [this] { model.tab = HomeTab::mails; },
        [this] {
            // Switches to Today before starting the voice note, so that tab is already chosen when
            // recording is asked for.
            model.tab = HomeTab::today;
            actions.today.startVoiceNote();
        },
        [this] { model.tab = HomeTab::train; },
    };
    auto* list = new QWidget;
    auto* rows = fw::column(0);
    list->setLayout(rows);
    // Walks the seven rows and uses the same index for the seven steps. The steps array does not
    // follow the table's size, so an extra row alone would read past its end.
    for (std::size_t i = 0; i < featureRows().size(); ++i) {
        const FeatureRow& feature = featureRows()[i];
        // The step is copied into the handler because the array is local and is gone by the time a
        // button is clicked.
        rows->addWidget(featureRow(feature.icon, feature.title, feature.detail, feature.button, [this, step = steps[i]] {
            state.showFeatures = false;
            step();
        }));
    }
    // Takes up the spare height so that the rows stay together at the top.
    rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("featuresScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, which makes the details wrap and leaves only vertical
    // scrolling.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // Must come after setWidget, which turns the background fill on; without this the list would
    // cover the sheet's own background.
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    return dialog;
}

}  // namespace orvanta
