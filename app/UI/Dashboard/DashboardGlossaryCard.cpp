/*
 * Builds the card that shows and edits the dictation glossary. The glossary is one text: the
 * count, the chips and the raw editor are derived from it when build runs. Each edit, whether from
 * the two fields, a pack button, a chip's cross or the raw editor, produces a whole new text and
 * goes through writeGlossary, which updates the model and then the write action. Drafts, feedback
 * and the unfolded flag live in state, so they outlast the widgets of one build. Only the raw
 * editor holds refreshes while it writes, and it asks for one when it loses the focus.
 */
#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/Dashboard/DashboardGlossaryCard.hpp"
#include "app/UI/Dashboard/DashboardPanels.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/Fonts.hpp"
#include "app/UI/Theme.hpp"
#include "app/UI/WrapLayout.hpp"

// The Write tab's dictation glossary card.
namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

constexpr int chipMinimumWidth = 150;
constexpr int chipSpacing = 8;

// Lays its chips out in as many columns of at least 150 pt as its width holds.
class ChipGrid final : public QWidget {
public:
    // Takes over the chips as children, so Qt deletes them with the grid. They start in one
    // column, which gives each a cell before the first resize event arrives with a real width.
    explicit ChipGrid(std::vector<QWidget*> chips) : chips_(std::move(chips)) {
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(chipSpacing);
        for (auto* chip : chips_) chip->setParent(this);
        place(1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // With n columns the chips need n * 150 plus (n - 1) * 8 for the gaps, so adding one gap
        // to the width and dividing by 158 gives the largest n that fits. At 600 wide, 608 / 158
        // gives 3 columns (466 used), as four would need 624. Below 150 the division gives 0, and
        // max keeps one column, which also protects place from dividing by zero.
        const int columns = std::max(1, (event->size().width() + chipSpacing) / (chipMinimumWidth + chipSpacing));
        // Most resizes leave the count unchanged, and the layout then only stretches the existing
        // cells.
        if (columns != columns_) place(columns);
    }

private:
    // Refills the grid row by row in the order of chips_: with 3 columns, chip 5 lands in row 1,
    // column 2. The chips are taken out of the layout first but stay children of this widget.
    void place(int columns) {
        columns_ = columns;
        for (auto* chip : chips_) grid_->removeWidget(chip);
        // QGridLayout does not drop columns once used, so a column left over from a wider layout
        // must lose its stretch. Going from 3 to 2 columns, the empty third would otherwise still
        // take a share of the width.
        for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
        for (std::size_t i = 0; i < chips_.size(); ++i)
            grid_->addWidget(chips_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
    }

    std::vector<QWidget*> chips_;
    QGridLayout* grid_ = nullptr;
    // The count last placed; 0 only until the constructor calls place.
    int columns_ = 0;
};

// Calls back when the watched widget loses the keyboard focus.
class FocusLeaves final : public QObject {
public:
    // Becomes a child of the watched widget, so it lives exactly as long as needed and the caller
    // keeps no pointer to it.
    FocusLeaves(QWidget* watched, std::function<void()> onLeave) : QObject(watched), onLeave_(std::move(onLeave)) {
        watched->installEventFilter(this);
    }

protected:
    // Only observes: the base class's answer lets the event go on to the widget, which still
    // handles its own loss of focus.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) onLeave_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onLeave_;
};

}  // namespace

QWidget* DashboardGlossaryCard::build() {
    auto* layout = w::column(14);
    const std::string& glossary = model.glossaryText.get();

    auto* header = w::cardHeader("Vocabulaire & Jargon Métier",
                                 "Ajoutez vos termes techniques, noms de produits, clients ou corrections phonétiques. "
                                 "Utilisé en direct pendant vos appels (Whisper) et dans toutes vos dictées.",
                                 3);
    auto* badge = w::outlinedBadge(std::to_string(dashboard::activeTermCount(glossary)) + " termes actifs");
    badge->setObjectName("glossaryCount");
    header->addWidget(badge, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* input = w::row(8);
    auto* written = w::plainField(state.newVocabWritten.get(),
                                    "Orthographe exacte (ex: Black-Scholes, Autocall, Kubernetes…)", 13, "glossaryWritten");
    auto* heard = w::plainField(state.newVocabHeard.get(), "Si Orva entend… (facultatif, ex: black sholes)", 13, "glossaryHeard");
    input->addWidget(ui::fieldStyle(written, 8), 1);
    auto* heardBox = ui::fieldStyle(heard, 8);
    heardBox->setMaximumWidth(220);
    input->addWidget(heardBox, 1);
    auto* add = w::glassButton("+ Ajouter", true, false, [this] { addGlossaryEntry(); });
    add->setObjectName("glossaryAdd");
    input->addWidget(add);
    // Enabled on the trimmed text, so a field holding only spaces cannot be added. It reads the
    // state, which is why the handler below stores the text before calling it.
    const auto updateAdd = [this, add] { add->setEnabled(!dashboard::trimmedText(state.newVocabWritten.get()).empty()); };
    updateAdd();
    QObject::connect(written, &QLineEdit::textEdited, written, [this, updateAdd](const QString& text) {
        state.newVocabWritten = text.toStdString();
        updateAdd();
    });
    QObject::connect(heard, &QLineEdit::textEdited, heard,
                     [this](const QString& text) { state.newVocabHeard = text.toStdString(); });
    // Return bypasses the button and its enabled state; addGlossaryEntry itself ignores a draft
    // that gives no edit.
    QObject::connect(written, &QLineEdit::returnPressed, written, [this] { addGlossaryEntry(); });
    QObject::connect(heard, &QLineEdit::returnPressed, heard, [this] { addGlossaryEntry(); });
    layout->addLayout(input);

    // The packs wrap onto a second row in a narrow window.
    auto* packs = new QWidget;
    auto* flow = ui::WrapLayout{6, 6}.make(packs);
    auto* packsLabel = w::text("Packs rapides :", 11.5, FontWeight::semibold, Theme::muted);
    packsLabel->setMinimumHeight(28);
    flow->addWidget(packsLabel);
    for (const auto& pack : dashboard::glossaryPacks()) {
        // The handler refers to the pack instead of copying it, so the list returned by
        // glossaryPacks has to outlive the button.
        auto* button = w::glassButton(pack.button, false, true, [this, &pack] { addGlossaryPack(pack.name, pack.lines); });
        button->setObjectName(QString::fromUtf8(pack.name));
        flow->addWidget(button);
    }
    layout->addWidget(packs);

    if (!state.vocabFeedback.get().empty()) {
        auto* feedback = w::text(state.vocabFeedback.get(), 11.5, FontWeight::medium, Theme::ok, true);
        feedback->setObjectName("glossaryFeedback");
        layout->addWidget(feedback);
    }

    const auto entries = Glossary::parse(glossary);
    if (!entries.empty()) {
        std::vector<QWidget*> chips;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& pair = entries[i];
            auto* chip = w::row(6);
            if (dashboard::chipShowsHeard(pair)) {
                auto* heardText = w::text(pair.heard, 11, FontWeight::regular, Theme::muted);
                QFont font = heardText->font();
                font.setStrikeOut(true);
                heardText->setFont(font);
                heardText->setObjectName("chipHeard");
                chip->addWidget(heardText);
                chip->addWidget(w::text("→", 11, FontWeight::regular, Theme::muted));
            }
            auto* writtenText = w::text(pair.written, 12, FontWeight::semibold, Theme::ink);
            writtenText->setObjectName("chipWritten");
            chip->addWidget(writtenText);
            chip->addStretch(1);
            chip->addSpacing(2);
            auto* removeLabel = w::row(0);
            removeLabel->addWidget(w::icon("xmark.circle.fill", 12, FontWeight::regular, Theme::muted));
            // The pair is copied into the handler because entries is gone once build returns.
            // Removal goes by the two texts and not by the index i, since the raw editor can
            // change the glossary while these chips still show an earlier parse; i only serves the
            // object name.
            auto* remove = w::pressable(removeLabel, w::plainSurface(nullptr, 0, nullptr), 0, 0,
                                        [this, pair] { removeGlossaryEntry(pair.heard, pair.written); });
            remove->setObjectName("chipRemove");
            remove->setToolTip("Retirer ce terme");
            chip->addWidget(remove);
            auto* chipWidget = w::panel(chip, w::plainSurface(&Theme::paper, 8), 10, 6);
            chipWidget->setObjectName(QStringLiteral("glossaryChip:%1").arg(i));
            chips.push_back(chipWidget);
        }
        auto* grid = new ChipGrid(std::move(chips));
        grid->setObjectName("glossaryChips");
        layout->addWidget(grid);
    } else {
        auto* box = w::emptyStateBox("character.book.closed", Theme::muted,
                                     "Termes inclus d'office : HubSpot, Salesforce, Pipedrive, Zapier, LinkedIn, CRM, "
                                     "RGPD, Orva. Ajoutez vos propres termes ou cliquez sur un pack ci-dessus.",
                                     12, 10);
        box->setObjectName("glossaryEmpty");
        layout->addWidget(box);
    }

    const bool open = state.showRawGlossary.get();
    auto* toggleLabel = w::row(5);
    toggleLabel->addWidget(w::icon(open ? "chevron.down" : "chevron.right", 10, FontWeight::semibold, Theme::muted));
    toggleLabel->addWidget(w::text("Édition en liste texte (une ligne par terme)", 11.5, FontWeight::medium, Theme::muted));
    auto* toggle = w::pressable(toggleLabel, w::plainSurface(nullptr, 0, nullptr), 0, 0, [this] {
        state.showRawGlossary = !state.showRawGlossary.get();
        scheduleRefresh();
    });
    toggle->setObjectName("glossaryRawToggle");
    layout->addWidget(toggle, 0, Qt::AlignLeft);
    if (open) {
        auto* editor = new QPlainTextEdit(QString::fromStdString(glossary));
        editor->setObjectName("glossaryRaw");
        editor->setFont(ui::systemFont(12, FontWeight::regular, ui::FontDesign::monospaced));
        editor->setFrameShape(QFrame::NoFrame);
        // Lets the paper surface of the panel around the editor show through.
        editor->viewport()->setAutoFillBackground(false);
        editor->setMinimumHeight(80);
        editor->setMaximumHeight(140);
        // Connected after the constructor has filled in the text, so opening the editor does not
        // count as an edit and saves nothing.
        QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [this, editor] {
            // The text is saved as typed; the card is redrawn once the editor
            // loses the focus, so typing is not interrupted.
            holdRefresh = true;
            writeGlossary(editor->toPlainText().toStdString());
            holdRefresh = false;
        });
        new FocusLeaves(editor, [this] { scheduleRefresh(); });
        auto* editorLayout = w::column(0);
        editorLayout->addWidget(editor);
        layout->addWidget(w::panel(editorLayout, w::plainSurface(&Theme::paper, 10), 8, 8));
    }

    auto* card = ui::glassCard(layout, 20, 14);
    card->setObjectName("glossaryCard");
    return card;
}

// The one place where the glossary is replaced. The text is the complete glossary, not an addition
// to it.
void DashboardGlossaryCard::writeGlossary(const std::string& text) {
    model.glossaryText = text;
    actions.write.updateGlossary(text);
}

// Reached from the button and from Return in either field. When the helper returns no edit,
// nothing changes and the drafts stay in the fields; otherwise both are cleared, and the new text
// is written last, once the feedback to show with it is set.
void DashboardGlossaryCard::addGlossaryEntry() {
    const auto edit = dashboard::addGlossaryEntry(model.glossaryText.get(), state.newVocabWritten.get(),
                                                    state.newVocabHeard.get());
    if (!edit) return;
    state.newVocabWritten = std::string();
    state.newVocabHeard = std::string();
    state.vocabFeedback = edit->feedback;
    writeGlossary(edit->text);
}

// Works on the glossary as it is at the click, not as it was when the chip was built. It uses only
// the edit's text and leaves vocabFeedback alone.
void DashboardGlossaryCard::removeGlossaryEntry(const std::string& heard, const std::string& written) {
    writeGlossary(dashboard::removeGlossaryEntry(model.glossaryText.get(), heard, written).text);
}

// Unlike a single entry, a pack always yields an edit, so the text is written and the feedback
// replaced on each click.
void DashboardGlossaryCard::addGlossaryPack(const std::string& name, const std::vector<std::string>& terms) {
    const auto edit = dashboard::addGlossaryPack(model.glossaryText.get(), name, terms);
    state.vocabFeedback = edit.feedback;
    writeGlossary(edit.text);
}

}  // namespace orvanta
