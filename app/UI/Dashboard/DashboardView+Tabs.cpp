#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/UI/CardStyle.hpp"
#include "app/UI/ChipPicker.hpp"
#include "app/UI/Dashboard/DashboardView+Impl.hpp"
#include "app/UI/Dashboard/DashboardWidgets.hpp"
#include "app/UI/Theme.hpp"

// The hosts of the Calls, Write, Mails and Train tabs. The client, history,
// post-call, dictation, vocabulary, mail, reply, library and practice views
// they place join them as they are built.
namespace orvanta {

namespace w = dashboard::widgets;
using ui::FontWeight;
using ui::Theme;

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
}

void DashboardView::Impl::buildWrite(QVBoxLayout*) {}

void DashboardView::Impl::buildMails(QVBoxLayout*) {}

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
}

}  // namespace orvanta
