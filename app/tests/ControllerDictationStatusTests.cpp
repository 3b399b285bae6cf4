#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/Dictation/DictationController.hpp"
#include "app/Shell/ShellWindows.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace orvanta::controllerDictationStatusTests {

using namespace orvanta::controllerTestSupport;
using Phase = DictationStatus::State;

namespace {

class FedMicrophone final : public DictationMicrophone {
public:
    void start() override {}
    void stop() override {}
    void feed(std::size_t samples) {
        const std::vector<float> block(samples, 0.1f);
        if (onSamples) onSamples(block);
    }
};

// A started controller with a real dictation controller over a microphone
// the test feeds, an engine that hears a sentence and an insertion that
// always pastes; its dictation history lives in the data root.
struct Dictating : Harness {
    FedMicrophone* mic = nullptr;
    std::vector<std::string> pasted;
    std::vector<DictationStatus> published;  // the dashboard's status at each publication

    Dictating()
        : Harness({.engine = [](SpeechEngineKind) {
                       auto engine = std::make_shared<QuietEngine>();
                       engine->heard = "Bonjour à toute l'équipe";
                       return engine;
                   },
                   .adjust = [this](AppControllerServices& s) {
                       s.makeDictation = [this] {
                           DictationServices services;
                           services.queue = &queue;
                           services.clock = &clock;
                           services.runner = [](std::function<void()> job) { job(); };
                           services.historyFolder = dir / "data" / "Dictations";
                           services.microphone = [this] {
                               auto made = std::make_unique<FedMicrophone>();
                               mic = made.get();
                               return made;
                           };
                           services.insert = [this](const std::string& text, bool, std::optional<std::string>) {
                               pasted.push_back(text);
                               return TextInserter::Result::pasted;
                           };
                           services.log = [](std::string_view) {};
                           services.calendar = [] { return platform::Calendar::utc(); };
                           return std::make_unique<DictationController>(std::move(services));
                       };
                   }}) {
        controller->applicationDidFinishLaunching();
        settle();
        published.clear();
        connection = controller->dashboard().changed.connect(
            [this] { published.push_back(controller->dashboard().dictation); });
    }

    const DictationStatus& status() { return controller->dashboard().dictation; }
    // One dictation by the shortcut: a second of speech, then a second press.
    void dictate() {
        controller->dictationPressed();
        ASSERT_NE(mic, nullptr);
        mic->feed(16000);
        controller->dictationPressed();
        settle();  // heard
        settle();  // pasted and saved
    }

    platform::Connection connection;
};

TEST(ControllerDictationStatus, TheDashboardHearsEachPhaseAndTargetAsItHappens) {
    Dictating h;
    EXPECT_EQ(h.status(), DictationStatus{});

    struct Case {
        const char* name;
        std::function<void()> start;
        DictationStatus recording;
    };
    const DashboardActions& actions = h.controller->dashboardActions();
    const Case cases[] = {
        {"voice report", [&] { actions.today.startVoiceNote(); }, {Phase::recording, true, false, false}},
        {"profile", [&] { actions.window.toggleVoiceProfileBio(); }, {Phase::recording, false, true, false}},
        {"shortcut", [&] { h.controller->dictationPressed(); }, {Phase::recording, false, false, false}},
    };
    for (const Case& c : cases) {
        h.published.clear();
        c.start();
        // Published at once, not at the next tick of the dashboard.
        ASSERT_FALSE(h.published.empty()) << c.name;
        EXPECT_EQ(h.published.back(), c.recording) << c.name;
        // Too short to be heard: processing, then back to rest.
        h.controller->dictationPressed();
        EXPECT_EQ(h.status().state, Phase::processing) << c.name;
        h.settle();
        EXPECT_EQ(h.status().state, Phase::idle) << c.name;
        EXPECT_FALSE(h.status().hasEntries) << c.name;
    }

    h.dictate();
    ASSERT_EQ(h.pasted.size(), 1u);
    EXPECT_EQ(h.status(), (DictationStatus{Phase::idle, false, false, true}));
    // A search that finds nothing does not make the history look empty.
    h.controller->dictation()->refreshHistory("introuvable");
    EXPECT_TRUE(h.controller->dictation()->entries.get().empty());
    EXPECT_TRUE(h.status().hasEntries);
}

void settleWindow() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

template <class T = QWidget>
T* visible(QWidget* window, const char* name) {
    for (T* widget : window->findChildren<T*>(QString::fromUtf8(name)))
        if (widget->isVisibleTo(window)) return widget;
    return nullptr;
}

bool showsText(QWidget* window, const QString& text) {
    for (auto* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window) && label->text() == text) return true;
    return false;
}

// The dashboard window over the controller: the voice-report row, the
// first-steps list and the report button follow the dictation controller.
TEST(ShellDashboardDictation, TheReportRowTheFirstStepsAndTheReportButtonFollowTheDictation) {
    testing::uiApplication();
    Dictating h;
    h.useLocalModel();  // an assistant is set up: the first steps show
    h.advance(1.0);
    // A meeting ahead: the live card shows beside the first steps, with the report button.
    UpcomingMeeting meeting;
    meeting.id = "rdv";
    meeting.title = "Démo Acme";
    meeting.start = std::chrono::system_clock::now() + std::chrono::hours(2);
    h.controller->dashboard().nextMeeting = meeting;
    h.controller->dashboard().changed.emit();
    ShellWindows shell;
    shell.attach(*h.controller);
    shell.showDashboard();
    settleWindow();
    QWidget* window = shell.dashboardWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(visible(window, "gettingStartedCard"), nullptr) << (visible(window, "connectCard") ? "connect card" : "");
    EXPECT_NE(visible(window, "step-dictation"), nullptr);
    EXPECT_EQ(visible(window, "noteRecordingRow"), nullptr);

    // First press: the report records and the row listens.
    auto* report = visible<QAbstractButton>(window, "voiceReport");
    ASSERT_NE(report, nullptr);
    report->click();
    settleWindow();
    EXPECT_TRUE(h.controller->dictation()->recordingNote());
    EXPECT_NE(visible(window, "noteRecordingRow"), nullptr);
    EXPECT_NE(visible(window, "finishVoiceNote"), nullptr);

    // Second press: the report ends, the row transcribes, then goes.
    report = visible<QAbstractButton>(window, "voiceReport");
    ASSERT_NE(report, nullptr);
    report->click();
    settleWindow();
    EXPECT_EQ(h.controller->dictation()->state.get(), DictationController::State::processing);
    EXPECT_NE(visible(window, "noteRecordingRow"), nullptr);
    EXPECT_EQ(visible(window, "finishVoiceNote"), nullptr);
    EXPECT_TRUE(showsText(window, QStringLiteral("Transcription du compte rendu…")));
    h.settle();
    settleWindow();
    EXPECT_EQ(visible(window, "noteRecordingRow"), nullptr);

    // A first saved dictation ticks its step.
    h.dictate();
    settleWindow();
    EXPECT_EQ(visible(window, "step-dictation"), nullptr);
    shell.detach();
}

}  // namespace

}  // namespace orvanta::controllerDictationStatusTests
