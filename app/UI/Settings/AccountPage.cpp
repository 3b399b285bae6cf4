/*
 * Builds the settings page for the account, the keyring, updates and the user's own engine key.
 * The constructor creates the rows once, wires buttons to AccountTab methods and registers
 * closures that copy the current state into the widgets. Later changes show through those closures
 * instead of through new rows; the exception is the engine strip, which is made anew when its
 * titles change. The state lives in the tab, the account manager, the settings store and the view,
 * and the view must outlive the page, whose closures hold references to it.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Account/AccountManager.hpp"
#include "app/UI/CardStyle.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Settings/AccountTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Text.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

// A row that takes single clicks anywhere on it, empty space included.
class TappableRow final : public QWidget {
public:
    explicit TappableRow(std::function<void()> tap) : tap_(std::move(tap)) { setCursor(Qt::ArrowCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts when the left button goes up inside the row; dragging out before letting
        // go leaves it without effect.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap_();
    }

private:
    std::function<void()> tap_;
};

class AccountPage final : public SettingsPage {
public:
    // The tab reads and writes the expert switch through the two lambdas instead of holding a
    // copy, so the view stays the one place that keeps it.
    explicit AccountPage(SettingsView& view)
        : SettingsPage(view.store()),
          tab_(view.store(), view.account(), view.actions(),
               {[&view] { return view.expert(); }, [&view](const bool& on) { view.setExpert(on); }},
               view.environment()) {
        follow(tab_.changed);
        // The closures below read the account directly, and the expert switch through the tab, so
        // the page listens to their signals as well as to the tab's own.
        follow(view.account().changed);
        follow(view.expertChanged);
        AccountManager& account = view.account();

        FormSection* me = section("Mon compte",
                                  "La connexion s'ouvre dans votre navigateur (e-mail ou Google) ; aucun mot de passe "
                                  "ne passe par l'application.");
        // The rows for the signed-in and the signed-out state are both created here; the refresh
        // closure below decides which of them show.
        QWidget* who = me->addRow();
        QLabel* email = rowLabel("");
        email->setObjectName(QStringLiteral("accountEmail"));
        FormSection::rowLayout(who)->addWidget(rowLabel("Compte"));
        FormSection::rowLayout(who)->addStretch(1);
        FormSection::rowLayout(who)->addWidget(email);
        QWidget* admin = me->addRow();
        QAbstractButton* console = formButton("Ouvrir la console");
        FormSection::rowLayout(admin)->addWidget(rowLabel("Administration"));
        FormSection::rowLayout(admin)->addStretch(1);
        FormSection::rowLayout(admin)->addWidget(console);
        QObject::connect(console, &QAbstractButton::clicked, this, [this] { tab_.openConsole(); });
        QWidget* out = me->addRow();
        QAbstractButton* signOut = textButton("Se déconnecter", true);
        FormSection::rowLayout(out)->addStretch(1);
        FormSection::rowLayout(out)->addWidget(signOut);
        QObject::connect(signOut, &QAbstractButton::clicked, this, [this] { tab_.signOut(); });
        QWidget* in = me->addRow();
        QAbstractButton* signIn = formButton("Se connecter ou créer un compte", {}, true);
        auto* spinner = new QProgressBar();
        spinner->setObjectName(QStringLiteral("busy"));
        // A range of 0 to 0 makes Qt draw a moving busy bar instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 6);
        QAbstractButton* cancel = formButton("Annuler", "cancelSignIn");
        FormSection::rowLayout(in)->addWidget(signIn);
        FormSection::rowLayout(in)->addWidget(cancel);
        FormSection::rowLayout(in)->addWidget(spinner);
        FormSection::rowLayout(in)->addStretch(1);
        QObject::connect(signIn, &QAbstractButton::clicked, this, [this] { tab_.signIn(); });
        QObject::connect(cancel, &QAbstractButton::clicked, this, [this] { tab_.cancelSignIn(); });
        QLabel* message = captionText("");
        message->setObjectName(QStringLiteral("accountMessage"));
        message->setWordWrap(true);
        QWidget* messageRow = me->addRow(message);
        // Signed in, the address and sign-out rows show, and the console row too for an
        // administrator; signed out, the sign-in row takes their place. The cancel button and the
        // busy bar sit inside that row, so they can be seen only while signed out, whatever their
        // own visibility says.
        onRefresh([this, &account, who, email, admin, out, in, signIn, cancel, spinner, message, messageRow] {
            const bool signedIn = account.isSignedIn();
            who->setVisible(signedIn);
            email->setText(qs(tab_.accountLabel()));
            admin->setVisible(signedIn && account.isAdmin());
            out->setVisible(signedIn);
            in->setVisible(!signedIn);
            signIn->setText(qs(tab_.signInTitle()));
            signIn->setEnabled(!account.busy());
            cancel->setVisible(tab_.canCancelSignIn());
            spinner->setVisible(account.busy());
            message->setText(qs(account.message()));
            // The whole row is hidden, not just its text, so that an empty message leaves no blank
            // row in the section.
            messageRow->setVisible(!account.message().empty());
        });

        FormSection* keyring = section("Trousseau");
        QLabel* keyringHelp = captionText(std::string(AccountTab::keyringHelp));
        keyringHelp->setObjectName(QStringLiteral("keyringHelp"));
        keyringHelp->setWordWrap(true);
        keyring->addRow(keyringHelp);
        QWidget* unlockRow = keyring->addRow();
        QAbstractButton* unlock = formButton("Déverrouiller le trousseau", "unlockKeyring");
        FormSection::rowLayout(unlockRow)->addWidget(unlock);
        FormSection::rowLayout(unlockRow)->addStretch(1);
        QObject::connect(unlock, &QAbstractButton::clicked, this, [this] { tab_.unlockKeyring(); });
        // The state is asked for again at each refresh, so the section disappears at the first
        // refresh after the keyring is no longer closed.
        onRefresh([keyring] { keyring->setVisible(AccountTab::keyringClosed()); });

        FormSection* updates = section("Mises à jour");
        // The row only forwards clicks; counting them or acting on them is left to the tab.
        auto* versionRow = new TappableRow([this] { tab_.tapVersion(); });
        versionRow->setObjectName(QStringLiteral("versionRow"));
        auto* versionLayout = new QHBoxLayout(versionRow);
        versionLayout->setContentsMargins(0, 0, 0, 0);
        QLabel* version = rowLabel("");
        version->setObjectName(QStringLiteral("version"));
        versionLayout->addWidget(rowLabel("Version"));
        versionLayout->addStretch(1);
        versionLayout->addWidget(version);
        updates->addRow(versionRow);
        onRefresh([this, version] { version->setText(qs(tab_.versionLine())); });
        QWidget* check = updates->addRow();
        QAbstractButton* now = formButton("Vérifier maintenant");
        QLabel* how = calloutText(UpdateCheck::howUpdatesArrive());
        how->setWordWrap(true);
        FormSection::rowLayout(check)->addWidget(how, 1);
        FormSection::rowLayout(check)->addWidget(now);
        QObject::connect(now, &QAbstractButton::clicked, this, [this] { tab_.checkForUpdates(); });
        QLabel* found = captionText("");
        found->setObjectName(QStringLiteral("updateCheck"));
        found->setWordWrap(true);
        found->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QWidget* foundRow = updates->addRow(found);
        QWidget* downloadRow = updates->addRow();
        QAbstractButton* download = formButton("Ouvrir la page de téléchargement", "updateDownload");
        FormSection::rowLayout(downloadRow)->addWidget(download);
        FormSection::rowLayout(downloadRow)->addStretch(1);
        QObject::connect(download, &QAbstractButton::clicked, this, [this] { tab_.openDownload(); });
        // Before a first check there is no result: both rows are hidden and the button is enabled.
        // While a check runs, its text shows and the button is disabled, so a second one cannot be
        // started from here.
        onRefresh([this, now, found, foundRow, downloadRow] {
            const auto& last = tab_.updateCheck();
            found->setText(last ? qs(last->text()) : QString());
            foundRow->setVisible(last.has_value());
            // A newer version alone is not enough: without a link the result text still shows, but
            // the download button stays hidden because it would have no page to open.
            downloadRow->setVisible(last && last->outcome == UpdateCheck::Outcome::newer && !last->link.empty());
            now->setEnabled(!last || last->outcome != UpdateCheck::Outcome::checking);
        });

        buildDeveloperSection();
        // Comes last, once the closures are registered, the developer section's included. This
        // first pass fills the labels created empty above and builds the engine strip, which does
        // not exist until then.
        refresh();
    }

private:
    // Two switches control what shows here: expert mode shows or hides the whole section, and the
    // disclosure button opens its content. The key row inside depends on the chosen engine as
    // well.
    void buildDeveloperSection() {
        FormSection* developer = section("");
        auto* box = new QWidget();
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* disclosure = new QToolButton();
        disclosure->setObjectName(QStringLiteral("developer"));
        disclosure->setText(QStringLiteral("Mode développeur : utiliser ma propre clé IA"));
        disclosure->setCheckable(true);
        disclosure->setChecked(false);
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Set by hand to match the closed state, since toggled fires only on a change and is not
        // connected yet.
        disclosure->setArrowType(Qt::RightArrow);
        disclosure->setAutoRaise(true);
        column->addWidget(disclosure);

        auto* content = new QWidget();
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(18, 0, 0, 0);
        inner->setSpacing(8);
        auto* engineRow = new QHBoxLayout();
        engineRow->addWidget(rowLabel("Moteur"));
        engineRow->addStretch(1);
        inner->addLayout(engineRow);
        auto* keyRow = new QWidget();
        auto* keyLayout = new QHBoxLayout(keyRow);
        keyLayout->setContentsMargins(0, 0, 0, 0);
        // The field is given the address of the key held in the tab, the same string that decides
        // below whether saving is enabled. That string must stay at its address for as long as the
        // field uses it.
        QLineEdit* field = secureField(this, "developerKey", &tab_.key().key, [this] { return tab_.keyPlaceholder(); });
        keyLayout->addWidget(fieldStyle(field, 8), 1);
        QAbstractButton* save = formButton("Enregistrer", "developerKey.save");
        keyLayout->addWidget(save);
        inner->addWidget(keyRow);
        QLabel* note = captionText("Seul du texte est envoyé, jamais l'audio. La clé reste dans " +
                                   std::string(PlatformWords::keychain) + ".");
        inner->addWidget(note);
        QLabel* failure = captionText("");
        failure->setObjectName(QStringLiteral("developerKey.message"));
        inner->addWidget(failure);
        column->addWidget(content);
        developer->addRow(box);

        // Opening and closing takes effect at once, without a refresh. The refresh closure sets
        // the content's visibility from the same checked state, so the two agree.
        QObject::connect(disclosure, &QToolButton::toggled, this, [disclosure, content](bool open) {
            disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            content->setVisible(open);
        });
        QObject::connect(save, &QAbstractButton::clicked, this, [this] { tab_.saveKey(); });

        SettingsStore& s = store();
        // Both values must survive from one refresh to the next, after this function has returned.
        // Shared pointers let the closure, and any copy of it, work on the same strip and the same
        // titles.
        auto engine = std::make_shared<QWidget*>(nullptr);
        auto labels = std::make_shared<std::vector<std::string>>();
        onRefresh([this, developer, disclosure, content, engineRow, keyRow, note, failure, save, engine, labels, &s] {
            developer->setVisible(tab_.expert());
            content->setVisible(disclosure->isChecked());
            const auto choices = tab_.backendChoices();
            const auto titles = choiceLabels(choices);
            const int selected = choiceIndex(choices, bindSetting(s, &SettingsData::backend)).get();
            // In the first pass the stored titles are empty and the strip is null, so a non-empty
            // list of choices builds the strip, and deleting the null pointer does nothing. Later
            // passes with equal titles only move the selection and keep the existing widget.
            if (*labels != titles) {
                // The Ollama choice comes and goes with the stored engine.
                delete *engine;
                *labels = titles;
                *engine = chips::makeStrip(
                    titles, selected,
                    [this, choices](std::size_t i) {
                        // The choices are captured by value, so an index refers to the list this
                        // strip was built from, even if a later refresh computes another. An index
                        // past its end changes nothing.
                        if (i < choices.size())
                            store().update([&](SettingsData& d) { d.backend = choices[i].value; });
                    },
                    nullptr);
                (*engine)->setObjectName(QStringLiteral("Moteur"));
                // Added after the label and the stretch, so a rebuilt strip returns to the right
                // end of the row.
                engineRow->addWidget(*engine);
            } else {
                chips::setSelected(*engine, selected);
            }
            // The key row and its note belong to this one engine; with another one chosen they are
            // hidden, while the text already typed stays in the tab.
            const bool anthropic = s.data().backend == LLMBackendKind::anthropic;
            keyRow->setVisible(anthropic);
            note->setVisible(anthropic);
            // Saving needs some text and no save already in progress.
            save->setEnabled(!tab_.key().key.empty() && !tab_.key().saving);
            // For other engines an empty text is passed, so that a message about the key does not
            // linger under an engine that shows no key field.
            showLine(failure, anthropic ? tab_.key().message : std::string());
        });
    }

    // A member because the buttons and refresh closures reach it through the page long after the
    // constructor has returned.
    AccountTab tab_;
};

}  // namespace

// The page is created without a parent here, so the caller has to place it in a widget tree or
// delete it.
SettingsPage* makeAccountPage(SettingsView& view) { return new AccountPage(view); }

}  // namespace orvanta::ui
