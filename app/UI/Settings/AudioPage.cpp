/*
 * Builds the page for call listening, transcription and the models kept on disk. `AudioTab`
 * supplies choices and texts for the transcription part, `ModelsSection` holds the downloaded
 * models and the compilation cache, and plain switches and pickers write to the settings store.
 * The page follows `models_.changed`, and its refresh callbacks then adapt the language rows and
 * redraw the model list. Showing the page reloads the models, so the list is not limited to what
 * was known at construction.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "app/UI/Settings/AudioTab.hpp"
#include "app/UI/Settings/CallsTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Text.hpp"
#include "core/Brand.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

class AudioPage final : public SettingsPage {
public:
    explicit AudioPage(const SettingsView& view)
        : SettingsPage(view.store()), tab_(view.store(), view.environment()), models_(view.environment()) {
        follow(models_.changed);
        SettingsStore& s = store();

        FormSection* calls = section("Appels", AudioTab::callsFooter(s.data().hotkeyToggleListening));
        toggleRow(this, calls, "Démarrer et arrêter l'écoute automatiquement",
                  bindSetting(s, &SettingsData::autoDetectCalls));
        toggleRow(this, calls, "Répondre aussi à mes propres questions",
                  bindSetting(s, &SettingsData::answerMyOwnQuestions));
        // The argument is the label for the choice of no translation. The same list feeds both the
        // labels and the index mapping, so a position in the picker matches the language that is
        // stored.
        const auto translations = CallsTab::translationChoices("Désactivé");
        pickerRow(this, calls, "Traduire en direct ce que dit l'interlocuteur", choiceLabels(translations),
                  choiceIndex(translations, bindSetting(s, &SettingsData::translateTo)));

        FormSection* transcription = section("Transcription");
        const auto& engines = AudioTab::engineChoices();
        pickerRow(this, transcription, "Moteur de transcription", choiceLabels(engines),
                  choiceIndex(engines, bindSetting(s, &SettingsData::speechEngine)));
        toggleRow(this, transcription, "Ignorer bruit et musique (filtre Silero)",
                  bindSetting(s, &SettingsData::useSileroGate));
        const auto& threads = AudioTab::modelThreadChoices();
        pickerRow(this, transcription, "Fils de calcul par modèle", choiceLabels(threads),
                  choiceIndex(threads, bindSetting(s, &SettingsData::modelThreads)));
        transcription->addRow(captionText("Automatique : un seul fil pour les petits modèles en continu (filtre Silero), "
                                          "tous les cœurs pour les gros (Whisper). Pris en compte au prochain chargement "
                                          "d'un modèle."));
        QLabel* running = captionText("");
        running->setObjectName(QStringLiteral("whisperModel"));
        QWidget* runningRow = transcription->addRow(running);
        // Keeps the row pointers so that one callback can show or hide all language switches
        // together. The form owns the widgets; the vector and its copy in the callback only point
        // to them.
        std::vector<QWidget*> languages;
        for (const auto& [code, label] : AudioTab::languageToggles())
            languages.push_back(toggleRow(this, transcription, label, tab_.langToggle(code)));
        QLabel* notice = captionText("");
        notice->setObjectName(QStringLiteral("languageNotice"));
        notice->setWordWrap(true);
        QWidget* noticeRow = transcription->addRow(notice);
        onRefresh([this, transcription, languages, running, runningRow, notice, noticeRow] {
            // One answer decides for the language switches, the model line and the notice, so
            // these rows appear and disappear together when another engine is chosen.
            const bool whisper = tab_.showsLanguages();
            for (QWidget* row : languages) row->setVisible(whisper);
            running->setText(qs(tab_.whisperModelLine()));
            runningRow->setVisible(whisper);
            // The notice makes sense only next to the language switches. With another engine the
            // text is forced to empty, and the emptiness test below then hides its row, so one
            // condition covers both "not relevant" and "nothing to say".
            const std::string unheard = whisper ? tab_.languageNotice() : std::string();
            notice->setText(qs(unheard));
            noticeRow->setVisible(!unheard.empty());
            // Set again on each refresh because the footer is computed by the tab, unlike the one
            // for calls, which is passed once at construction.
            transcription->setFooter(tab_.transcriptionFooter());
        });

        FormSection* stored = section("Modèles sur " + std::string(PlatformWords::thisComputer) +
                                      " (conservés tant que vous ne les supprimez pas)");
        QLabel* none = captionText("Aucun modèle téléchargé.");
        none->setObjectName(QStringLiteral("noModels"));
        QWidget* noneRow = stored->addRow(none);
        auto* list = new QWidget();
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(10);
        QWidget* listRow = stored->addRow(list);
        QWidget* cacheRow = stored->addRow();
        auto* cacheText = new QVBoxLayout();
        cacheText->setSpacing(2);
        cacheText->addWidget(calloutText(std::string(PlatformWords::modelCache)));
        QLabel* cacheLine = captionText("");
        cacheLine->setObjectName(QStringLiteral("cacheLine"));
        cacheText->addWidget(cacheLine);
        FormSection::rowLayout(cacheRow)->addLayout(cacheText, 1);
        QAbstractButton* clear = formButton("Vider…");
        FormSection::rowLayout(cacheRow)->addWidget(clear);
        QObject::connect(clear, &QAbstractButton::clicked, this, [this] {
            // The request is announced to `models_` before the dialog opens, and each of the two
            // callbacks then closes it: one clears the cache, the other withdraws the request. A
            // new way out of the dialog has to end in one of them too.
            models_.askClearCache();
            askConfirmation(this, "Vider le cache de compilation ?",
                            "Les modèles restent téléchargés, mais " + std::string(Brand::name) +
                                " devra les recompiler au prochain lancement.",
                            "Vider", [this] { models_.confirmClearCache(); }, [this] { models_.dismissClearCache(); });
        });
        QAbstractButton* reveal = formButton("Afficher dans " + std::string(PlatformWords::fileManager));
        stored->addRow(reveal);
        QObject::connect(reveal, &QAbstractButton::clicked, this, [this] { models_.reveal(); });

        // Holds the models as last drawn. It is shared because the callback needs it again on the
        // next call, and optional so that "never drawn" differs from "drawn with no models".
        auto shown = std::make_shared<std::optional<std::vector<StoredModel>>>();
        onRefresh([this, noneRow, list, listLayout, listRow, cacheLine, shown] {
            noneRow->setVisible(models_.items().empty());
            listRow->setVisible(!models_.items().empty());
            // The cache line is updated ahead of the comparison, since the cache can change while
            // the list of models stays the same, for instance after it was emptied.
            cacheLine->setText(qs(models_.cacheLine()));
            if (*shown == models_.items()) return;
            *shown = models_.items();
            // Empties the layout from the front until `takeAt` returns null. Deleting a row widget
            // also deletes its labels and button, which are its children.
            while (QLayoutItem* item = listLayout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const StoredModel& model : models_.items()) {
                auto* row = new QWidget(list);
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* text = new QVBoxLayout();
                text->setSpacing(2);
                text->addWidget(calloutText(model.name));
                text->addWidget(captionText(ModelsSection::byteCount(model.bytes)));
                layout->addLayout(text, 1);
                QAbstractButton* remove = formButton("Supprimer", "delete:" + model.id);
                layout->addWidget(remove);
                // `model` is a reference into `items()`, which may be replaced by the next reload,
                // so the handler keeps its own copy.
                QObject::connect(remove, &QAbstractButton::clicked, this, [this, model] { models_.remove(model); });
                listLayout->addWidget(row);
            }
        });
        // Draws the page from what `models_` holds now; the reload on show brings it up to date
        // afterwards.
        refresh();
    }

protected:
    void showEvent(QShowEvent* event) override {
        SettingsPage::showEvent(event);
        // Models can be downloaded or deleted while the page is hidden, so they are read again on
        // every show and not just once.
        models_.reload();
    }

private:
    AudioTab tab_;
    ModelsSection models_;
};

}  // namespace

SettingsPage* makeAudioPage(const SettingsView& view) { return new AudioPage(view); }

}  // namespace orvanta::ui
