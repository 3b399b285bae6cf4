/*
 * Builds the page for meeting briefs, the desktop calendar, an iCal address and the mail client.
 * Switches and the mail picker write straight to the settings store, while calendar access and the
 * iCal address go through `IntegrationsTab`. The page follows `tab_.changed`, and its `onRefresh`
 * callbacks then ask the tab again for texts, button labels and visibility. Each time the page is
 * shown, the tab is told through `appear()`.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/UI/Settings/IntegrationsTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Text.hpp"
#include "app/UI/CardStyle.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

class AgendaPage final : public SettingsPage {
public:
    explicit AgendaPage(const SettingsView& view)
        : SettingsPage(view.store()),
          tab_(view.store(), view.actions(), view.environment()),
          openAccounts_(view.environment().openOnlineAccounts) {
        // The calendar status and the feed message belong to the tab rather than to the settings,
        // so the page has to follow the tab's own signal to show them.
        follow(tab_.changed);
        SettingsStore& s = store();

        FormSection* brief = section("Fiche avant rendez-vous");
        toggleRow(this, brief, "Préparer mes rendez-vous à partir de l'agenda",
                  bindSetting(s, &SettingsData::briefEnabled));
        QWidget* automatic = toggleRow(this, brief, "Générer la fiche toute seule 15 minutes avant",
                                       bindSetting(s, &SettingsData::briefAuto));
        // Automatic briefs depend on briefs being enabled at all. The second switch is greyed out
        // meanwhile, but its stored value is kept for when the first is turned on again.
        onRefresh([automatic, &s] { automatic->setEnabled(s.data().briefEnabled); });
        brief->addRow(captionText("Si activé, le titre, les invités, les notes de l'invitation (lien de visio "
                                  "compris) et les résumés des appels passés avec eux sont envoyés à l'IA. Sinon, un "
                                  "clic sur « Préparer la fiche » suffit."));

        FormSection* calendar =
            section(std::string(PlatformWords::calendar) + " (recommandé)",
                    "Ajoutez votre compte dans " + std::string(PlatformWords::systemSettings) + " → " +
                        std::string(PlatformWords::onlineAccounts) +
                        " et cochez « Agenda » : Orva lit alors l'agenda partagé des applications du bureau (celui "
                        "d'Evolution), qui contient Google Agenda, Outlook ou Exchange. Les rendez-vous restent sur " +
                        std::string(PlatformWords::yourComputer) + ".");
        QWidget* statusRow = calendar->addRow();
        QLabel* mark = makeText("", {.size = 14});
        mark->setObjectName(QStringLiteral("statusMark"));
        QLabel* status = rowLabel("");
        status->setObjectName(QStringLiteral("calendarStatus"));
        status->setWordWrap(true);
        // This local hides the inherited `connect` for the rest of the constructor, so signal
        // connections have to be written as `QObject::connect`.
        QAbstractButton* connect = formButton("Autoriser l'accès", "calendarButton");
        FormSection::rowLayout(statusRow)->addWidget(mark);
        FormSection::rowLayout(statusRow)->addWidget(status, 1);
        FormSection::rowLayout(statusRow)->addWidget(connect);
        QObject::connect(connect, &QAbstractButton::clicked, this, [this] { tab_.connectCalendar(); });
        // The mark, sentence and button label are all taken from the tab in one pass, so they
        // describe the same state. The labels are created with empty or provisional text and get
        // their real content here.
        onRefresh([this, mark, status, connect] {
            const bool on = tab_.connected();
            // A filled check in the success colour, or an empty circle.
            mark->setText(on ? QStringLiteral("✔") : QStringLiteral("○"));
            Theme::bindText(mark, on ? Theme::ok : Theme::muted);
            status->setText(QString::fromStdString(tab_.statusText()));
            connect->setText(QString::fromStdString(tab_.statusButton()));
            // The new label may be longer or shorter than the old one, so the layout is asked to
            // measure the button again.
            connect->updateGeometry();
        });
        QAbstractButton* accounts = textButton("Ajouter un compte Google, Outlook ou Microsoft 365…", false);
        calendar->addRow(accounts);
        QObject::connect(accounts, &QAbstractButton::clicked, this, [this] {
            // The environment may provide no way to open the online accounts, and calling an empty
            // `std::function` throws. The returned flag is not used.
            if (openAccounts_) openAccounts_();
        });

        FormSection* feed = section(
            "Ou une adresse iCal (sans compte à ajouter)",
            "Google Agenda : Paramètres de l'agenda → « Adresse secrète au format iCal ». Outlook : Paramètres → "
            "Calendrier → Calendriers partagés → Publier un calendrier → lien ICS. Cette adresse donne accès en "
            "lecture à votre agenda : Orva la garde dans " +
                std::string(PlatformWords::keychain) + ".");
        // The field works on `tab_.feed` through its address, so the tab must stay in place as
        // long as the field does; as a member of the page it does. The placeholder is a function
        // because its text depends on the tab's state.
        feed->addRow(fieldStyle(secureField(this, "feed", &tab_.feed, [this] { return tab_.feedPlaceholder(); }), 8));
        QWidget* feedButtons = feed->addRow();
        QAbstractButton* save = formButton("Enregistrer et tester");
        QAbstractButton* remove = formButton("Retirer", "removeFeed");
        FormSection::rowLayout(feedButtons)->addWidget(save);
        FormSection::rowLayout(feedButtons)->addWidget(remove);
        FormSection::rowLayout(feedButtons)->addStretch(1);
        QObject::connect(save, &QAbstractButton::clicked, this, [this] { tab_.saveFeed(); });
        QObject::connect(remove, &QAbstractButton::clicked, this, [this] { tab_.removeFeed(); });
        QLabel* message = captionText("");
        message->setObjectName(QStringLiteral("feedMessage"));
        QWidget* messageRow = feed->addRow(message);
        // Saving needs some text in the field, while removal is offered only once an address is
        // saved. The whole message row is hidden when there is nothing to report, so that it
        // leaves no blank line.
        onRefresh([this, save, remove, message, messageRow] {
            save->setEnabled(!tab_.feed.empty());
            remove->setVisible(tab_.feedSaved());
            message->setText(QString::fromStdString(tab_.feedMessage()));
            messageRow->setVisible(!tab_.feedMessage().empty());
        });

        FormSection* mail = section("Mail");
        // Labels and index mapping are made from the same list, because the picker works with
        // positions: the entry at position 1 must name the client stored for position 1.
        const auto clients = IntegrationsTab::mailChoices();
        pickerRow(this, mail, "Ouvrir le mail de suivi dans", choiceLabels(clients),
                  choiceIndex(clients, bindSetting(s, &SettingsData::mailClient)));
        mail->addRow(captionText("Orva ne lit jamais votre boîte mail : il ouvre seulement un brouillon prêt à "
                                 "envoyer, avec le texte déjà rédigé."));
        // Comes after the last `onRefresh`, so the first display already has its texts and enabled
        // states.
        refresh();
    }

protected:
    // Runs on every show, not just the first, so the tab can catch up with what happened while the
    // page was hidden. The base class handles the event first.
    void showEvent(QShowEvent* event) override {
        SettingsPage::showEvent(event);
        tab_.appear();
    }

private:
    IntegrationsTab tab_;
    std::function<bool()> openAccounts_;
};

}  // namespace

SettingsPage* makeAgendaPage(const SettingsView& view) { return new AgendaPage(view); }

}  // namespace orvanta::ui
