/*
 * Builds a settings page for the language model, the spending cap and the context documents as
 * rows of Qt widgets. The constructor lays the rows out once. Clicks and edits go either to the
 * GeneralTab member or straight to the settings store, and the callbacks given to onRefresh copy
 * the resulting state back into the widgets. A row that comes and goes with the settings gets its
 * visibility in those callbacks and not in the click handlers, so a new conditional row needs its
 * line there too.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/Settings/GeneralTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Text.hpp"
#include "core/Brand.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

class GeneralPage final : public SettingsPage {
public:
    explicit GeneralPage(const SettingsView& view)
        : SettingsPage(view.store()), tab_(view.store(), view.actions(), view.environment()) {
        // The tab emits this signal when its key, test result or document count changes, including
        // changes that arrive later from background work without any click on the page.
        follow(tab_.changed);
        SettingsStore& s = store();
        // Made a std::string because the section captions below join it to literals with +.
        const std::string brand(Brand::name);

        FormSection* ai = section("Intelligence artificielle",
                                  "Seul du texte est envoyé à l'API, jamais l'audio. La clé reste dans " +
                                      std::string(PlatformWords::keychain) + ".");
        // Labels and index come from the same list, so a position in the control stands for the
        // same entry in both: 0 is Anthropic, 1 is Ollama.
        const auto& backends = GeneralTab::backendChoices();
        segmentedRow(this, ai, "Moteur", choiceLabels(backends),
                     choiceIndex(backends, bindSetting(s, &SettingsData::backend)));
        QWidget* ollama = textFieldRow(this, ai, "Modèle Ollama", bindSetting(s, &SettingsData::ollamaModel));
        // Created empty: the text contains the model name, which can change while the page is
        // open, so the refresh callback below fills it in.
        QLabel* hint = captionText("");
        hint->setObjectName(QStringLiteral("ollamaHint"));
        QWidget* hintRow = ai->addRow(hint);

        QWidget* keyRow = ai->addRow();
        // The field gets the address of the key text held inside tab_, so the widget and the tab's
        // paste and save steps share one string. The placeholder is passed as a function because
        // its text changes once the keychain has answered.
        QLineEdit* field = secureField(this, "key", &tab_.key().key, [this] { return tab_.keyPlaceholder(); });
        QAbstractButton* paste = formButton("Coller");
        QAbstractButton* save = formButton("Enregistrer");
        FormSection::rowLayout(keyRow)->addWidget(fieldStyle(field, 8), 1);
        FormSection::rowLayout(keyRow)->addWidget(paste);
        FormSection::rowLayout(keyRow)->addWidget(save);
        // Passing the page as the context object makes Qt drop the connection along with the page;
        // the lambda reaches tab_ through it.
        QObject::connect(paste, &QAbstractButton::clicked, this, [this] { tab_.pasteKey(); });
        QObject::connect(save, &QAbstractButton::clicked, this, [this] { tab_.saveKey(); });
        QLabel* keyMessage = captionText("");
        keyMessage->setObjectName(QStringLiteral("keyMessage"));
        QWidget* keyMessageRow = ai->addRow(keyMessage);

        QWidget* testRow = ai->addRow();
        QAbstractButton* test = formButton("Tester la connexion");
        QLabel* result = captionText("");
        result->setObjectName(QStringLiteral("testResult"));
        FormSection::rowLayout(testRow)->addWidget(test);
        FormSection::rowLayout(testRow)->addWidget(result, 1);
        FormSection::rowLayout(testRow)->addStretch();
        QObject::connect(test, &QAbstractButton::clicked, this, [this] { tab_.testKey(); });
        const auto& qualities = GeneralTab::qualityChoices();
        QWidget* quality = pickerRow(this, ai, "Qualité des réponses", choiceLabels(qualities),
                                     choiceIndex(qualities, bindSetting(s, &SettingsData::useStrongModelForComplex)));
        // The widget pointers are captured by value because they are locals of the constructor.
        // Capturing s by reference binds to the store itself and not to the local name, so it
        // stays usable after the constructor returns, for as long as the store lives.
        onRefresh([this, &s, ollama, hint, hintRow, keyRow, keyMessage, keyMessageRow, testRow, test, result, save,
                   quality] {
            // This one flag splits the section in two. With Ollama chosen, the model field and the
            // install hint show while the key, test and quality rows are hidden; with Anthropic it
            // is the reverse.
            const bool anthropic = s.data().backend == LLMBackendKind::anthropic;
            ollama->setVisible(!anthropic);
            hintRow->setVisible(!anthropic);
            hint->setText(qs(tab_.ollamaHint()));
            for (QWidget* w : {keyRow, testRow, quality}) w->setVisible(anthropic);
            // Kept out of the loop above because it has a second condition: without a message the
            // row would leave an empty line under the key.
            keyMessageRow->setVisible(anthropic && !tab_.key().message.empty());
            keyMessage->setText(qs(tab_.key().message));
            // Needs some text and no save in progress, so a second click cannot start another save
            // while the first is still running.
            save->setEnabled(!tab_.key().key.empty() && !tab_.key().saving);
            // The test uses the key in the keychain and not the one being typed, so a key that has
            // been entered but not saved does not enable it.
            test->setEnabled(tab_.key().keySaved);
            showLine(result, tab_.testResult());
        });

        FormSection* spending = section("Dépenses", "Estimations d'après la grille de prix publique. Au plafond, " +
                                                        brand + " cesse d'appeler le modèle.");
        QWidget* capRow = spending->addRow();
        auto* cap = new QLineEdit();
        cap->setObjectName(QStringLiteral("Plafond par session"));
        cap->setFont(systemFont(13));
        cap->setAlignment(Qt::AlignRight);
        QWidget* capBox = fieldStyle(cap, 8);
        capBox->setFixedWidth(60 + 18);
        FormSection::rowLayout(capRow)->addWidget(rowLabel("Plafond par session"));
        FormSection::rowLayout(capRow)->addStretch(1);
        FormSection::rowLayout(capRow)->addWidget(capBox);
        FormSection::rowLayout(capRow)->addWidget(makeText("$ (0 = aucun)", {.size = 13, .color = &Theme::muted}));
        // Written when the edit ends, in the user's notation; text that is not
        // a number is put back to the stored amount.
        QObject::connect(cap, &QLineEdit::editingFinished, this, [this, cap, &s] {
            // "2,5" becomes 2.5 in the store, and the next statement shows it again as "2,5" under
            // a French locale. "abc" yields no amount, so the store is left untouched and the old
            // value returns to the field.
            if (auto amount = GeneralTab::parseAmount(cap->text().toStdString()))
                s.update([&](SettingsData& d) { d.costCapUSD = *amount; });
            cap->setText(QLocale().toString(s.data().costCapUSD, 'g', 12));
        });
        QWidget* costRow = spending->addRow();
        QLabel* cost = rowLabel("");
        cost->setObjectName(QStringLiteral("costSummary"));
        FormSection::rowLayout(costRow)->addWidget(rowLabel("Cette session"));
        FormSection::rowLayout(costRow)->addStretch(1);
        FormSection::rowLayout(costRow)->addWidget(cost);
        onRefresh([this, cap, cost, &s] {
            // A refresh can be caused by any other setting, so a field that has the focus is left
            // alone; otherwise a half-typed amount would be overwritten.
            if (!cap->hasFocus()) cap->setText(QLocale().toString(s.data().costCapUSD, 'g', 12));
            cost->setText(qs(tab_.costSummary()));
        });

        FormSection* docs = section("Mes documents (CV, notes, brief)",
                                    brand + " s'en sert pour te souffler des RAPPELS pendant l'appel. Formats : txt, "
                                            "md, pdf, rtf, csv, json. Relus au début de chaque écoute.");
        addContextFolderRow(this, docs, [this] { tab_.chooseFolder(); }, [this] { tab_.removeFolder(); });
        QWidget* checkRow = docs->addRow();
        QAbstractButton* check = formButton("Vérifier le dossier");
        QLabel* info = captionText("");
        info->setObjectName(QStringLiteral("folderInfo"));
        FormSection::rowLayout(checkRow)->addWidget(check);
        FormSection::rowLayout(checkRow)->addWidget(info, 1);
        FormSection::rowLayout(checkRow)->addStretch();
        QObject::connect(check, &QAbstractButton::clicked, this, [this] { tab_.checkFolder(); });
        onRefresh([this, &s, checkRow, info] {
            // With no folder chosen there is nothing to count, so the button and its result line
            // disappear together.
            checkRow->setVisible(!s.data().contextFolder.empty());
            showLine(info, tab_.info());
        });
        // The caption and the editor share one borderless column so that the form takes them as a
        // single row, caption on top.
        auto* notes = new QWidget();
        auto* column = new QVBoxLayout(notes);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        column->addWidget(calloutText("Notes libres sur la réunion"));
        column->addWidget(
            fieldStyle(textEditor(this, "extraContext", bindSetting(s, &SettingsData::extraContext), 70, 130), 8));
        docs->addRow(notes);
        // Has to stay last: several labels above are created empty, and only a refresh run after
        // every callback is registered gives them their text and each row its first visibility.
        refresh();
    }

private:
    // Holds what is not a stored setting, such as the typed key and the test result. The key field
    // and the lambdas point into it, so it has to live at a fixed address within the page.
    GeneralTab tab_;
};

}  // namespace

// Returned through the base type because the class is local to this source file. No Qt parent is
// given here, so the caller has to place the page in a parent or delete it.
SettingsPage* makeGeneralPage(const SettingsView& view) { return new GeneralPage(view); }

}  // namespace orvanta::ui
