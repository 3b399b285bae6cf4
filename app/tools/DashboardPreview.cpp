// Draws the dashboard window in a set of states, each tab in the light and the
// dark look, into PNG files of a given folder, so the views can be looked at.
// Run it on a display (for instance Xvfb): dashboard_preview <folder>.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>

#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/UI/MathWebView.hpp"
#include "app/UI/Theme.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/PostCall/SampleCall.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace {

using namespace std::chrono_literals;
using orvanta::DashboardModel;
using Clock = std::chrono::system_clock;

orvanta::UpcomingMeeting meeting(std::string id, std::string title, Clock::time_point start,
                                 std::vector<orvanta::Attendee> people) {
    orvanta::UpcomingMeeting m;
    m.id = std::move(id);
    m.title = std::move(title);
    m.start = start;
    m.attendees = std::move(people);
    return m;
}

void fillDemo(DashboardModel& model, Clock::time_point now, const orvanta::platform::Calendar& calendar) {
    model.welcomeSeen = true;
    model.keyStatus = orvanta::KeyStatus::saved;
    model.engineState = orvanta::EngineReady{};
    model.calendarOK = false;
    auto sample = orvanta::SampleCall::record(now - 2h);
    sample.resolveDueDates(calendar);
    model.history = std::vector<orvanta::CallRecord>{sample};
    model.lastCall = sample;
    auto tasks = orvanta::TaskBoard::openItems({sample}, now, 30);
    if (tasks.empty()) {
        orvanta::BoardItem item;
        item.callID = sample.id;
        item.task = "Envoyer la proposition tarifaire";
        item.contact = "Alice · Acme Logistique";
        item.dueDate = now + 24h;
        tasks.push_back(item);
    }
    model.tasks = tasks;
    const auto today9 = calendar.settingTime(now, 9, 30, 0).value_or(now);
    model.agenda = std::vector<orvanta::UpcomingMeeting>{
        meeting("evt-1", "Démo Acme Logistique", today9 + 7h, {{"Alice Martin", ""}, {"", "paul@acme.fr"}}),
        meeting("evt-2", "Point hebdo équipe", today9 + 24h, {{"Marc", ""}})};
    model.allMeetings = model.agenda.get();
    orvanta::Suggestion s;
    s.id = orvanta::platform::Uuid::random();
    s.kind = orvanta::SuggestionKind::answer;
    s.text = "Proposez un essai d'un mois avec un engagement sur trois sites.";
    s.isComplete = true;
    orvanta::Suggestion t = s;
    t.id = orvanta::platform::Uuid::random();
    t.kind = orvanta::SuggestionKind::insight;
    t.text = "Alice a évoqué deux fois le délai de mise en place.";
    model.suggestions = std::vector<orvanta::Suggestion>{s, t};
    model.activeModes = std::vector<orvanta::CallMode>{orvanta::CallMode::sales, orvanta::CallMode::general};
    model.userName = "Léa";
}

void live(DashboardModel& model) {
    model.listening = true;
    std::vector<orvanta::TranscriptLine> lines;
    const char* texts[] = {"Bonjour Alice, merci pour votre temps.", "Avec plaisir. Le budget reste notre souci.",
                           "Je comprends, parlons du périmètre"};
    for (int i = 0; i < 3; ++i) {
        orvanta::TranscriptLine line;
        line.id = orvanta::platform::Uuid::random();
        line.speaker = i % 2 == 0 ? orvanta::Speaker::me : orvanta::Speaker::other;
        line.text = texts[i];
        line.isFinal = i < 2;
        lines.push_back(line);
    }
    model.lines = lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dashboard_preview <folder>\n");
        return 2;
    }
    orvanta::ui::MathWebView::registerScheme();
    QApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto calendar = orvanta::platform::Calendar::current();
    const auto now = Clock::now();
    const std::filesystem::path scratch = folder / "preferences.json";

    struct Scene {
        const char* name;
        std::function<void(DashboardModel&)> setUp;
        bool allTabs;
    };
    const Scene scenes[] = {
        {"empty", [](DashboardModel&) {}, false},
        {"empty-started",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.engineState = orvanta::EngineReady{};
         },
         false},
        {"empty-account",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.accountReady = true;
             m.engineState = orvanta::EngineReady{};
         },
         false},
        {"demo", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, true},
        {"demo-month",
         [&](DashboardModel& m) {
             fillDemo(m, now, calendar);
             m.updateAvailable = true;
         },
         false},
        {"live",
         [&](DashboardModel& m) {
             fillDemo(m, now, calendar);
             live(m);
         },
         false},
        {"meeting",
         [&](DashboardModel& m) {
             fillDemo(m, now, calendar);
             m.nextMeeting = m.agenda.get().front();
             orvanta::MeetingBrief brief;
             brief.headline = "Lever le frein du délai de mise en place";
             brief.status = {"Intérêt confirmé pour trois sites", "Budget serré au T2"};
             brief.followUps = {"Devis envoyé le 4"};
             brief.questions = {"Qui signe ?", "Quel calendrier ?"};
             brief.watchOut = "Ne pas promettre une date sans l'équipe technique.";
             brief.basedOn = {"Appel du 2 mars"};
             m.brief = brief;
         },
         false},
        {"blocking",
         [](DashboardModel& m) {
             m.updateAvailable = true;
             m.updateMandatory = true;
             m.updateNotes = std::vector<std::string>{"Transcription plus rapide", "Nouveau mode Étude de cas",
                                                      "Corrections", "Quatrième note"};
         },
         false},
    };
    const orvanta::HomeTab tabs[] = {orvanta::HomeTab::today, orvanta::HomeTab::calls, orvanta::HomeTab::write,
                                     orvanta::HomeTab::mails, orvanta::HomeTab::train};
    for (auto appearance : {orvanta::ui::Appearance::light, orvanta::ui::Appearance::dark}) {
        orvanta::ui::Theme::setAppearance(appearance);
        orvanta::ui::Theme::applyPalette();
        const char* look = appearance == orvanta::ui::Appearance::light ? "light" : "dark";
        for (const auto& scene : scenes) {
            std::filesystem::remove(scratch);
            orvanta::platform::Preferences preferences(scratch);
            DashboardModel model(preferences, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
            scene.setUp(model);
            orvanta::DictationObservable dictation;
            orvanta::DashboardView::Environment env;
            env.calendar = calendar;
            env.preferences = &preferences;
            orvanta::DashboardView view(model, dictation, orvanta::DashboardActions{}, env);
            if (std::string(scene.name) == "demo-month") view.state().calendarScope = orvanta::CalendarViewScope::month;
            QWidget* window = view.widget();
            window->resize(900, 1250);
            window->show();
            for (const auto tab : tabs) {
                if (!scene.allTabs && tab != orvanta::HomeTab::today) continue;
                model.tab = tab;
                for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                view.refreshNow();
                for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                const auto file = folder / (std::string(scene.name) + "-" + std::string(orvanta::toRaw(tab)) + "-" +
                                            look + ".png");
                window->grab().save(QString::fromStdString(file.string()));
                std::printf("%s\n", file.c_str());
            }
            if (std::string(scene.name) == "demo") {
                // The sheets, each over the window.
                auto record = *model.lastCall.get();
                orvanta::CallSummary summary;
                summary.followUp = orvanta::FollowUpEmail{"Suite à notre échange", "Bonjour Alice,\n\nMerci pour votre temps."};
                record.summary = summary;
                record.contactEmail = "alice@acme.fr";
                const std::pair<const char*, std::function<void(bool)>> sheets[] = {
                    {"mailPreviewSheet", [&](bool on) { model.previewMailRecord = on ? std::optional(record) : std::nullopt; }},
                    {"profileSheet", [&](bool on) { view.state().showProfile = on; }},
                    {"shortcutsSheet", [&](bool on) { view.state().showShortcuts = on; }},
                    {"featuresSheet", [&](bool on) { view.state().showFeatures = on; }},
                };
                for (const auto& [name, toggle] : sheets) {
                    toggle(true);
                    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                    if (auto* dialog = window->findChild<QWidget*>(name)) {
                        const auto file = folder / (std::string(name) + "-" + look + ".png");
                        dialog->grab().save(QString::fromStdString(file.string()));
                        std::printf("%s\n", file.c_str());
                    }
                    toggle(false);
                    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                }
            }
            window->hide();
        }
    }
    std::filesystem::remove(scratch);
    return 0;
}
