#pragma once

// Private to the dashboard view's sources.

#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardPart.hpp"
#include "platform/Concurrency/Signal.hpp"

class QHBoxLayout;
class QLineEdit;
class QWidget;

namespace orvanta {

// The row across the top of the window: the tab strip, the question box and
// the cluster of small buttons (recall, profile, help, settings, status).
class DashboardToolbar final : public DashboardPart {
public:
    explicit DashboardToolbar(DashboardScope& scope);
    ~DashboardToolbar();

    // Made once; the window owns the widget.
    QWidget* widget() const { return toolbar_; }
    // The question box's editor: it lives as long as the window, so typing keeps the focus.
    QLineEdit* askField() const { return askEdit_; }
    void refresh();
    // Sends the question typed in the box to the assistant.
    void submitQuestion();

private:
    void build();
    void refreshAskTrailing();
    QWidget* tabButton(HomeTab tab);
    QWidget* squareButton(const std::string& symbol, double size, bool brandLook, const std::string& tooltip);
    QWidget* statusIndicator();

    QWidget* toolbar_ = nullptr;
    QHBoxLayout* tabStrip_ = nullptr;
    QHBoxLayout* cluster_ = nullptr;
    QWidget* askBox_ = nullptr;
    QLineEdit* askEdit_ = nullptr;
    QHBoxLayout* askTrailing_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace orvanta
