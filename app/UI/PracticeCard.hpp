#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/UI/PracticeModel.hpp"

class QWidget;

namespace orvanta::ui {

// The Train tab's card: pick a prospect, follow the role-play as bubbles,
// answer by voice or by typing, stop, finish, read the coach's feedback and
// replay. It keeps no state of its own: everything comes from the model and
// every control acts on it. Main thread.
class PracticeCard {
public:
    static constexpr std::size_t visibleBubbleCount = 6;
    static constexpr const char* customID = "custom";

    explicit PracticeCard(PracticeModel& model);
    ~PracticeCard();
    PracticeCard(const PracticeCard&) = delete;
    PracticeCard& operator=(const PracticeCard&) = delete;

    QWidget* widget();

    // The line under a scenario's title: the fixed table, or one made from its brief.
    static std::string blurb(const PracticeScenario& scenario);
    // Under the title: the introduction when the role-play is not running,
    // otherwise what is happening.
    static std::string subtitle(PracticeModel::Phase phase);
    // "Démarrer" needs a description that is more than spaces and tabs.
    static bool canStartCustom(const std::string& customBrief);
    // The microphone circle while listening: 0.5 × level + 0.15.
    static double micCircleOpacity(float level);
    // The last six bubbles, oldest first.
    static std::vector<PracticeModel::Bubble> visibleBubbles(const std::vector<PracticeModel::Bubble>& all);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::ui
