/*
 * Fills the column with a way back to Today and, when the environment supplies a practice model,
 * the one practice card that outlives rebuilds. Each build() wraps the card's widget in a new
 * holder, and the holder's destructor releases it when the column is cleared.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/UI/Dashboard/DashboardTrainTab.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/PracticeCard.hpp"
#include "app/UI/Theme.hpp"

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
        // The previous holder hid the card explicitly, and Qt does not show such a widget along
        // with its parent.
        card->show();
    }
    ~PracticeHolder() override {
        // The QPointer turns null if the card was destroyed first.
        if (card_ == nullptr) return;
        card_->hide();
        // Must happen here: once this body ends, the QWidget base destructor deletes the remaining
        // children.
        card_->setParent(nullptr);
    }

private:
    QPointer<QWidget> card_;
};

}  // namespace

void DashboardTrainTab::build(QVBoxLayout* column) {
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
    // Without a model the tab holds only the way back.
    if (practice == nullptr) return;
    if (!practiceCard_) practiceCard_ = std::make_unique<ui::PracticeCard>(*practice);
    column->addWidget(new PracticeHolder(practiceCard_->widget()));
}

}  // namespace orvanta
