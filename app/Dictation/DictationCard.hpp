#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Dictation/DictationStore.hpp"
#include "core/Settings/DictationMode.hpp"

class QWidget;

namespace orvanta::platform {
class Calendar;
}

namespace orvanta {

class DashboardModel;
class DictationController;
struct DashboardActions;

// The dashboard's dictation panel: the key to hold, the four output modes as
// tiles, whether pasting into other applications works (with its test,
// repair and diagnostic), today's counters and a searchable history with copy
// and delete per entry. It keeps only the search text and whether the
// history is open; the mode, key label and paste permission come from the
// dashboard model, the history from the controller. Main thread.
class DictationCard {
public:
    struct ModeSpec {
        DictationMode mode;
        std::string title, badge, icon, detail, example;
    };

    // The model, the controller and the actions must outlive the card.
    DictationCard(DictationController& controller, DashboardModel& model, const DashboardActions& actions);
    ~DictationCard();
    DictationCard(const DictationCard&) = delete;
    DictationCard& operator=(const DictationCard&) = delete;

    // Made at the first call; the caller places it (and may own it).
    QWidget* widget();

    // The four tiles, clean first.
    static const std::vector<ModeSpec>& modeSpecs();
    // The history rows' short mode names ("Tel quel", "Corrigé", "E-mail", "Note CRM").
    static std::string modeLabel(DictationMode mode);
    // "3 dictées · 40 mots"; empty when nothing was dictated today.
    static std::string todayPill(std::size_t count, std::size_t words);
    static std::string historyTitle(std::size_t entries);
    // The date, the mode and the application, the empty ones left out.
    static std::string metaLine(const DictationEntry& entry, const platform::Calendar& calendar);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta
