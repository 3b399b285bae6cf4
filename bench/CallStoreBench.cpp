// The call history on disk: listing, loading, decoding and searching calls of
// realistic size (about 80 transcript lines of 40 to 160 characters each,
// plus a summary with points, decisions, action items, objections and a
// follow-up mail: 10 to 12 KB per file). Reported as time per operation and
// as calls per second ("items_per_second").
//
// Two histories are written once per run, straight to disk: 10,000 calls and
// 50,000 calls, each with the store's index complete (as after a first run
// of the program). Benchmarks with an argument run on the history of that
// size.
//
// "Warm" runs read from the page cache with a store that has already listed
// the folder once; "first" runs make a new store each time (its first
// listing or search, as at program start, index present); "cold" runs also
// drop the files from the page cache before every iteration (posix_fadvise,
// no privileges needed), so they include reading from disk. "WithoutIndex"
// runs remove the index first: the first start over an existing history.
//
// Goals: the 50 most recent of 50,000 calls under 50 ms warm and under
// 100 ms first; a full listing of 10,000 calls under 0.5 s; a first search
// under 300 ms, and a warm one over 10,000 calls under 100 ms.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/CallHistorySupport.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/CallStore.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::CallRecord;
using orvanta::CallStore;
using orvanta::bench::History;

constexpr int kHistory = 10'000;
constexpr int kLargeHistory = 50'000;

History& history() {
    static History instance(kHistory);
    return instance;
}

History& largeHistory() {
    static History instance(kLargeHistory);
    return instance;
}

History& historyOf(std::int64_t size) { return size == kLargeHistory ? largeHistory() : history(); }

constexpr const char* kCommonQuery = "délai du contrat";

void expectCount(std::size_t got, std::int64_t wanted) {
    if (got != static_cast<std::size_t>(wanted)) std::abort();
}

// The 50 most recent of 50,000 calls, with a store that has listed before.
void BM_ListRecentOfLargeWarm(benchmark::State& state) {
    auto& h = largeHistory();
    expectCount(h.store->list(state.range(0)).size(), state.range(0));
    for (auto _ : state) {
        auto records = h.store->list(state.range(0));
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The 50 most recent calls by a new store (files and index in the page cache).
void BM_ListRecentFirst(benchmark::State& state) {
    auto& h = historyOf(state.range(0));
    for (auto _ : state) {
        CallStore store(h.folder);
        auto records = store.list(50);
        expectCount(records.size(), 50);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A new store's full listing.
void BM_ListAllFirstOf(benchmark::State& state) {
    auto& h = historyOf(state.range(0));
    for (auto _ : state) {
        CallStore store(h.folder);
        auto records = store.list(state.range(0));
        expectCount(records.size(), state.range(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The first start over an existing history without an index: the new store's
// first list(50) (what the program shows first), then, untimed, its index
// completed for the next benchmarks.
void BM_ListRecentWithoutIndex(benchmark::State& state) {
    auto& h = historyOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(h.indexFolder(), ignored);
        h.store.reset();
        state.ResumeTiming();
        auto store = std::make_unique<CallStore>(h.folder);
        expectCount(store->list(50).size(), 50);
        state.PauseTiming();
        store->search(kCommonQuery, state.range(0), 1);
        h.store = std::move(store);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The whole index built by a new store without one: a first search over every
// call words them all.
void BM_IndexBuildWithoutIndex(benchmark::State& state) {
    auto& h = historyOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(h.indexFolder(), ignored);
        h.store.reset();
        state.ResumeTiming();
        auto store = std::make_unique<CallStore>(h.folder);
        auto hits = store->search(kCommonQuery, state.range(0), 20);
        expectCount(hits.size(), 20);
        state.PauseTiming();
        h.store = std::move(store);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void listAll(benchmark::State& state, bool fresh, bool cold) {
    auto& h = history();
    expectCount(h.store->list(kHistory).size(), kHistory);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            h.dropFromPageCache();
            state.ResumeTiming();
        }
        std::unique_ptr<CallStore> own;
        if (fresh) own = std::make_unique<CallStore>(h.folder);
        auto records = (own ? *own : *h.store).list(kHistory);
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kHistory);
}

void BM_ListAllWarm(benchmark::State& state) { listAll(state, false, false); }
void BM_ListAllFirst(benchmark::State& state) { listAll(state, true, false); }
void BM_ListAllCold(benchmark::State& state) { listAll(state, true, true); }

void loadEach(benchmark::State& state, bool cold) {
    auto& h = history();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            h.dropFromPageCache();
            state.ResumeTiming();
        }
        for (const auto& id : h.ids) {
            auto record = h.store->load(id);
            benchmark::DoNotOptimize(record);
        }
    }
    state.SetItemsProcessed(state.iterations() * kHistory);
}

void BM_LoadEachWarm(benchmark::State& state) { loadEach(state, false); }
void BM_LoadEachCold(benchmark::State& state) { loadEach(state, true); }

// One 11 KB call file's text to a record.
void BM_DecodeRecord(benchmark::State& state) {
    const std::string text = history().sampleText;
    for (auto _ : state) {
        auto record = orvanta::decodeCallRecord(text);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Search over 10,000 records the caller already holds in memory: every field
// is folded again on every query.
void searchInMemory(benchmark::State& state, const char* query) {
    static const std::vector<CallRecord> records = history().store->list(kHistory);
    expectCount(records.size(), kHistory);
    for (auto _ : state) {
        auto hits = orvanta::CallSearch::search(query, records, 20);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kHistory);
}

void BM_SearchInMemoryCommonWords(benchmark::State& state) { searchInMemory(state, "délai du contrat"); }
void BM_SearchInMemoryNoMatch(benchmark::State& state) { searchInMemory(state, "kubernetes"); }

// Search through the store over its 10,000 calls: the calls are folded by the
// first search and kept while their files are unchanged; only hits are read.
void searchStore(benchmark::State& state, const char* query) {
    auto& h = history();
    h.store->search(query, kHistory, 20);
    for (auto _ : state) {
        auto hits = h.store->search(query, kHistory, 20);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kHistory);
}

void BM_SearchStoreCommonWords(benchmark::State& state) { searchStore(state, "délai du contrat"); }
void BM_SearchStoreNoMatch(benchmark::State& state) { searchStore(state, "kubernetes"); }

// Bytes of the heap in use now.
double heapMegabytes() { return static_cast<double>(::mallinfo2().uordblks) / 1e6; }

// The first search of a new store, over every call. "kept_MB" is the heap the
// store holds afterwards.
void BM_SearchStoreFirst(benchmark::State& state) {
    auto& h = historyOf(state.range(0));
    for (auto _ : state) {
        // Reading the heap's figures walks it all: not timed.
        state.PauseTiming();
        const double before = heapMegabytes();
        state.ResumeTiming();
        CallStore store(h.folder);
        auto hits = store.search(kCommonQuery, state.range(0), 20);
        expectCount(hits.size(), 20);
        state.PauseTiming();
        hits.clear();
        hits.shrink_to_fit();
        state.counters["kept_MB"] = heapMegabytes() - before;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ListRecentOfLargeWarm)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRecentFirst)->Arg(kHistory)->Arg(kLargeHistory)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListAllWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListAllFirst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListAllFirstOf)->Arg(kLargeHistory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ListAllCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadEachWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadEachCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecodeRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchInMemoryCommonWords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchInMemoryNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchStoreCommonWords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchStoreNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchStoreFirst)->Arg(kHistory)->Arg(kLargeHistory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListRecentWithoutIndex)->Arg(kHistory)->Arg(kLargeHistory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IndexBuildWithoutIndex)->Arg(kHistory)->Arg(kLargeHistory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
