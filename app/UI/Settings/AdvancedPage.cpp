/*
 * Builds the advanced settings page out of form sections and connects each control either to a
 * stored setting or to a method of `AdvancedTab`. Simple switches and text fields go through
 * `bindSetting`; the application list, the new identifier and the answer length go through `tab_`.
 * Whatever depends on current values sits in `onRefresh` callbacks, which read the store or `tab_`
 * again instead of keeping their own copy. The constructor registers these callbacks first and
 * calls `refresh()` last.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/Settings/AdvancedTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

class AdvancedPage final : public SettingsPage {
public:
    explicit AdvancedPage(const SettingsView& view) : SettingsPage(view.store()), tab_(view.store(), view.actions()) {
        follow(tab_.changed);
        // The callbacks below capture `s` by reference and so refer to the store itself, not to
        // this local name. They stay usable after the constructor returns, for as long as the
        // store exists.
        SettingsStore& s = store();

        FormSection* apps = section("Apps de visio supplémentaires");
        auto* list = new QWidget();
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(6);
        QWidget* listRow = apps->addRow(list);
        // Remembers the list that was last drawn, across calls of the callback. The optional
        // starts empty and so differs even from an empty list, which makes the first refresh
        // record its state; later ones rebuild the rows only when the identifiers have changed.
        auto shown = std::make_shared<std::optional<std::vector<std::string>>>();
        onRefresh([this, list, listLayout, listRow, shown, &s] {
            const auto& current = s.data().extraWatchedBundlePrefixes;
            // Done before the early return, so visibility is set on every refresh.
            listRow->setVisible(!current.empty());
            if (*shown == current) return;
            *shown = current;
            // `takeAt` hands over the layout item but not the widget inside it, so both are
            // deleted. Without the first delete the old rows would remain children of `list`.
            while (QLayoutItem* item = listLayout->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (std::size_t i = 0; i < current.size(); ++i) {
                auto* row = new QWidget(list);
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(rowLabel(current[i]), 1);
                QAbstractButton* remove = formButton("Retirer", "remove:" + std::to_string(i));
                layout->addWidget(remove);
                // The identifier is copied into the handler because `current` refers to store data
                // that changes under it. Removal goes by value, not by the index in the object
                // name: with the entries a, b, a, a click on the first row leaves only b.
                QObject::connect(remove, &QAbstractButton::clicked, this,
                                 [this, identifier = current[i]] { tab_.removeApplication(identifier); });
                listLayout->addWidget(row);
            }
        });
        QWidget* addRow = apps->addRow();
        auto* extra = new QLineEdit();
        extra->setObjectName(QStringLiteral("extra"));
        extra->setFont(systemFont(13));
        extra->setPlaceholderText(QStringLiteral("Identifiant d'app, ex. com.example.visio"));
        // `textEdited` fires for typing but not for `setText`, so the refresh below can write to
        // the field without coming back through this handler.
        QObject::connect(extra, &QLineEdit::textEdited, this, [this](const QString& t) {
            tab_.extra = t.toStdString();
        });
        onRefresh([this, extra] {
            // Written only when the texts differ, since `setText` moves the cursor to the end and
            // would disturb someone typing in the middle. In practice this empties the field after
            // an identifier was added.
            if (extra->text() != qs(tab_.extra)) extra->setText(qs(tab_.extra));
        });
        QAbstractButton* add = formButton("Ajouter");
        FormSection::rowLayout(addRow)->addWidget(fieldStyle(extra, 8), 1);
        FormSection::rowLayout(addRow)->addWidget(add);
        QObject::connect(add, &QAbstractButton::clicked, this, [this] { tab_.addApplication(); });
        toggleRow(this, apps, "Compter un navigateur qui utilise le micro même sans onglet « visio »",
                  bindSetting(s, &SettingsData::browserMicOnlyCounts));

        FormSection* technical = section("Technique",
                                         "L'annulation d'écho matérielle réduit le niveau du micro d'environ 36 dB : à "
                                         "n'activer que si vous entendez encore votre écho. Avec un casque, aucun souci.");
        toggleRow(this, technical, "Annulation d'écho matérielle (expérimental)",
                  bindSetting(s, &SettingsData::hardwareEchoCancellation));
        toggleRow(this, technical, "Enregistrer la transcription texte dans Documents/Orvanta",
                  bindSetting(s, &SettingsData::saveTranscripts));
        technical->addRow(captionText("Enregistrée dans Documents : si ce dossier est synchronisé ou sauvegardé, "
                                      "la transcription l'est aussi."));
        QAbstractButton* prompt = formButton("Modifier le prompt système");
        QAbstractButton* log = formButton("Ouvrir le journal de debug");
        technical->addRow(prompt);
        technical->addRow(log);
        QObject::connect(prompt, &QAbstractButton::clicked, this, [this] { tab_.editSystemPrompt(); });
        QObject::connect(log, &QAbstractButton::clicked, this, [this] { tab_.openLog(); });
        toggleRow(this, technical, "Journal de debug (latences, sans texte de conversation)",
                  bindSetting(s, &SettingsData::debugLog));
        QWidget* excerpts = toggleRow(this, technical, "Inclure des extraits de texte dans le journal (privé)",
                                      bindSetting(s, &SettingsData::debugLogIncludesText));
        // Excerpts go into the debug log, so their switch can be used only while the log is on.
        // Disabling the row leaves the stored choice as it is.
        onRefresh([excerpts, &s] { excerpts->setEnabled(s.data().debugLog); });
        technical->addRow(captionText("Le journal reste sur " + std::string(PlatformWords::thisComputer) +
                                      ", mais contiendra des morceaux de vos conversations."));
        textFieldRow(this, technical, "Modèle rapide", bindSetting(s, &SettingsData::fastModel), {}, 180);
        QWidget* strong = textFieldRow(this, technical, "Modèle fort", bindSetting(s, &SettingsData::strongModel), {},
                                       180);
        // The row follows a setting that has no switch on this page, so it is read again on each
        // refresh.
        onRefresh([strong, &s] { strong->setVisible(s.data().useStrongModelForComplex); });
        QWidget* stepper = technical->addRow();
        QLabel* title = rowLabel("");
        title->setObjectName(QStringLiteral("tokensTitle"));
        QAbstractButton* less = formButton("−", "tokens.down");
        QAbstractButton* more = formButton("+", "tokens.up");
        FormSection::rowLayout(stepper)->addWidget(title, 1);
        FormSection::rowLayout(stepper)->addWidget(less);
        FormSection::rowLayout(stepper)->addWidget(more);
        QObject::connect(less, &QAbstractButton::clicked, this, [this] { tab_.stepTokens(-1); });
        QObject::connect(more, &QAbstractButton::clicked, this, [this] { tab_.stepTokens(1); });
        // The buttons stop at the same bounds that `stepTokens` clamps to: at 400 only "−" works,
        // at 50 only "+". The title is created empty and gets its text here.
        onRefresh([this, title, less, more, &s] {
            title->setText(qs(tab_.tokensTitle()));
            less->setEnabled(s.data().maxOutputTokens > AdvancedTab::minTokens);
            more->setEnabled(s.data().maxOutputTokens < AdvancedTab::maxTokens);
        });
        // Last, once all callbacks are registered, so that the rows show the current settings from
        // the start.
        refresh();
    }

private:
    AdvancedTab tab_;
};

}  // namespace

SettingsPage* makeAdvancedPage(const SettingsView& view) { return new AdvancedPage(view); }

}  // namespace orvanta::ui
