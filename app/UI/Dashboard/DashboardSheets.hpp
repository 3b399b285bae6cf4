#pragma once

// Private to the dashboard view's sources.

#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardPart.hpp"
#include "platform/Concurrency/Signal.hpp"

class QDialog;
class QWidget;

namespace orvanta {

struct CallRecord;

// The window's modal sheets: the mail preview, the profile, the keyboard
// shortcuts and the features tour. Each is shown while its flag (or record)
// in the state says so, and closing it by any means clears that flag.
class DashboardSheets final : public DashboardPart {
public:
    // `window`: the widget the sheets are modal over.
    DashboardSheets(DashboardScope& scope, QWidget* window);
    ~DashboardSheets();

    void refresh();

private:
    QDialog* sheet(const char* name, int width, int height, std::function<void()> onDismiss);
    QDialog* makeMailSheet(const CallRecord& record);
    QDialog* makeShortcutsSheet();
    QDialog* makeProfileSheet();
    void refreshProfileDictation();
    // The features tour (DashboardSheets+Features.cpp).
    QDialog* makeFeaturesSheet();
    QWidget* featureRow(const char* icon, const char* title, const std::string& detail, const char* button,
                        std::function<void()> action);

    QWidget* window_;
    QPointer<QDialog> mailSheet_;
    std::optional<platform::Uuid> mailSheetRecord_;
    QPointer<QDialog> shortcutsSheet_;
    QPointer<QDialog> featuresSheet_;
    QPointer<QDialog> profileSheet_;
    std::vector<platform::Connection> connections_;
};

}  // namespace orvanta
