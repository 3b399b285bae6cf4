/*
 * Fills the tab's column from top to bottom: the dictation card, skipped when its factory is unset
 * or returns null, then the glossary.
 */
#include <QVBoxLayout>

#include "app/UI/Dashboard/DashboardWriteTab.hpp"

namespace orvanta {

void DashboardWriteTab::build(QVBoxLayout* column) {
    if (env.dictationCard) {
        if (QWidget* card = env.dictationCard(model, actions)) column->addWidget(card);
    }
    column->addWidget(glossary_.build());
}

}  // namespace orvanta
