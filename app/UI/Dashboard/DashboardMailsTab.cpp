/*
 * Builds the three cards of the Mails tab from the model and adds them to the caller's column.
 * What the user types is written back to the model or the view state at each edit, so it survives
 * a rebuild and the buttons can read it from there. Handlers on mail and library rows carry their
 * own copy of a record, text or id, while those of the reply read the model when pressed. Sending
 * texts to the clipboard, drafting and changes to the library go through the actions.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Dashboard/DashboardPanels.hpp"
#include "app/UI/Dashboard/DashboardMailsTab.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/KeyCap.hpp"
#include "app/UI/Theme.hpp"
#include "app/UI/WrapLayout.hpp"
#include "core/PostCall/Exporter.hpp"

// The Mails tab's cards: pending follow-up mails, the reply to a received
// mail and the answer library.
namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// At most `lines` lines of a wrapping label show; the rest is cut at a line's end.
void limitLines(QLabel* label, int lines) {
    // Three lines with a spacing of 16 and a descent of 4 give 3 × 16 + 4 = 52 pixels; the extra
    // descent leaves room for the tails of the last line. The metrics are read once, so the label
    // must already have its final font.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + label->fontMetrics().descent());
    // A label centres its text vertically by default, which would cut a long text at both ends.
    // Aligned to the top, it loses only its end.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

}  // namespace

// The order of these calls is the order on screen. The layout hands the cards to the widget it
// belongs to, so nothing has to be deleted here.
void DashboardMailsTab::build(QVBoxLayout* column) {
    column->addWidget(mailsPendingCard());
    column->addWidget(replyCard());
    column->addWidget(libraryPanel());
}

// Shows one panel per mail row, with the draft and its buttons. The rows can include mails that
// are no longer pending; those lack the button that marks them as handled.
QWidget* DashboardMailsTab::mailsPendingCard() {
    auto* layout = w::column(12);
    auto* header = w::cardHeader("Mails de suivi après appel",
                                   "Aucun mail n'est envoyé ni ouvert dans votre navigateur sans votre accord : relisez, "
                                   "modifiez ou copiez le brouillon en un clic.",
                                   3);
    // Counts the model's pending mails and not the rows below, which may be more. At zero the
    // badge is left out.
    if (const auto pending = model.pendingMails.get().size(); pending > 0) {
        auto* badge = w::outlinedBadge(std::to_string(pending) + " à traiter");
        badge->setObjectName("pendingCount");
        header->addWidget(badge, 0, Qt::AlignTop);
    }
    layout->addLayout(header);

    // Each row points to its record and does not own it. The pointers serve only during this
    // build, which is why the handlers below take copies.
    const auto rows = dashboard::mailRows(model);
    // With no rows this box stands in their place, and the loop below then adds nothing.
    if (rows.empty()) {
        auto* box = w::emptyStateBox("checkmark.circle", Theme::ok,
                                     "Aucun mail de suivi en attente. Après chaque appel ou compte rendu dicté, le "
                                     "brouillon apparaît ici.",
                                     12.5, 12);
        box->setObjectName("mailsEmpty");
        layout->addWidget(box);
    }
    for (const auto& row : rows) {
        const CallRecord& record = *row.record;
        auto* content = w::column(8);
        auto* top = w::row(6);
        auto* title = w::text(dashboard::mailRowTitle(record), 13.5, FontWeight::semibold, Theme::ink);
        title->setObjectName("mailRowTitle");
        top->addWidget(title);
        if (!record.contactEmail.empty())
            top->addWidget(w::text("<" + record.contactEmail + ">", 12, FontWeight::regular, Theme::muted));
        top->addStretch(1);
        top->addWidget(w::text(dashboard::dateAndTime(record.startedAt, env.calendar), 11.5, FontWeight::regular, Theme::muted));
        content->addLayout(top);
        // Both the summary and its follow-up must exist before the mail is read. Without them the
        // row still shows its title, date and buttons.
        if (record.summary && record.summary->followUp) {
            const auto& mail = *record.summary->followUp;
            if (!mail.subject.empty()) {
                auto* subject = w::text("Objet : " + mail.subject, 12.5, FontWeight::medium, Theme::ink, true);
                subject->setObjectName("mailRowSubject");
                content->addWidget(subject);
            }
            auto* body = w::text(mail.body, 12.5, FontWeight::regular, Theme::muted, true);
            body->setObjectName("mailRowBody");
            // Only an extract is shown, to keep the rows short; the preview button opens the
            // record with the full draft.
            limitLines(body, 3);
            content->addWidget(body);
        }
        auto* buttons = w::row(8);
        // The whole record is copied into the handler, since the list it came from may have
        // changed by the time of the press.
        auto* preview = w::glassButton("Voir / Modifier le brouillon", true, false,
                                       [this, copy = record] { model.previewMailRecord = copy; });
        preview->setObjectName("mailRowPreview");
        buttons->addWidget(preview);
        // The copy button exists only if there is a text to copy. The text is made here, once, and
        // kept by the handler.
        if (const auto text = CallExporter::followUpText(record)) {
            auto* copy = w::glassButton("📋 Copier", false, false, [this, text = *text] { actions.window.copyText(text); });
            copy->setObjectName("mailRowCopy");
            buttons->addWidget(copy);
        }
        if (row.pending) {
            // Only the id is kept: it still names the right mail if the list has been reordered
            // since.
            auto* handled = w::glassButton("✓ Marquer comme traité", false, true,
                                           [this, id = record.id] { actions.mails.markMailHandled(id); });
            handled->setObjectName("mailRowHandled");
            buttons->addWidget(handled);
        }
        buttons->addStretch(1);
        content->addLayout(buttons);
        auto* box = w::panel(content, w::plainSurface(&Theme::paper, 12), 12, 12);
        // The record's id in the object name tells the panels apart, as the names inside them
        // repeat from row to row.
        box->setObjectName(QString::fromStdString("mailRow:" + record.id.toString()));
        layout->addWidget(box);
    }
    auto* card = ui::glassCard(layout, 20, 14);
    card->setObjectName("mailsPendingCard");
    return card;
}

// Builds the reply card: the received mail, an optional instruction, the draft button and, once
// there is one, the draft itself.
QWidget* DashboardMailsTab::replyCard() {
    auto* layout = w::column(10);
    auto* header = w::column(3);
    header->addWidget(w::text("Répondre à un mail reçu", 20, FontWeight::semibold, Theme::ink, false, 1, ui::FontDesign::serif));
    // The tip flows like a sentence around its key cap.
    auto* tipHolder = new QWidget;
    auto* tip = ui::WrapLayout{6, 4}.make(tipHolder);
    tip->addWidget(w::text("Astuce : sélectionnez un mail dans votre messagerie puis appuyez sur", 12, FontWeight::regular,
                           Theme::muted));
    // The key cap shows the shortcut as it is when the card is built.
    auto* cap = ui::KeyCap{actions.mails.replyHotkey()}.make();
    cap->setObjectName("replyKeyCap");
    tip->addWidget(cap);
    tip->addWidget(w::text("pour générer et copier la réponse, ou collez le mail ci-dessous :", 12, FontWeight::regular,
                           Theme::muted));
    header->addWidget(tipHolder);
    layout->addLayout(header);

    // The editor under its placeholder, which lets clicks through.
    auto* received = new QPlainTextEdit(QString::fromStdString(model.replyReceived.get()));
    received->setObjectName("replyReceived");
    received->setAccessibleName("Mail reçu");
    received->setFont(ui::systemFont(13));
    received->setFrameShape(QFrame::NoFrame);
    // The viewport paints no background of its own, so the panel's colour shows through the
    // editor.
    received->viewport()->setAutoFillBackground(false);
    // The editor takes between 74 and 130 pixels; a longer mail scrolls inside it and does not
    // push the card's buttons away.
    received->setMinimumHeight(74);
    received->setMaximumHeight(130);
    auto* placeholder = w::text("Collez ici le mail auquel vous souhaitez répondre…", 12, FontWeight::regular, Theme::muted);
    placeholder->setObjectName("replyPlaceholder");
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder->setContentsMargins(6, 8, 6, 8);
    placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* editorBox = new QWidget;
    auto* stack = new QStackedLayout(editorBox);
    // The default mode would show one widget at a time; StackAll keeps the editor and the
    // placeholder visible in the same place, and the raise below puts the placeholder on top.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(placeholder);
    stack->addWidget(received);
    placeholder->raise();
    auto* editorLayout = w::column(0);
    editorLayout->addWidget(editorBox);
    layout->addWidget(w::panel(editorLayout, w::plainSurface(&Theme::paper, 10), 8, 8));

    auto* instructionRow = w::row(8);
    auto* instruction = w::plainField(state.replyInstruction.get(),
                                   "Consigne facultative : « dis que je suis disponible jeudi à 14h »", 13, "replyInstruction");
    QObject::connect(instruction, &QLineEdit::textEdited, instruction,
                     [this](const QString& text) { state.replyInstruction = text.toStdString(); });
    instructionRow->addWidget(ui::fieldStyle(instruction, 8), 1);
    // Stays null while a reply is being written, when a progress bar takes the button's place;
    // follow has to test for that.
    QAbstractButton* draft = nullptr;
    if (model.replyBusy.get()) {
        auto* busy = w::busyBar(24);
        busy->setObjectName("replyBusy");
        instructionRow->addWidget(busy);
    } else {
        // Both texts are read at the press, so edits made since the card was built are included.
        draft = w::glassButton("Rédiger la réponse", true, false,
                               [this] { actions.mails.draftReply(model.replyReceived.get(), state.replyInstruction.get()); });
        draft->setObjectName("draftReply");
        instructionRow->addWidget(draft);
    }
    layout->addLayout(instructionRow);
    // Brings the placeholder and the button in line with the model. It copies the draft pointer,
    // so it must be defined after the button has been created or left out.
    const auto follow = [this, placeholder, draft] {
        placeholder->setVisible(model.replyReceived.get().empty());
        if (draft) draft->setEnabled(dashboard::canDraftReply(model));
    };
    // Sets the first state by hand: the editor was created with its text before any signal was
    // connected.
    follow();
    // Unlike a line edit's textEdited, this signal is not limited to typing, so the handler
    // compares the text before writing.
    QObject::connect(received, &QPlainTextEdit::textChanged, received, [this, received, follow] {
        const auto text = received->toPlainText().toStdString();
        if (text == model.replyReceived.get()) return;
        // Written without a rebuild, so typing keeps the focus.
        holdRefresh = true;
        model.replyReceived = text;
        holdRefresh = false;
        // With the refresh held back, nothing else would hide the placeholder or enable the
        // button. It comes after the write because it reads the model.
        follow();
    });

    // An empty draft means there is no reply yet, and the whole block is left out.
    if (const auto& text = model.replyDraft.get(); !text.empty()) {
        auto* block = w::column(8);
        block->addWidget(w::text("BROUILLON DE RÉPONSE", 11, FontWeight::semibold, Theme::brand, false, 1,
                                 ui::FontDesign::standard, 1));
        auto* body = w::text(text, 13, FontWeight::regular, Theme::ink, true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->setObjectName("replyDraftText");
        block->addWidget(body);
        auto* buttons = w::row(8);
        // Reads the draft from the model at the press and keeps no copy from the build.
        auto* copy = w::glassButton("📋 Copier la réponse", true, false, [this] { actions.window.copyText(model.replyDraft.get()); });
        copy->setObjectName("replyCopy");
        buttons->addWidget(copy);
        // The button names the mail client from the model. Its action gets the received mail along
        // with the draft.
        auto* open = w::glassButton("Ouvrir dans " + model.mailClientLabel.get() + "…", false, false,
                                    [this] { actions.mails.openReplyMail(model.replyDraft.get(), model.replyReceived.get()); });
        open->setObjectName("replyOpen");
        buttons->addWidget(open);
        buttons->addStretch(1);
        block->addLayout(buttons);
        auto* panel = w::panel(block, w::plainSurface(&Theme::brandSoft, 12, nullptr), 14, 14);
        panel->setObjectName("replyDraftBlock");
        layout->addWidget(panel);
    }
    auto* card = ui::glassCard(layout, 20, 14);
    card->setObjectName("replyCard");
    return card;
}

// Shows the first saved answers, each with copy and delete, and below them a form that adds a new
// one.
QWidget* DashboardMailsTab::libraryPanel() {
    auto* layout = w::column(10);
    auto* header = w::cardHeader("Bibliothèque de réponses types",
                                   "Une bonne réponse à une objection ou une question fréquente ? Touchez le marque-page "
                                   "d'une suggestion : Orva la reproposera quand la situation reviendra.",
                                   2);
    const auto& library = model.library.get();
    // Counts the whole library, so the number can be higher than the rows shown below.
    auto* count = w::capsule(std::to_string(library.size()), 12, FontWeight::semibold, Theme::brand, Theme::brandSoft, 1, 9, 3);
    count->setObjectName("libraryCount");
    header->addWidget(count, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // The smaller of the two sizes keeps the index within the library when it has fewer entries
    // than the limit.
    const std::size_t shown = std::min(library.size(), dashboard::libraryVisibleRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& item = library[i];
        auto* row = w::row(10);
        row->setAlignment(Qt::AlignTop);
        auto* texts = w::column(2);
        // An answer may be saved without a question; the row then starts with the answer.
        if (!item.question.empty()) {
            auto* question = w::text(dashboard::quotedQuestion(item.question), 11.5, FontWeight::medium, Theme::muted, true);
            limitLines(question, 2);
            question->setObjectName("libraryQuestion");
            texts->addWidget(question);
        }
        auto* answer = w::text(item.answer, 13, FontWeight::medium, Theme::ink, true);
        answer->setObjectName("libraryAnswer");
        texts->addWidget(answer);
        row->addLayout(texts, 1);
        row->addSpacing(6);
        // Adds a small icon button to the row at hand and returns it, so that the caller can set
        // its tooltip or accessible name. It captures by reference, which holds because it is
        // called only within the same turn of the loop; the handlers passed in own what they need.
        const auto iconButton = [&](const char* symbol, const char* name, std::function<void()> onPress) {
            auto* label = w::row(0);
            label->addWidget(w::icon(symbol, 12, FontWeight::regular, Theme::muted));
            auto* button = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0, std::move(onPress));
            button->setObjectName(QString::fromUtf8(name));
            row->addWidget(button, 0, Qt::AlignTop);
            return button;
        };
        iconButton("doc.on.doc", "libraryCopy", [this, text = item.answer] { actions.window.copyText(text); })
            ->setToolTip("Copier");
        // Deletes by id and not by position, since positions shift as entries come and go.
        iconButton("trash", "libraryDelete", [this, id = item.id] { actions.mails.deleteFromLibrary(id); })
            ->setAccessibleName("Supprimer cette réponse");
        auto* box = w::panel(row, w::plainSurface(&Theme::paper, 10), 10, 10);
        box->setObjectName(QString::fromStdString("libraryRow:" + item.id.toString()));
        layout->addWidget(box);
    }

    auto* form = w::row(8);
    auto* question = w::plainField(state.libQuestion.get(), "Quand on me dit…", 13, "libQuestion");
    auto* answer = w::plainField(state.libAnswer.get(), "Je réponds…", 13, "libAnswer");
    form->addWidget(ui::fieldStyle(question, 8), 1);
    form->addWidget(ui::fieldStyle(answer, 8), 1);
    // Both texts are copied before the state is cleared, or empty strings would be added. The
    // fields themselves are not touched here, so the refresh at the end is what shows them empty
    // again.
    auto* add = w::glassButton("+ Ajouter", true, false, [this] {
        const std::string q = state.libQuestion.get();
        const std::string a = state.libAnswer.get();
        state.libQuestion = std::string();
        state.libAnswer = std::string();
        actions.mails.addToLibrary(q, a);
        scheduleRefresh();
    });
    add->setObjectName("libraryAdd");
    form->addWidget(add);
    // Only the answer decides whether the entry can be added; the question stays optional, as in
    // the rows above.
    const auto updateAdd = [this, add] { add->setEnabled(dashboard::canAddToLibrary(state.libAnswer.get())); };
    updateAdd();
    // No call to updateAdd here, as the question has no say in whether the button is enabled.
    QObject::connect(question, &QLineEdit::textEdited, question,
                     [this](const QString& text) { state.libQuestion = text.toStdString(); });
    // The state is written before updateAdd, which reads the answer from there and not from the
    // field.
    QObject::connect(answer, &QLineEdit::textEdited, answer, [this, updateAdd](const QString& text) {
        state.libAnswer = text.toStdString();
        updateAdd();
    });
    layout->addLayout(form);
    auto* card = ui::glassCard(layout, 20, 14);
    card->setObjectName("libraryPanel");
    return card;
}

}  // namespace orvanta
