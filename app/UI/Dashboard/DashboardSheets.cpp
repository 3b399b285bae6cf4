/*
 * Builds the dashboard's modal sheets and keeps them in step with shared values. Buttons and
 * Escape change the model or the state, and refresh() compares these with the open dialogs,
 * creating or closing them as needed. Opening the mail or profile sheet copies the stored values
 * into state; edits go to those copies, and the action buttons read them rather than the widgets.
 * Parts that change while a sheet is open are looked up by object name, so a name must be the same
 * where it is set and where it is searched.
 */
#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/UI/Dashboard/DashboardSheets.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "app/UI/KeyCap.hpp"
#include "app/UI/Theme.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// Takes a sheet off screen without it reporting a dismissal of its own.
void closeSheet(QPointer<QDialog>& sheet) {
    // Nothing to do when no sheet is open, so refresh() can call this at every pass.
    if (!sheet) return;
    QDialog* closing = sheet;
    // Cleared before the dialog is hidden, so code that runs meanwhile already sees no open sheet
    // and refresh() can build a new one in the same pass.
    sheet = nullptr;
    // Keeps the rejected signal from running onDismiss, which would write to the state. For a
    // replaced mail sheet that would clear the record about to be shown.
    closing->blockSignals(true);
    closing->hide();
    // Deletion waits for the event loop, so a button in this sheet whose click led here is not
    // destroyed while its handler is still running.
    closing->deleteLater();
}

// Shared by the sheet's size and the height calculation, which must use the same width for the
// wrapped lines to come out right.
constexpr int shortcutsSheetWidth = 500;

QLineEdit* sheetField(const std::string& text, const char* placeholder, FontWeight weight) {
    auto* field = new QLineEdit(QString::fromStdString(text));
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setFont(ui::systemFont(13, weight));
    return field;
}

}  // namespace

// The window becomes the parent of each sheet, so it must be there before the first refresh.
DashboardSheets::DashboardSheets(DashboardScope& scope, QWidget* window) : DashboardPart(scope), window_(window) {
    // A dictated background reaches the open profile sheet's editor.
    connections_.push_back(model.userBio.changed.connect([this](const std::string& bio) {
        // An empty background is ignored, so clearing the stored one does not wipe the open
        // editor. With no sheet open nothing is needed, as makeProfileSheet reads the stored value
        // itself.
        if (profileSheet_ && !bio.empty()) {
            state.profileBio = bio;
            if (auto* editor = profileSheet_->findChild<QPlainTextEdit*>("profileBio"))
                editor->setPlainText(QString::fromStdString(bio));
        }
    }));
}

DashboardSheets::~DashboardSheets() = default;

// Common frame of the sheets: the dialog is created hidden, owned by the window and blocking only
// that window. The size given is a starting point that some sheets change once their content is
// known.
QDialog* DashboardSheets::sheet(const char* name, int width, int height, std::function<void()> onDismiss) {
    auto* dialog = new QDialog(window_);
    dialog->setObjectName(QString::fromUtf8(name));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedSize(width, height);
    dialog->setAutoFillBackground(true);
    Theme::bindBackground(dialog, Theme::paper);
    // Escape or the window's own close button: the state forgets the sheet.
    QObject::connect(dialog, &QDialog::rejected, dialog, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    return dialog;
}

// Safe to repeat: a sheet that is already open is kept, with its edits, and only its changing
// parts are updated. Each sheet is created when it is wanted and absent, and closed when it is no
// longer wanted.
void DashboardSheets::refresh() {
    // Mail preview: keyed by the record's id, so another record replaces the sheet.
    const auto& record = model.previewMailRecord.get();
    // Closes when there is no record or when the open sheet belongs to another one. If the record
    // stays the same the sheet survives, so a refresh does not undo typing.
    if (!record || (mailSheetRecord_ && *mailSheetRecord_ != record->id)) {
        closeSheet(mailSheet_);
        mailSheetRecord_.reset();
    }
    // Not an else branch: after a change of record the sheet has just been closed, and its
    // replacement is built in this same pass.
    if (record && !mailSheet_) {
        mailSheetRecord_ = record->id;
        mailSheet_ = makeMailSheet(*record);
        mailSheet_->show();
    }
    if (mailSheet_) {
        if (auto* banner = mailSheet_->findChild<QWidget*>("mailCopyBanner")) {
            // The banner follows its text: the copy buttons fill state.mailCopyBanner, and this
            // shows it at the next refresh. An empty text hides the whole row, tick included.
            banner->setVisible(!state.mailCopyBanner.get().empty());
            if (auto* text = banner->findChild<QLabel*>("mailCopyBannerText"))
                text->setText(QString::fromStdString(state.mailCopyBanner.get()));
        }
        // The label is set again at each pass because the mail client may change while the sheet
        // is open.
        if (auto* open = mailSheet_->findChild<QAbstractButton*>("mailOpen"))
            open->setText(QString::fromStdString("Ouvrir dans " + model.mailClientLabel.get() + "…"));
    }

    if (state.showProfile.get() && !profileSheet_) {
        profileSheet_ = makeProfileSheet();
        profileSheet_->show();
    } else if (!state.showProfile.get()) {
        closeSheet(profileSheet_);
    }
    // Comes after the opening and closing above, so a new sheet gets its dictation button before
    // this pass ends and a closed one is skipped.
    if (profileSheet_) refreshProfileDictation();

    if (state.showShortcuts.get() && !shortcutsSheet_) {
        shortcutsSheet_ = makeShortcutsSheet();
        shortcutsSheet_->show();
    } else if (!state.showShortcuts.get()) {
        closeSheet(shortcutsSheet_);
    }
    if (state.showFeatures.get() && !featuresSheet_) {
        featuresSheet_ = makeFeaturesSheet();
        featuresSheet_->show();
    } else if (!state.showFeatures.get()) {
        closeSheet(featuresSheet_);
    }
}

// Builds the sheet from the record and fills the shared preview fields with the same draft, so
// that fields and state start out equal. The buttons then work on the state, which follows each
// edit.
QDialog* DashboardSheets::makeMailSheet(const CallRecord& record) {
    auto* dialog = sheet("mailPreviewSheet", 600, 470, [this] { model.previewMailRecord = std::nullopt; });
    // Each showing starts from the record again and without a banner.
    const auto draft = dashboard::initialMailDraft(record);
    // Replaces what an earlier preview left behind; otherwise copying before any edit would use
    // the previous mail.
    state.previewRecipient = draft.recipient;
    state.previewSubject = draft.subject;
    state.previewBody = draft.body;
    state.mailCopyBanner = std::string();

    auto* layout = w::column(14);
    layout->setContentsMargins(24, 24, 24, 24);
    dialog->setLayout(layout);

    auto* header = w::row(8);
    auto* titles = w::column(2);
    titles->addWidget(w::text("Brouillon de mail de suivi", 22, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::serif));
    titles->addWidget(w::text("Relisez ou ajustez le texte ci-dessous. Copiez-le en un clic sans ouvrir de navigateur.", 12,
                              FontWeight::regular, Theme::muted));
    header->addLayout(titles);
    header->addStretch(1);
    auto* close = w::glassButton("Fermer", false, true, [this] { model.previewMailRecord = std::nullopt; });
    close->setObjectName("mailClose");
    header->addWidget(close);
    layout->addLayout(header);

    auto* fields = w::column(8);
    // Captures local variables by reference, which is fine because it is called only while the
    // sheet is being built. The fixed caption width lines up the two input fields.
    const auto fieldRow = [&](const char* label, QLineEdit* field) {
        auto* row = w::row(8);
        auto* caption = w::text(label, 12, FontWeight::semibold, Theme::muted);
        caption->setFixedWidth(90);
        row->addWidget(caption);
        row->addWidget(ui::fieldStyle(field, 8), 1);
        fields->addLayout(row);
    };
    auto* recipient = sheetField(draft.recipient, "E-mail du contact (facultatif)", FontWeight::regular);
    recipient->setObjectName("mailRecipient");
    // textEdited reports the user's typing only, not text set by the program; the first value is
    // already in the state.
    QObject::connect(recipient, &QLineEdit::textEdited, recipient,
                     [this](const QString& text) { state.previewRecipient = text.toStdString(); });
    fieldRow("Destinataire :", recipient);
    auto* subject = sheetField(draft.subject, "Objet du mail", FontWeight::semibold);
    subject->setObjectName("mailSubject");
    QObject::connect(subject, &QLineEdit::textEdited, subject,
                     [this](const QString& text) { state.previewSubject = text.toStdString(); });
    fieldRow("Objet :", subject);
    auto* bodyBlock = w::column(4);
    bodyBlock->addWidget(w::text("Message :", 12, FontWeight::semibold, Theme::muted));
    auto* body = new QPlainTextEdit(QString::fromStdString(draft.body));
    body->setObjectName("mailBody");
    body->setFont(ui::systemFont(13));
    body->setFrameShape(QFrame::NoFrame);
    body->viewport()->setAutoFillBackground(false);
    body->setMinimumHeight(190);
    // This editor has no signal for typing alone. It is connected after the initial text was set,
    // so the handler first runs on a later change.
    QObject::connect(body, &QPlainTextEdit::textChanged, body,
                     [this, body] { state.previewBody = body->toPlainText().toStdString(); });
    auto* bodyLayout = w::column(0);
    bodyLayout->addWidget(body);
    bodyBlock->addWidget(w::panel(bodyLayout, w::plainSurface(&Theme::card, 10), 10, 10), 1);
    fields->addLayout(bodyBlock, 1);
    layout->addLayout(fields, 1);

    auto* bannerRow = w::row(6);
    bannerRow->addWidget(w::text("✓", 12.5, FontWeight::semibold, Theme::ok));
    auto* bannerText = w::text("", 12.5, FontWeight::semibold, Theme::ok);
    bannerText->setObjectName("mailCopyBannerText");
    bannerRow->addWidget(bannerText, 1);
    auto* banner = new QWidget;
    banner->setObjectName("mailCopyBanner");
    banner->setLayout(bannerRow);
    // Hidden until refresh() finds a text to show.
    banner->setVisible(false);
    layout->addWidget(banner);

    // Copied because the record passed in lives in model.previewMailRecord, which the handlers
    // below clear; a captured reference would outlive it.
    const platform::Uuid id = record.id;
    auto* buttons = w::row(8);
    // Copies the subject and body as edited, not as first drafted. The recipient is not part of
    // the copied text.
    auto* copyAll = w::glassButton("📋 Copier le mail (Objet + Corps)", true, false, [this] {
        actions.window.copyText(dashboard::fullMailText(state.previewSubject.get(), state.previewBody.get()));
        state.mailCopyBanner =
            "✓ Mail complet copié dans le presse-papiers (collez avec " + PlatformWords::pasteKeys() + ")";
    });
    copyAll->setObjectName("mailCopyAll");
    buttons->addWidget(copyAll);
    auto* copyBody = w::glassButton("📋 Copier le corps seul", false, false, [this] {
        actions.window.copyText(state.previewBody.get());
        state.mailCopyBanner = std::string("✓ Corps du message copié dans le presse-papiers");
    });
    copyBody->setObjectName("mailCopyBody");
    buttons->addWidget(copyBody);
    // Marks the mail first, then drops the record, which makes refresh() close the sheet. Edits
    // made in the sheet are not stored here.
    auto* handled = w::glassButton("✓ Marquer comme traité", false, false, [this, id] {
        actions.mails.markMailHandled(id);
        model.previewMailRecord = std::nullopt;
    });
    handled->setObjectName("mailHandled");
    buttons->addWidget(handled);
    buttons->addStretch(1);
    auto* open = w::glassButton("Ouvrir dans " + model.mailClientLabel.get() + "…", false, true, [this, id] {
        // Only a draft the mail client really received counts as handled; on a
        // failure (reported by the controller) the sheet and its edits stay.
        if (!actions.mails.openDraftMail(state.previewRecipient.get(), state.previewSubject.get(), state.previewBody.get()))
            return;
        // Reached only after the draft was opened: the return above skips both the mark and the
        // closing.
        actions.mails.markMailHandled(id);
        model.previewMailRecord = std::nullopt;
    });
    open->setObjectName("mailOpen");
    buttons->addWidget(open);
    layout->addLayout(buttons);
    // 600 wide, or as wide as the button row needs to keep every label whole.
    dialog->setFixedSize(std::max(600, layout->sizeHint().width()), 470);
    return dialog;
}

// Edits a copy of the profile: "Enregistrer mon profil" hands it over, while closing leaves the
// stored profile alone and the next opening starts from it again.
QDialog* DashboardSheets::makeProfileSheet() {
    auto* dialog = sheet("profileSheet", 540, 560, [this] { state.showProfile = false; });
    // Lifts the fixed height set by sheet(), so that the content can decide the height at the end;
    // the width stays at 540.
    dialog->setMinimumHeight(0);
    dialog->setMaximumHeight(QWIDGETSIZE_MAX);
    // Each showing starts from the stored profile.
    state.profileName = model.userName.get();
    state.profileRole = model.userRole.get();
    state.profileBio = model.userBio.get();

    auto* layout = w::column(18);
    layout->setContentsMargins(24, 24, 24, 24);
    dialog->setLayout(layout);
    auto* header = w::row(8);
    header->addWidget(w::icon("person.crop.circle.fill", 22, FontWeight::regular, Theme::brand));
    header->addWidget(w::text("Mon Profil & Qui suis-je", 22, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::serif));
    header->addStretch(1);
    auto* close = w::glassButton("Fermer", false, true, [this] { state.showProfile = false; });
    close->setObjectName("profileClose");
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(w::text("Donnez à Orva votre identité permanente et vos points forts : il saura toujours qui est « Moi » "
                              "en appel et ne vous confondra jamais avec vos interlocuteurs.",
                              13, FontWeight::regular, Theme::muted, true));

    auto* form = w::column(14);
    // Puts caption, input and optional help text into one block of the form. A null help adds no
    // label.
    const auto group = [&](QLayout* first, QWidget* input, const char* help) {
        auto* box = w::column(6);
        box->addLayout(first);
        box->addWidget(input);
        if (help != nullptr) box->addWidget(w::text(help, 11, FontWeight::regular, Theme::muted, true));
        form->addLayout(box);
    };
    // Ends with a stretch, so a widget added to the returned row later lands at its right edge, as
    // the dictation button does.
    const auto captionRow = [](const char* caption) {
        auto* rowLayout = w::row(8);
        rowLayout->addWidget(w::surtitle(caption, Theme::muted));
        rowLayout->addStretch(1);
        return rowLayout;
    };
    auto* name = sheetField(state.profileName.get(), "Ex : Gaspard", FontWeight::regular);
    name->setObjectName("profileName");
    QObject::connect(name, &QLineEdit::textEdited, name, [this](const QString& t) { state.profileName = t.toStdString(); });
    group(captionRow("VOTRE PRÉNOM ET NOM"), name,
          "Quand un interlocuteur prononcera ce prénom (« Bonjour Gaspard »), Orva saura immédiatement qu'il s'adresse à vous.");
    auto* role = sheetField(state.profileRole.get(),
                            "Ex : Fondateur & CEO, Quantitative Researcher, Directeur Commercial...", FontWeight::regular);
    role->setObjectName("profileRole");
    QObject::connect(role, &QLineEdit::textEdited, role, [this](const QString& t) { state.profileRole = t.toStdString(); });
    group(captionRow("VOTRE RÔLE / TITRE ACTUEL"), role, nullptr);

    auto* bioCaption = captionRow("PARCOURS & CONTEXTE PERMANENT (ÉCRIT OU DICTÉ)");
    // Stays empty here: refreshProfileDictation finds it by name and fills it, so the button can
    // change without rebuilding the sheet and losing the edits.
    auto* dictateHolder = new QWidget;
    dictateHolder->setObjectName("profileDictateHolder");
    dictateHolder->setLayout(w::row(0));
    bioCaption->addWidget(dictateHolder);
    auto* bio = new QPlainTextEdit(QString::fromStdString(state.profileBio.get()));
    bio->setObjectName("profileBio");
    bio->setFont(ui::systemFont(12.5));
    bio->setFrameShape(QFrame::NoFrame);
    bio->viewport()->setAutoFillBackground(false);
    // The 8 taken off matches the panel's padding of 4 above and below, so the framed box measures
    // between 110 and 150.
    bio->setMinimumHeight(110 - 8);
    bio->setMaximumHeight(150 - 8);
    // Also fires when a dictated background is put into the editor by the constructor's handler;
    // it then writes the same text to the state again.
    QObject::connect(bio, &QPlainTextEdit::textChanged, bio, [this, bio] { state.profileBio = bio->toPlainText().toStdString(); });
    auto* bioLayout = w::column(0);
    bioLayout->addWidget(bio);
    group(bioCaption, w::panel(bioLayout, w::plainSurface(&Theme::paper, 8), 4, 4),
          "Ce contexte est injecté dans les suggestions en direct, les fiches de préparation et les comptes rendus d'appels.");
    layout->addWidget(ui::glassCard(form, 16, 12));

    auto* footer = w::row(8);
    footer->addStretch(1);
    // Passes all three values together, then clears the flag so that refresh() closes the sheet.
    auto* save = w::glassButton("Enregistrer mon profil", true, false, [this] {
        actions.window.saveProfile(state.profileName.get(), state.profileRole.get(), state.profileBio.get());
        state.showProfile = false;
    });
    save->setObjectName("profileSave");
    footer->addWidget(save);
    layout->addLayout(footer);
    // Measures the finished content, then fixes the dialog at that height so that the user cannot
    // resize it.
    dialog->adjustSize();
    dialog->setFixedSize(540, dialog->sizeHint().height());
    return dialog;
}

// Replaces the dictation button with one that fits the current status. The caller must make sure
// that the profile sheet is open, since the pointer is used without a test.
void DashboardSheets::refreshProfileDictation() {
    auto* holder = profileSheet_->findChild<QWidget*>("profileDictateHolder");
    if (holder == nullptr) return;
    // takeAt only removes the item from the layout, so both the widget and the item have to be
    // deleted here. Without this each refresh would add another button.
    while (QLayoutItem* item = holder->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& status = dictation.get();
    // A recording meant for another target does not count, so the button then still offers to
    // start.
    const bool recording = status.state == DictationStatus::State::recording && status.profileBioTarget;
    const ui::ThemeColor& color = recording ? Theme::danger : Theme::brand;
    auto* label = w::row(5);
    label->addWidget(w::icon(recording ? "stop.circle.fill" : "mic.fill", 12, FontWeight::semibold, color));
    label->addWidget(w::text(recording ? "Arrêter la dictée" : "Dicter ma présentation", 12, FontWeight::semibold, color));
    // Both looks call the same toggle; only the icon, text, colours and object name tell start
    // from stop.
    auto* button = w::pressable(label,
                                recording ? w::plainSurface(&Theme::danger, 6, nullptr, 0.12)
                                          : w::plainSurface(&Theme::brandSoft, 6, nullptr),
                                9, 4, [this] { actions.window.toggleVoiceProfileBio(); });
    button->setObjectName(recording ? "profileDictateStop" : "profileDictate");
    button->setToolTip("Parlez librement : racontez qui vous êtes, votre formation, vos projets clés ou vos atouts. Orva "
                       "transcrit et ajoute le texte ci-dessous.");
    holder->layout()->addWidget(button);
}

// The list is built when the sheet opens and refresh() does not update it, so a shortcut changed
// meanwhile appears at the next opening.
QDialog* DashboardSheets::makeShortcutsSheet() {
    auto* dialog = sheet("shortcutsSheet", shortcutsSheetWidth, 350, [this] { state.showShortcuts = false; });
    auto* layout = w::column(0);
    layout->setContentsMargins(24, 24, 24, 24);
    dialog->setLayout(layout);
    auto* header = w::row(8);
    header->setContentsMargins(0, 0, 0, 12);
    header->addWidget(w::text("Raccourcis clavier", 24, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::serif));
    header->addStretch(1);
    auto* close = w::glassButton("Fermer", false, true, [this] { state.showShortcuts = false; });
    close->setObjectName("shortcutsClose");
    header->addWidget(close);
    layout->addLayout(header);
    // Two kinds of entries are mixed: the call, dictation and reply shortcuts are read from the
    // model or the mail actions, while describeDefault gives the default keys of the others it is
    // used for.
    const std::pair<std::string, std::string> rows[] = {
        {"Écouter ou arrêter un appel", model.listenHotkey.get()},
        {"Panique en appel (rebond oral immédiat)", ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyPanic)},
        {"Analyser l'écran / code (LeetCode, slides)",
         ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyScreenAnalysis)},
        {"Rafficher la dernière notification d'aide",
         ui::HotKeyFormat::describeDefault(&SettingsData::hotkeyRecallLastNotification)},
        {"Dicter dans l'application active (maintenir)", model.dictationHotkey.get()},
        {"Répondre au mail sélectionné", actions.mails.replyHotkey()},
        {"Demander à Orva", dashboard::askShortcut()},
        {"Naviguer entre Aujourd'hui, Clients, Dictée et Mails", dashboard::tabShortcuts()},
    };
    for (const auto& [description, chord] : rows) {
        auto* line = w::row(8);
        line->setContentsMargins(0, 9, 0, 9);
        // A description that meets a wide chord wraps rather than being cut.
        auto* text = w::text(description, 13, FontWeight::regular, Theme::ink, true);
        text->setObjectName("shortcutDescription");
        // The stretch gives the description the width left over by the key cap, which is what
        // makes it wrap beside a wide chord.
        line->addWidget(text, 1);
        auto* cap = ui::KeyCap{chord}.make();
        cap->setObjectName("shortcutChord");
        // Keeps the chord as plain text on the widget, so it can be read back without depending on
        // how the cap is drawn.
        cap->setProperty("chord", QString::fromStdString(chord));
        line->addWidget(cap, 0, Qt::AlignVCenter);
        layout->addLayout(line);
        layout->addWidget(w::hairline());
    }
    auto* note = w::text("Les touches de dictée, d'écoute et de réponse se personnalisent dans Réglages.", 12,
                         FontWeight::regular, Theme::muted, true);
    note->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(note);
    // Any height left over goes below the note instead of spreading the rows apart.
    layout->addStretch(1);
    // 350 high unless the rows and the note need more: the system's fonts
    // decide, and a fixed height cut the last lines and the letters' tails.
    dialog->setFixedHeight(std::max(350, layout->totalHeightForWidth(shortcutsSheetWidth)));
    return dialog;
}

}  // namespace orvanta
