/*
 * Builds the dictation page: the trigger and shortcuts, the glossary, the accessibility
 * permission, the paste tests and the clearing of the history. Rows bound to a SettingsData field
 * read and write the store themselves, while buttons call the DictationTab held by the page. What
 * depends on other state, such as the enabled rows and the permission text, is set in onRefresh
 * callbacks. The constructor registers them while it adds the rows, then refreshes once to give
 * them their first values.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Settings/IntegrationsTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

class DictationPage final : public SettingsPage {
public:
    DictationPage(const SettingsView& view, const SettingsWindowParts& parts)
        : SettingsPage(view.store()), tab_(view.store(), view.actions(), view.environment()) {
        follow(tab_.changed);
        SettingsStore& s = store();

        FormSection* dictation = section(
            "Dictée",
            "Maintenez la touche et parlez ; relâchez pour insérer le texte dans l'application active. Un appui bref "
            "démarre l'enregistrement, un second appui le termine. La touche " +
                std::string(PlatformWords::fnKey) + " n'arrive pas jusqu'aux applications : choisissez " +
                std::string(PlatformWords::holdKey) + " ou la combinaison de secours. La voix est transcrite sur " +
                std::string(PlatformWords::yourComputer) + ".");
        toggleRow(this, dictation, "Activer la dictée", bindSetting(s, &SettingsData::dictationEnabled));
        const auto triggers = DictationTab::triggerChoices();
        // Labels and index come from the same list, because the picker works by position and
        // choiceIndex turns that position into the stored value and back. Two lists in different
        // orders would store the wrong trigger.
        QWidget* trigger = pickerRow(this, dictation, "Touche pour dicter", choiceLabels(triggers),
                                     choiceIndex(triggers, bindSetting(s, &SettingsData::dictationTrigger)));
        QWidget* fallback = shortcutRow(dictation, parts, "Combinaison de secours", &SettingsData::hotkeyDictation);
        // The returned row is not kept, so this shortcut stays editable when dictation is switched
        // off, unlike the fallback one.
        shortcutRow(dictation, parts, "Répondre au mail sélectionné", &SettingsData::hotkeyReply);
        // Switching dictation off greys out the trigger and the fallback without changing their
        // stored values. The store is captured by reference and must outlive the page.
        onRefresh([trigger, fallback, &s] {
            trigger->setEnabled(s.data().dictationEnabled);
            fallback->setEnabled(s.data().dictationEnabled);
        });
        const auto modes = DictationTab::modeChoices();
        pickerRow(this, dictation, "Mode par défaut", choiceLabels(modes),
                  choiceIndex(modes, bindSetting(s, &SettingsData::dictationMode)));
        toggleRow(this, dictation, "Rendre le presse-papiers après le collage",
                  bindSetting(s, &SettingsData::dictationRestoreClipboard));

        FormSection* words = section("Mes mots",
                                     "Une ligne par terme. « hub spot = HubSpot » corrige ce que Orva entend ; un mot "
                                     "seul (« Acme Logistique ») fixe son orthographe. Utilisé par la dictée et les "
                                     "modes e-mail et note CRM.");
        words->addRow(fieldStyle(
            textEditor(this, "dictationGlossary", bindSetting(s, &SettingsData::dictationGlossary), 90, 150, true), 8));

        FormSection* data = section("Autorisation et données");
        QWidget* permission = data->addRow();
        // Created empty: the refresh callback below fills it, so the text and the repair button
        // come from the same pass.
        QLabel* permissionText = calloutText("");
        permissionText->setObjectName(QStringLiteral("permission"));
        QAbstractButton* repair = formButton("Réparer l'autorisation…");
        FormSection::rowLayout(permission)->addWidget(permissionText, 1);
        FormSection::rowLayout(permission)->addWidget(repair);
        QObject::connect(repair, &QAbstractButton::clicked, this, [this] { tab_.requestAccessibility(); });
        onRefresh([this, permissionText, repair] {
            permissionText->setText(QString::fromStdString(tab_.permissionText()));
            // The button takes space just while the permission is missing; once it is granted, the
            // next refresh hides it.
            repair->setVisible(!tab_.accessibilityTrusted());
        });
        QWidget* tests = data->addRow();
        QAbstractButton* paste = formButton("Tester le collage");
        QAbstractButton* diagnose = formButton("Diagnostic");
        FormSection::rowLayout(tests)->addWidget(paste);
        FormSection::rowLayout(tests)->addWidget(diagnose);
        FormSection::rowLayout(tests)->addStretch(1);
        QObject::connect(paste, &QAbstractButton::clicked, this, [this] { tab_.testPaste(); });
        QObject::connect(diagnose, &QAbstractButton::clicked, this, [this] { tab_.diagnose(); });
        QAbstractButton* clear = textButton("Effacer l'historique des dictées…", true);
        data->addRow(clear);
        // The tab hears of the question before the dialog appears, then gets one of two answers:
        // confirmClearHistory or dismissClear. A new way out of the dialog must call one of them
        // too, or the tab is left with an open question.
        QObject::connect(clear, &QAbstractButton::clicked, this, [this] {
            tab_.askClear();
            askConfirmation(
                this, "Effacer toutes les dictées enregistrées sur " + std::string(PlatformWords::thisComputer) + " ?",
                "", "Effacer", [this] { tab_.confirmClearHistory(); }, [this] { tab_.dismissClear(); });
        });
        // Comes last because the callbacks use the widgets created above and must be registered
        // before they can run.
        refresh();
    }

protected:
    // The accessibility check is made at each drawing, so a grant made
    // elsewhere shows when the page comes back.
    void showEvent(QShowEvent* event) override {
        SettingsPage::showEvent(event);
        scheduleRefresh();
    }

private:
    // One helper serves both shortcuts: the member pointer tells the recorder which setting to
    // edit. `parts.keys` is dereferenced, so it must not be null. The row is returned so the
    // caller can enable or disable it as a whole.
    QWidget* shortcutRow(FormSection* section, const SettingsWindowParts& parts, const std::string& title,
                         HotKeySpec SettingsData::*field) {
        QWidget* row = section->addRow();
        FormSection::rowLayout(row)->addWidget(rowLabel(title));
        FormSection::rowLayout(row)->addStretch(1);
        FormSection::rowLayout(row)->addWidget(hotKeyRecorderButton(this, *parts.keys, field, title));
        return row;
    }

    // The button and refresh callbacks reach this through `this`, so it has to live as long as the
    // page.
    DictationTab tab_;
};

}  // namespace

// Nothing here keeps the new page or gives it a parent; that falls to the caller.
SettingsPage* makeDictationPage(const SettingsView& view, const SettingsWindowParts& parts) {
    return new DictationPage(view, parts);
}

}  // namespace orvanta::ui
