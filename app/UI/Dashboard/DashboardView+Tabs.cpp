#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Dashboard/DashboardView+Impl.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/PracticeCard.hpp"
#include "app/UI/Theme.hpp"

// The hosts of the Calls, Write, Mails and Train tabs: they place the panels
// in a fixed order, under conditions read from the model.
namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

namespace {

// Holds the practice card's widget in the column and hands it back, alive,
// when the column is rebuilt.
class PracticeHolder final : public QWidget {
public:
    explicit PracticeHolder(QWidget* card) : card_(card) {
        auto* layout = w::column(0);
        setLayout(layout);
        layout->addWidget(card);
        card->show();
    }
    ~PracticeHolder() override {
        if (card_ == nullptr) return;
        card_->hide();
        card_->setParent(nullptr);
    }

private:
    QPointer<QWidget> card_;
};

}  // namespace

void DashboardView::Impl::buildCalls(QVBoxLayout* column) {
    auto* header = w::row(8);
    ui::ChipPicker<bool> picker;
    picker.options = {true, false};
    picker.selection = model.callsByClient.get();
    picker.title = [](const bool& byClient) { return std::string(byClient ? "Par client" : "Tous les appels"); };
    picker.onSelect = [this](const bool& byClient) { model.callsByClient = byClient; };
    auto* chips = picker.make();
    chips->setObjectName("callsPicker");
    header->addWidget(chips);
    header->addStretch(1);
    header->addWidget(voiceReportButton());
    column->addLayout(header);
    if (!model.suggestions.get().empty()) {
        auto* content = w::column(8);
        content->addWidget(suggestionsPanel());
        column->addWidget(ui::glassCard(content, 18, 14));
    }
    if (model.callsByClient.get()) {
        column->addWidget(clientsView());
        return;
    }
    column->addWidget(historyPanel());
    if (model.lastCall.get() || model.summaryBusy.get()) column->addWidget(postCallPanel());
}

void DashboardView::Impl::buildWrite(QVBoxLayout* column) {
    if (env.dictationCard) {
        if (QWidget* card = env.dictationCard(model, actions)) column->addWidget(card);
    }
    column->addWidget(vocabularyCard());
}

void DashboardView::Impl::buildMails(QVBoxLayout* column) {
    column->addWidget(mailsPendingCard());
    column->addWidget(replyCard());
    column->addWidget(libraryPanel());
}

void DashboardView::Impl::buildTrain(QVBoxLayout* column) {
    auto* header = w::row(8);
    auto* label = w::row(5);
    label->addWidget(w::icon("chevron.left", 11, FontWeight::semibold, Theme::brand));
    label->addWidget(w::text("Retour à Aujourd'hui", 12.5, FontWeight::semibold, Theme::brand));
    auto* back = w::pressable(label, w::plainSurface(nullptr, 0, nullptr), 0, 0, [this] { model.tab = HomeTab::today; });
    back->setObjectName("trainBack");
    header->addWidget(back);
    header->addStretch(1);
    column->addLayout(header);
    ui::PracticeModel* practice = env.practice ? env.practice() : nullptr;
    if (practice == nullptr) return;
    // One card for the window's life: it keeps following its model while
    // another tab shows, and each rebuild of the column borrows its widget.
    if (!practiceCard) practiceCard = std::make_unique<ui::PracticeCard>(*practice);
    column->addWidget(new PracticeHolder(practiceCard->widget()));
}

}  // namespace orvanta
