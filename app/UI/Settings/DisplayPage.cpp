/*
 * Builds the display page: where answers appear, the overlay's look, the general switches, the
 * shortcuts and the pairing of a companion device. The choices, ranges and texts come from
 * DisplayTab, and bound rows write straight to the settings store. Parts that depend on the
 * current state, such as the screen list, the auto-hide text and the pairing block, are recomputed
 * in onRefresh callbacks. A change in the tab is followed through its `changed` signal, and the
 * constructor ends with a refresh that sets the first state.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/UI/Fonts.hpp"
#include "app/UI/Settings/DisplayTab.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SettingsPages.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/UI/Text.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta::ui {

namespace {

// The pairing code: drawn without smoothing so the modules stay sharp, in a
// rounded clip of 6 points.
class PairingCode final : public QWidget {
public:
    PairingCode() { setFixedSize(130, 130); }
    // Takes a null image too: the widget then paints nothing, and the page uses empty() to hide
    // it.
    void set(QImage image) {
        image_ = std::move(image);
        update();
    }
    bool empty() const { return image_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter painter(this);
        // Antialiasing serves the rounded edge of the clip; the next line turns off the separate
        // hint that would blur the image when it is scaled.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        painter.setClipPath(clip);
        // The image is stretched to the whole 130 by 130 square whatever its own size, so a source
        // that is not square would be distorted.
        painter.drawImage(QRectF(rect()), image_);
    }

private:
    QImage image_;
};

class DisplayPage final : public SettingsPage {
public:
    DisplayPage(const SettingsView& view, const SettingsWindowParts& parts)
        : SettingsPage(view.store()), tab_(view.store(), view.actions(), view.expert(), view.environment()) {
        follow(tab_.changed);
        SettingsStore& s = store();

        FormSection* where = section("Affichage des réponses",
                                     "Automatique : overlay normal ; dès qu'un partage d'écran est détecté, bascule sur "
                                     "votre 2ᵉ écran, ou sur le téléphone s'il n'y en a pas.");
        const auto& modes = DisplayTab::displayChoices();
        pickerRow(this, where, "Où afficher les réponses", choiceLabels(modes),
                  choiceIndex(modes, bindSetting(s, &SettingsData::displayMode)));
        auto* screens = new QComboBox();
        screens->setObjectName(QStringLiteral("Écran que je ne partage pas"));
        screens->setFont(systemFont(13));
        screens->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        QWidget* screenRow = where->addRow();
        FormSection::rowLayout(screenRow)->addWidget(rowLabel("Écran que je ne partage pas"));
        FormSection::rowLayout(screenRow)->addStretch(1);
        FormSection::rowLayout(screenRow)->addWidget(screens);
        // `activated` fires for a choice made by the user and not when code changes the index, so
        // refilling the list does not write to the store. The stored value is the screen's id, not
        // its row, so a screen keeps its setting when the order changes.
        QObject::connect(screens, &QComboBox::activated, screens, [screens, &s](int i) {
            const std::uint32_t id = screens->itemData(i).toUInt();
            s.update([id](SettingsData& d) { d.overlayScreenID = id; });
        });
        onRefresh([this, screens, screenRow, &s] {
            const bool shown = DisplayTab::showsScreenPicker(s.data().displayMode);
            screenRow->setVisible(shown);
            if (!shown) return;  // the screens are listed only for the modes that use them
            // Clearing and refilling move the current index, which would signal choices nobody
            // made. The earlier blocking state is kept and put back, so a block already set by
            // someone else is not lifted.
            const bool blocked = screens->blockSignals(true);
            screens->clear();
            for (const auto& choice : tab_.screenChoices())
                screens->addItem(QString::fromStdString(choice.label), QVariant::fromValue(choice.value));
            // The row is looked up by id. If the stored screen is unplugged, findData gives -1 and
            // the picker shows no selection, while the stored id stays for when the screen
            // returns.
            screens->setCurrentIndex(screens->findData(QVariant::fromValue(s.data().overlayScreenID)));
            screens->blockSignals(blocked);
        });

        FormSection* look = section("Apparence de l'overlay");
        const auto corners = DisplayTab::cornerChoices();
        pickerRow(this, look, "Position", choiceLabels(corners),
                  choiceIndex(corners, bindSetting(s, &SettingsData::overlayCorner)));
        for (const auto& slider : DisplayTab::sliders()) {
            QWidget* row = sliderRow(this, look, slider.label, bindSetting(s, slider.field), slider.minimum,
                                     slider.maximum);
            // Member pointers can be compared, so the auto-hide row is recognised by the field it
            // edits and not by its label. The other sliders stop here, without a value text.
            if (slider.field != &SettingsData::overlayAutoHideSeconds) continue;
            QLabel* value = makeText("", {.size = 13, .color = &Theme::muted}, row);
            value->setObjectName(QStringLiteral("autoHideValue"));
            // A fixed width keeps the slider from changing length as the text goes from "jamais"
            // to "5 s".
            value->setFixedWidth(48);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            FormSection::rowLayout(row)->addWidget(value);
            onRefresh([value, &s] {
                value->setText(QString::fromStdString(DisplayTab::autoHideText(s.data().overlayAutoHideSeconds)));
            });
        }

        FormSection* general = section("Général",
                                       "Lancer Orva à l'ouverture de session charge la transcription à l'avance : "
                                       "l'écoute démarre instantanément au premier appel.");
        toggleRow(this, general, "Icône dans " + std::string(PlatformWords::trayArea),
                  bindSetting(s, &SettingsData::showMenuBarIcon));
        addLaunchAtLoginRow(general);
        // Decided once while the page is built: there is no refresh callback that adds or removes
        // these two rows later.
        if (tab_.expert()) {
            QAbstractButton* invisible = formButton("Tester l'invisibilité au partage d'écran");
            QAbstractButton* block = formButton("Afficher un bloc de test pendant 60 s (pour Zoom / Meet / Teams)");
            general->addRow(invisible);
            general->addRow(block);
            QObject::connect(invisible, &QAbstractButton::clicked, this, [this] { tab_.testInvisibility(); });
            QObject::connect(block, &QAbstractButton::clicked, this, [this] { tab_.manualShareTest(); });
        }

        FormSection* keys = section("Raccourcis clavier",
                                    "Cliquez sur un raccourci, puis tapez la nouvelle combinaison (avec au moins un "
                                    "modificateur).");
        for (const auto& shortcut : DisplayTab::shortcuts()) {
            QWidget* row = keys->addRow();
            FormSection::rowLayout(row)->addWidget(rowLabel(shortcut.title));
            FormSection::rowLayout(row)->addStretch(1);
            FormSection::rowLayout(row)->addWidget(hotKeyRecorderButton(this, *parts.keys, shortcut.field,
                                                                        shortcut.title));
        }

        FormSection* companion = section("Appareil compagnon (téléphone / iPad)",
                                         "Invisible au partage d'écran par construction. Réseau local en clair, protégé "
                                         "par un lien secret : évite les Wi-Fi publics.");
        toggleRow(this, companion, "Activer le serveur compagnon", bindSetting(s, &SettingsData::companionEnabled));
        // The code and its details share one box, so the whole block can be shown or hidden as a
        // single row.
        auto* pairingBox = new QWidget();
        auto* pairingRow = new QHBoxLayout(pairingBox);
        pairingRow->setContentsMargins(0, 0, 0, 0);
        pairingRow->setSpacing(16);
        pairingRow->setAlignment(Qt::AlignTop);
        auto* code = new PairingCode();
        code->setObjectName(QStringLiteral("pairingCode"));
        pairingRow->addWidget(code, 0, Qt::AlignTop);
        auto* details = new QVBoxLayout();
        details->setSpacing(6);
        details->addWidget(calloutText("Scannez avec votre téléphone (même Wi-Fi)."));
        QLabel* address = makeText("", {.size = 10, .design = FontDesign::monospaced, .color = &Theme::muted,
                                        .wraps = true, .selectable = true});
        address->setObjectName(QStringLiteral("companionAddress"));
        QLabel* clients = makeText("", {.size = 11});
        clients->setObjectName(QStringLiteral("companionClients"));
        QAbstractButton* regenerate = formButton("Régénérer le lien");
        details->addWidget(address);
        details->addWidget(clients);
        details->addWidget(regenerate, 0, Qt::AlignLeft);
        details->addStretch(1);
        pairingRow->addLayout(details, 1);
        QWidget* pairingWrap = companion->addRow(pairingBox);
        QObject::connect(regenerate, &QAbstractButton::clicked, this, [this] { tab_.regenerateLink(); });
        // Copied out of `parts`, which is a reference to the constructor's argument and may be
        // gone when a later refresh runs.
        auto image = parts.pairingImage;
        onRefresh([this, pairingWrap, code, address, clients, image] {
            // Read once per refresh, so the image, the address and the count describe the same
            // pairing. Without one the block is hidden and its old contents are left alone.
            const auto pairing = tab_.pairing();
            pairingWrap->setVisible(pairing.has_value());
            if (!pairing) return;
            // The image function may be unset. A null image then hides the code, and the address
            // remains as the way to connect.
            code->set(image ? image(pairing->url, 220) : QImage());
            code->setVisible(!code->empty());
            address->setText(QString::fromStdString(pairing->url));
            clients->setText(QStringLiteral("Appareils connectés : %1").arg(pairing->clients));
        });
        refresh();
    }

private:
    // Where it cannot work (a program run from its build folder), the switch
    // reads off and is locked, and says why; the stored choice stays for the
    // installed program.
    void addLaunchAtLoginRow(FormSection* general) {
        const std::string title = "Lancer Orva à l'ouverture de session";
        // Asked once, when the row is built; a note that appears or goes away later does not
        // change the row.
        const auto note = tab_.launchAtLoginNote();
        if (!note) {
            toggleRow(this, general, title, bindSetting(store(), &SettingsData::launchAtLogin));
            return;
        }
        // The getter gives false and the setter drops its value, so the stored launchAtLogin is
        // neither shown nor overwritten. With the usual binding, drawing the switch would show the
        // stored choice as if it worked here.
        QWidget* row = toggleRow(this, general, title, Binding<bool>{[] { return false; }, [](const bool&) {}});
        // findChild looks for an object name, so this relies on toggleRow naming its switch after
        // the title. Were none found, the switch would stay clickable but still store nothing.
        if (auto* toggle = row->findChild<QAbstractButton*>(QString::fromStdString(title))) toggle->setEnabled(false);
        QHBoxLayout* layout = FormSection::rowLayout(row);
        // Relies on toggleRow putting the title first. takeAt removes the item from the layout
        // without deleting it or its label, so the label can move into the column below.
        QLayoutItem* titleItem = layout->takeAt(0);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(titleItem->widget());
        // Deletes just the layout's wrapper, which takeAt left to the caller; the label belongs to
        // its parent widget and survives. It must come after the widget() call above.
        delete titleItem;
        QLabel* why = captionText(*note, row);
        why->setObjectName(QStringLiteral("launchAtLoginNote"));
        texts->addWidget(why);
        // The title and the note, now stacked, go back to the title's old place at the start of
        // the row.
        layout->insertLayout(0, texts, 1);
    }

    DisplayTab tab_;
};

}  // namespace

// The page is created on the heap with no owner set here, so the caller has to give it one.
SettingsPage* makeDisplayPage(const SettingsView& view, const SettingsWindowParts& parts) {
    return new DisplayPage(view, parts);
}

}  // namespace orvanta::ui
