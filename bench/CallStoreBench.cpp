// Listing and loading a call history of 10,000 calls of realistic size
// (about 80 transcript lines of 40 to 160 characters each, plus a summary with
// points, decisions, action items, objections and a follow-up mail: 10 to
// 12 KB per file), reported as calls per second ("items_per_second").
//
// "Cold" runs drop the files from the page cache before every iteration
// (posix_fadvise, no privileges needed), so they include reading from disk;
// "warm" runs read from the cache. Every listing reads and decodes every file
// whatever its limit, so list(50) and list(500) cost the same.
//
// Call search runs over the 10,000 records already in memory (the caller
// lists them once), for a query that matches most calls and one that matches
// none; both tokenise every field of every call.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/CallStore.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::CallRecord;
using orvanta::CallStore;

constexpr int kCalls = 10'000;

std::string sentence(std::mt19937& rng, std::size_t length) {
    static const std::vector<std::string> words = {
        "bonjour", "devis",    "licences", "équipe",  "sécurité", "budget", "jeudi",   "démo",   "contrat", "client",
        "d'accord", "envoyer", "question", "délai",   "prix",     "mois",   "réunion", "projet", "valider", "suite",
        "https://acme.example/offre", "nous", "vous", "avec", "pour", "dans", "la", "le", "et", "un"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string out;
    while (out.size() < length) {
        if (!out.empty()) out += ' ';
        out += words[pick(rng)];
    }
    out += '.';
    return out;
}

CallRecord realisticCall(std::mt19937& rng, std::chrono::system_clock::time_point startedAt) {
    std::uniform_int_distribution<std::size_t> lineLength(40, 160);
    CallRecord call;
    call.id = orvanta::platform::Uuid::random();
    call.startedAt = startedAt;
    call.duration = 900;
    call.contactEmail = "contact@client.example";
    for (int i = 0; i < 80; ++i)
        call.lines.push_back({i % 2 == 0 ? orvanta::Speaker::me : orvanta::Speaker::other,
                              sentence(rng, lineLength(rng)), 11.0 * i + 0.5});
    orvanta::CallSummary summary;
    summary.headline = sentence(rng, 50);
    for (int i = 0; i < 5; ++i) summary.summary.push_back(sentence(rng, 120));
    for (int i = 0; i < 2; ++i) summary.decisions.push_back(sentence(rng, 80));
    for (int i = 0; i < 3; ++i) summary.actionItems.push_back({"Moi", sentence(rng, 60), "vendredi", startedAt, false});
    summary.objections.push_back({sentence(rng, 70), sentence(rng, 90)});
    summary.nextStep = sentence(rng, 60);
    summary.followUp = orvanta::FollowUpEmail{sentence(rng, 40), sentence(rng, 600)};
    summary.contactNames = {"Alice Martin"};
    summary.company = "Acme Logistique";
    call.summary = summary;
    return call;
}

// The store on a temporary folder filled once, removed at exit.
struct Fixture {
    fs::path root;
    std::unique_ptr<CallStore> store;
    std::vector<orvanta::platform::Uuid> ids;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "call-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        store = std::make_unique<CallStore>(root / "Calls");
        std::mt19937 rng(2025);
        const auto start = std::chrono::system_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            auto call = realisticCall(rng, start - std::chrono::hours(3 * i));
            ids.push_back(call.id);
            if (!store->save(call)) std::abort();
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void dropFromPageCache() const {
        for (const auto& entry : fs::directory_iterator(store->directory())) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void listCalls(benchmark::State& state, bool cold) {
    auto& f = fixture();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            f.dropFromPageCache();
            state.ResumeTiming();
        }
        auto records = f.store->list(state.range(0));
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void loadCalls(benchmark::State& state, bool cold) {
    auto& f = fixture();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            f.dropFromPageCache();
            state.ResumeTiming();
        }
        for (const auto& id : f.ids) {
            auto record = f.store->load(id);
            benchmark::DoNotOptimize(record);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void searchCalls(benchmark::State& state, const char* query) {
    static const std::vector<CallRecord> records = fixture().store->list(kCalls);
    if (records.size() != static_cast<std::size_t>(kCalls)) std::abort();
    for (auto _ : state) {
        auto hits = orvanta::CallSearch::search(query, records, 20);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_ListCold(benchmark::State& state) { listCalls(state, true); }
void BM_ListWarm(benchmark::State& state) { listCalls(state, false); }
void BM_LoadEachCold(benchmark::State& state) { loadCalls(state, true); }
void BM_LoadEachWarm(benchmark::State& state) { loadCalls(state, false); }
void BM_SearchCommonWords(benchmark::State& state) { searchCalls(state, "délai du contrat"); }
void BM_SearchNoMatch(benchmark::State& state) { searchCalls(state, "kubernetes"); }

}  // namespace

BENCHMARK(BM_ListCold)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListWarm)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadEachCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadEachWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchCommonWords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
