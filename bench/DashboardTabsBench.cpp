// Opening the Calls tab with 10,000 stored calls (from 400 clients), on the
// main thread, off screen: the dashboard's own rebuild, layout and painting,
// with the model filled the way the controller fills it (the 50 most recent
// calls as history, the client cards of the 500 most recent) and, for the
// history panel, the search it asks for answered by the call store's index.
//
// Goal: opening the client book and the history panel under 100 ms each.
// Also reported: the controller's refresh of the clients (listing the 500
// most recent calls and grouping them), which runs on the main thread too.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/UI/Dashboard/DashboardView.hpp"
#include "bench/CallHistorySupport.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace {

using orvanta::DashboardModel;
using orvanta::HomeTab;

constexpr int kCalls = 10'000;
constexpr int kClients = 400;

orvanta::bench::History& storedCalls() {
    static orvanta::bench::History instance(kCalls, kClients);
    return instance;
}

// A dashboard window over a model filled from the stored calls.
struct Window {
    orvanta::platform::Preferences preferences{storedCalls().root / "preferences.json"};
    DashboardModel model{preferences, [](std::string_view) -> std::optional<std::string> { return std::nullopt; }};
    orvanta::DictationObservable dictation;
    std::unique_ptr<orvanta::DashboardView> view;
    std::string searched;

    Window() {
        auto& store = *storedCalls().store;
        const auto now = std::chrono::system_clock::now();
        model.welcomeSeen = true;
        model.gettingStartedHidden = true;
        model.history = store.list(50);
        model.clients = orvanta::ClientBook::cards(store.list(500), now);
        model.lastCall = model.history.get().front();
        orvanta::DashboardActions actions;
        actions.calls.searchHistory = [this, &store](const std::string& query) {
            searched = query;
            model.searchResults = store.search(query, 500, 8);
        };
        view = std::make_unique<orvanta::DashboardView>(model, dictation, actions, orvanta::DashboardView::Environment{});
        view->widget()->resize(900, 900);
        view->widget()->show();
        settle();
    }

    void settle() {
        view->refreshNow();
        QCoreApplication::processEvents();
    }

    // Shows the Today tab (not measured), then the Calls tab in the given mode (measured).
    void open(benchmark::State& state, bool byClient, const std::string& query) {
        for (auto _ : state) {
            state.PauseTiming();
            model.tab = HomeTab::today;
            settle();
            model.callsByClient = byClient;
            view->state().historyQuery = query;
            state.ResumeTiming();
            model.tab = HomeTab::calls;
            settle();
        }
    }
};

// Made on first use, gone before the application object.
std::unique_ptr<Window> shownWindow;

Window& window() {
    if (!shownWindow) shownWindow = std::make_unique<Window>();
    return *shownWindow;
}

void BM_OpenClientBook(benchmark::State& state) {
    auto& w = window();
    w.open(state, true, "");
    state.counters["clients"] = static_cast<double>(w.model.clients.get().size());
}

void BM_OpenClientBookWithQuery(benchmark::State& state) { window().open(state, true, "societe 1"); }

void BM_OpenHistoryPanel(benchmark::State& state) { window().open(state, false, ""); }

// The panel comes back with a text typed earlier: it searches the store again.
void BM_OpenHistoryPanelWithQuery(benchmark::State& state) {
    auto& w = window();
    w.open(state, false, "délai du contrat");
    if (w.searched != "délai du contrat") std::abort();
}

// What the controller does on the main thread each time it refreshes the clients.
void BM_ClientCardsFromStore(benchmark::State& state) {
    auto& store = *storedCalls().store;
    for (auto _ : state) {
        auto cards = orvanta::ClientBook::cards(store.list(500), std::chrono::system_clock::now());
        benchmark::DoNotOptimize(cards);
    }
}

BENCHMARK(BM_OpenClientBook)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenClientBookWithQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenHistoryPanel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenHistoryPanelWithQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClientCardsFromStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shownWindow.reset();
    return 0;
}
