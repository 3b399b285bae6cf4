#pragma once

// Private to the dashboard view's sources.

#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardPart.hpp"

class QWidget;

namespace orvanta {

// The Write tab's card for the dictation glossary: its entries as removable
// chips, one entry typed in two fields, three packs of terms and the raw text.
class DashboardGlossaryCard final : public DashboardPart {
public:
    explicit DashboardGlossaryCard(DashboardScope& scope) : DashboardPart(scope) {}

    QWidget* build();

private:
    void addGlossaryEntry();
    void removeGlossaryEntry(const std::string& heard, const std::string& written);
    void addGlossaryPack(const std::string& name, const std::vector<std::string>& terms);
    void writeGlossary(const std::string& text);
};

}  // namespace orvanta
