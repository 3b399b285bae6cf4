/*
 * Builds the Qt form that links the app to HubSpot, Pipedrive or any tool reached through a
 * webhook. The input fields edit strings that live in tab_, and the buttons call tab_ to save,
 * test or remove what was entered. Refresh callbacks then read tab_ again to decide which buttons
 * are enabled or visible and what the shared line at the bottom says. The two token sections use
 * the same row builder, while the webhook, with its address, secret and test button, is laid out
 * by hand.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Settings/ConnectionsTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"

namespace orvanta::ui {

namespace {

using Token = ConnectionsTab::Token;

class ConnectionsPage final : public SettingsPage {
public:
    explicit ConnectionsPage(const SettingsView& view)
        : SettingsPage(view.store()), tab_(view.actions(), view.environment()) {
        follow(tab_.changed);

        FormSection* hubspot = section("HubSpot",
                                       "Créez une « application privée » avec l'accès aux contacts et aux activités. "
                                       "Après un appel, un clic crée la note et les tâches sur le bon contact (trouvé "
                                       "par e-mail).");
        // The row keeps a pointer to this string for as long as it exists, so the string has to be
        // a member of tab_ and not a local.
        tokenRow(hubspot, Token::hubspot, "hubspot", &tab_.hubspotToken);
        linkRow(hubspot, "Où trouver mon jeton HubSpot ?", ConnectionsTab::hubspotHelpURL);

        FormSection* pipedrive = section("Pipedrive",
                                         "Réglages Pipedrive → Préférences personnelles → API. Un clic crée la note et "
                                         "les tâches sur la personne (créée si elle n'existe pas).");
        tokenRow(pipedrive, Token::pipedrive, "pipedrive", &tab_.pipedriveToken);
        linkRow(pipedrive, "Où trouver mon jeton Pipedrive ?", ConnectionsTab::pipedriveHelpURL);

        FormSection* other = section(
            "Autre CRM (Salesforce, Zoho, Axonaut, Notion…)",
            "Avec Zapier, Make ou n8n : créez un « webhook » et collez son adresse ici. Orva y envoie le compte rendu "
            "quand vous cliquez. Le secret sert à signer chaque envoi (en-tête X-Signature) si votre outil le "
            "vérifie.");
        other->addRow(fieldStyle(
            secureField(this, "webhookURL", &tab_.webhookURL, [this] { return tab_.webhookPlaceholder(); }), 8));
        other->addRow(fieldStyle(secureField(this, "webhookSecret", &tab_.webhookSecret,
                                             [] { return std::string("Secret de signature (facultatif)"); }),
                                 8));
        QWidget* buttons = other->addRow();
        QAbstractButton* save = formButton("Enregistrer", "webhook.save");
        QAbstractButton* test = formButton("Envoyer un appel d'exemple");
        QAbstractButton* remove = formButton("Retirer", "webhook.remove");
        for (QAbstractButton* b : {save, test, remove}) FormSection::rowLayout(buttons)->addWidget(b);
        FormSection::rowLayout(buttons)->addStretch(1);
        QObject::connect(save, &QAbstractButton::clicked, this, [this] { tab_.saveWebhook(); });
        QObject::connect(test, &QAbstractButton::clicked, this, [this] { tab_.testWebhook(); });
        QObject::connect(remove, &QAbstractButton::clicked, this, [this] { tab_.removeWebhook(); });
        // Saving depends on what is typed, testing and removing on what is stored: an address just
        // pasted enables the first button, but the example call stays disabled until a webhook has
        // been saved.
        onRefresh([this, save, test, remove] {
            save->setEnabled(!tab_.webhookURL.empty());
            test->setEnabled(tab_.webhookSaved());
            remove->setVisible(tab_.webhookSaved());
        });

        QLabel* info = captionText("");
        info->setObjectName(QStringLiteral("info"));
        info->setContentsMargins(4, 0, 4, 0);
        // Placed outside the sections because the line reports on the page as a whole, whichever
        // connection the message is about.
        addLoose(info);
        onRefresh([this, info] { showLine(info, tab_.info()); });
        // Runs after the last callback is registered, so the buttons and the info line start out
        // matching what is already saved.
        refresh();
    }

private:
    // The name is the prefix of the row's widget names, as in hubspot.token, hubspot.save and
    // hubspot.remove, so it must differ from row to row.
    void tokenRow(FormSection* section, Token which, const std::string& name, std::string* text) {
        QWidget* row = section->addRow();
        // The placeholder is passed as a function, not as fixed text, so it can be worked out
        // again after a token is saved or removed.
        QLineEdit* field = secureField(this, name + ".token", text, [this, which] { return tab_.tokenPlaceholder(which); });
        FormSection::rowLayout(row)->addWidget(fieldStyle(field, 8), 1);
        QAbstractButton* save = formButton("Enregistrer", name + ".save");
        QAbstractButton* remove = formButton("Retirer", name + ".remove");
        FormSection::rowLayout(row)->addWidget(save);
        FormSection::rowLayout(row)->addWidget(remove);
        QObject::connect(save, &QAbstractButton::clicked, this, [this, which] { tab_.saveToken(which); });
        QObject::connect(remove, &QAbstractButton::clicked, this, [this, which] { tab_.removeToken(which); });
        onRefresh([this, which, text, save, remove] {
            save->setEnabled(!text->empty());
            // Any value other than hubspot is taken as Pipedrive here; a third kind of token would
            // need its own case.
            remove->setVisible(which == Token::hubspot ? tab_.hubspotSaved() : tab_.pipedriveSaved());
        });
    }

    void linkRow(FormSection* section, const std::string& title, std::string_view address) {
        QAbstractButton* link = textButton(title, false);
        section->addRow(link);
        // Capturing a string_view copies just a pointer and a length, so the address text must
        // outlive the link. Both callers pass constants of ConnectionsTab, not temporary strings.
        QObject::connect(link, &QAbstractButton::clicked, this, [this, address] { tab_.open(address); });
    }

    ConnectionsTab tab_;
};

}  // namespace

// Returned without a parent, so ownership passes to the caller.
SettingsPage* makeConnectionsPage(const SettingsView& view) { return new ConnectionsPage(view); }

}  // namespace orvanta::ui
