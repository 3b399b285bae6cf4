#pragma once

// Private to the dashboard view's sources.

#include <memory>

#include "app/UI/Dashboard/DashboardPart.hpp"

class QWidget;

namespace orvanta {

// Where an expert enters the cloud service's key (and, for keys bound to a
// workspace, its identifier) instead of signing in, on the connect card.
class DashboardKeyEditor final : public DashboardPart {
public:
    explicit DashboardKeyEditor(DashboardScope& scope) : DashboardPart(scope) {}

    // Whether the expert settings are on (the editor is offered only then).
    bool expertMode() const;
    QWidget* build();

private:
    // Held while the editor lives: the keychain's later answers check it.
    std::shared_ptr<char> lifetime_ = std::make_shared<char>(0);
};

}  // namespace orvanta
