/*
 * Builds the Qt form for the call settings: profession and confidentiality, behaviour during a
 * call, what is kept afterwards, erasure and the user's own documents. The constructor adds the
 * sections in screen order and binds toggles, pickers and the notes editor to fields of the shared
 * SettingsStore, while tab_ supplies choice lists, the language notice and the actions behind the
 * buttons. Callbacks given to onRefresh bring visibility and enablement in line with the current
 * settings. Both erase buttons pass through a confirmation dialog, whose answer goes back to tab_.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/UI/Settings/CallsTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/CardStyle.hpp"
#include "app/UI/Text.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

class CallsPage final : public SettingsPage {
public:
    // The base class is built first, from the view's store; tab_ gets the same store, so rows
    // bound directly to settings and those that go through tab_ change the same data.
    explicit CallsPage(const SettingsView& view)
        : SettingsPage(view.store()), tab_(view.store(), view.actions(), view.environment()) {
        follow(tab_.changed);
        // A reference to the shared store, not a copy. The refresh callback of the retention row
        // keeps using it after the constructor has returned, so the store must outlive the page.
        SettingsStore& s = store();
        const std::string here(PlatformWords::thisComputer);

        FormSection* profile = section(
            "Profil",
            "Le profil « Conseil » ajoute la fiche d'entretien structurée (situation du client, besoins, risques "
            "expliqués, décisions, points non abordés) : un brouillon à relire, qui ne remplace ni le rapport "
            "d'adéquation ni votre devoir de conseil. Le mode confidentiel remplace les données personnelles par des "
            "jetons avant l'envoi et les remet en place dans la réponse : il en réduit fortement l'exposition mais ne "
            "rend pas l'envoi anonyme au sens du RGPD (à valider avec votre délégué à la protection des données).");
        std::vector<PickerChoice<ProfessionMode>> professions;
        // The raw string of each enum value serves as its label, so changing that string also
        // changes what the user reads. Labels and index below must come from this same list, since
        // a row is matched to its value by position.
        for (ProfessionMode m : allCases<ProfessionMode>()) professions.push_back({m, std::string(toRaw(m))});
        pickerRow(this, profile, "Mon métier", choiceLabels(professions),
                  choiceIndex(professions, bindSetting(s, &SettingsData::professionMode)));
        toggleRow(this, profile, "Mode confidentiel : masquer noms, e-mails, IBAN et montants avant l'envoi à l'IA",
                  bindSetting(s, &SettingsData::confidentialMode));

        FormSection* during = section(
            "Pendant l'appel",
            "Orva détecte un appel (Zoom, Meet, Teams, Webex, Slack…) quand une app de visio utilise le micro. "
            "Vous pouvez aussi lancer l'écoute à la main depuis la fenêtre. « Prévenir » affiche une phrase prête à "
            "dire pour informer que vous utilisez un outil de transcription : c'est recommandé, et parfois "
            "obligatoire selon les pays.");
        toggleRow(this, during, "Démarrer et arrêter l'écoute tout seul pendant les appels",
                  bindSetting(s, &SettingsData::autoDetectCalls));
        toggleRow(this, during, "Prévenir mes interlocuteurs au début de l'appel",
                  bindSetting(s, &SettingsData::announceRecording));
        for (const auto& [code, label] : CallsTab::languageToggles())
            toggleRow(this, during, label, tab_.langBinding(code));
        QLabel* unheard = captionText("");
        unheard->setObjectName(QStringLiteral("languageNotice"));
        unheard->setWordWrap(true);
        QWidget* unheardRow = during->addRow(unheard);
        // The notice is asked for again at each refresh, because it depends on the ticked
        // languages and the speech model. The whole row is hidden with it, not just the label, so
        // that no blank row stays in the section when there is nothing to say.
        onRefresh([this, unheard, unheardRow] {
            const std::string notice = tab_.languageNotice();
            unheard->setText(qs(notice));
            unheardRow->setVisible(!notice.empty());
        });
        // The first entry is the word for no translation; the others come from the languages the
        // translator supports, so a language added there appears here without a change to this
        // page.
        const auto translations = CallsTab::translationChoices("Non");
        pickerRow(this, during, "Traduire en direct ce que dit l'interlocuteur", choiceLabels(translations),
                  choiceIndex(translations, bindSetting(s, &SettingsData::translateTo)));

        FormSection* after =
            section("Après l'appel", "L'historique reste sur " + here +
                                         ". Seul le texte de l'appel est envoyé à l'IA pour le compte rendu, jamais "
                                         "l'audio. Rien n'est envoyé à un CRM sans votre clic.");
        toggleRow(this, after, "Compte rendu, actions et mail de suivi après chaque appel",
                  bindSetting(s, &SettingsData::postCallSummary));
        toggleRow(this, after, "Garder l'historique des appels sur " + here,
                  bindSetting(s, &SettingsData::keepCallHistory));
        const auto& retention = CallsTab::retentionChoices();
        QWidget* keep = pickerRow(this, after, "Conserver", choiceLabels(retention),
                                  choiceIndex(retention, bindSetting(s, &SettingsData::historyRetentionDays)));
        // With history switched off the retention choice is greyed, not hidden, and its stored
        // number of days is left alone: 90 days is still selected when history is switched on
        // again.
        onRefresh([keep, &s] { keep->setEnabled(s.data().keepCallHistory); });
        QAbstractButton* clear = textButton("Effacer tout l'historique…", true);
        after->addRow(clear);
        QObject::connect(clear, &QAbstractButton::clicked, this, [this] {
            // Must come before the dialog: confirmClearHistory returns without erasing unless this
            // call has raised its flag. Closing the dialog the other way lowers the flag through
            // dismissConfirmations.
            tab_.askClearHistory();
            askConfirmation(
                this, "Effacer tous les appels enregistrés sur " + std::string(PlatformWords::thisComputer) + " ?",
                "Comptes rendus et transcriptions seront supprimés définitivement.", "Effacer",
                [this] { tab_.confirmClearHistory(); }, [this] { tab_.dismissConfirmations(); });
        });

        FormSection* data = section(
            "Mes données",
            "Efface sur " + here +
                " : appels, comptes rendus, fiches d'entretien, dictées, bibliothèque de réponses, notes, glossaire, "
                "profil, clés et connexions (IA, CRM, agenda, compte), journal et transcriptions enregistrées. Vos données ne sont conservées nulle part ailleurs ; pensez "
                "aux sauvegardes et aux dossiers synchronisés si vous en utilisez.");
        QAbstractButton* erase = textButton("Effacer toutes mes données…", true);
        data->addRow(erase);
        QObject::connect(erase, &QAbstractButton::clicked, this, [this] {
            // Same order as for the history, with a flag of its own, so an agreement to clear the
            // call history can never set off the full erasure.
            tab_.askEraseEverything();
            askConfirmation(
                this, "Effacer toutes vos données sur " + std::string(PlatformWords::thisComputer) + " ?",
                "Appels, fiches, dictées, réponses enregistrées, notes, glossaire, profil, clés et "
                "connexions, journal et transcriptions : suppression définitive.",
                "Tout effacer", [this] { tab_.confirmEraseEverything(); }, [this] { tab_.dismissConfirmations(); });
        });

        FormSection* docs = section("Mes documents",
                                    "Orva s'en sert pour vous souffler les bons chiffres et les bons arguments : "
                                    "plaquettes, tarifs, fiches produit (txt, md, pdf, rtf, csv).");
        addContextFolderRow(this, docs, [this] { tab_.chooseFolder(); }, [this] { tab_.removeFolder(); });
        // Groups the caption and the editor into a single form row. It starts without a parent;
        // column is installed as its layout, and the widgets added to column become children of
        // notes.
        auto* notes = new QWidget();
        auto* column = new QVBoxLayout(notes);
        // Qt layouts have margins by default; zero keeps the caption and editor flush with the
        // edges of the row.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(calloutText("Notes sur mon offre (prix, arguments, objections)"));
        column->addWidget(fieldStyle(
            textEditor(this, "extraContext", bindSetting(s, &SettingsData::extraContext), 70, 130), 8));
        docs->addRow(notes);
        // Comes last, once the rows exist and their refresh callbacks are registered, so that the
        // page first appears with the right notice and the right state of the retention row.
        refresh();
    }

private:
    // Held by value because the button and refresh callbacks reach it through the page. The
    // connections name the page as their context object, so Qt drops them when it is destroyed.
    CallsTab tab_;
};

}  // namespace

// The page is created without a parent, so the caller has to take ownership of it.
SettingsPage* makeCallsPage(const SettingsView& view) { return new CallsPage(view); }

}  // namespace orvanta::ui
