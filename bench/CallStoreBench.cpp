// The call history on disk: listing, loading, decoding and searching calls of
// realistic size (about 80 transcript lines of 40 to 160 characters each,
// plus a summary with points, decisions, action items, objections and a
// follow-up mail: 10 to 12 KB per file). Reported as time per operation and
// as calls per second ("items_per_second").
//
// Two histories are written once per run, straight to disk: 10,000 calls and
// 50,000 calls, each with the store's index complete (as after a first run
// of the program). Benchmarks with an argument run on the history of that
// size. Both need --full: without it one history of 3,000 calls serves for
// both, so the figures at 10,000 and 50,000 below come from --full runs.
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
//
// "FirstStart" runs report what a start costs at 50,000 calls, each once:
// with the index complete, the CPU time of every thread of the process for
// a new store's first list(50) ("cpu_ms", goal under 100 ms) and the file
// status and open calls the store made for it (counted by wrappers of the C
// library's functions in this program; `strace -c -f` on the benchmark
// gives the whole system-call picture); without an index, the time to that
// first list, the time until the background has indexed every call, and
// the peak resident memory meanwhile (goal under 200 MB). "FirstStartWithout
// FileTimes" is that start over a history copied without its file times: the
// first list and the first search each within a second (goal), answering
// with the newest calls.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/CallHistorySupport.hpp"
#include "bench/FullRun.hpp"
#include "bench/ResidentMemory.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/CallStore.hpp"

// The store's file status and open calls, counted on their way to the C
// library (the store's code is linked into this program, so its calls land here).
namespace {
std::atomic<std::uint64_t> statusCalls{0};
std::atomic<std::uint64_t> openCalls{0};

template <class F>
F nextOf(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int stat(const char* path, struct stat* st) {
    static const auto real = nextOf<int (*)(const char*, struct stat*)>("stat");
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return real(path, st);
}
int lstat(const char* path, struct stat* st) {
    static const auto real = nextOf<int (*)(const char*, struct stat*)>("lstat");
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return real(path, st);
}
int fstat(int fd, struct stat* st) {
    static const auto real = nextOf<int (*)(int, struct stat*)>("fstat");
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, st);
}
int fstatat(int dir, const char* path, struct stat* st, int flags) {
    static const auto real = nextOf<int (*)(int, const char*, struct stat*, int)>("fstatat");
    statusCalls.fetch_add(1, std::memory_order_relaxed);
    return real(dir, path, st, flags);
}
int open(const char* path, int flags, ...) {
    static const auto real = nextOf<int (*)(const char*, int, ...)>("open");
    openCalls.fetch_add(1, std::memory_order_relaxed);
    va_list args;
    va_start(args, flags);
    const auto mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    static const auto real = nextOf<int (*)(int, const char*, int, ...)>("openat");
    openCalls.fetch_add(1, std::memory_order_relaxed);
    va_list args;
    va_start(args, flags);
    const auto mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    return real(dir, path, flags, mode);
}
}

namespace {

namespace fs = std::filesystem;
using orvanta::CallRecord;
using orvanta::CallStore;
using orvanta::bench::History;

// 10,000 and 50,000 with --full; 3,000 (one history for both) without it (set in main).
int historySize = 3'000;
int largeHistorySize = historySize;

History& history() {
    static History instance(historySize);
    return instance;
}

History& largeHistory() {
    if (largeHistorySize == historySize) return history();
    static History instance(largeHistorySize);
    return instance;
}

History& historyOf(std::int64_t size) { return size == largeHistorySize ? largeHistory() : history(); }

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
    expectCount(h.store->list(historySize).size(), historySize);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            h.dropFromPageCache();
            state.ResumeTiming();
        }
        std::unique_ptr<CallStore> own;
        if (fresh) own = std::make_unique<CallStore>(h.folder);
        auto records = (own ? *own : *h.store).list(historySize);
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * historySize);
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
    state.SetItemsProcessed(state.iterations() * historySize);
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
    static const std::vector<CallRecord> records = history().store->list(historySize);
    expectCount(records.size(), historySize);
    for (auto _ : state) {
        auto hits = orvanta::CallSearch::search(query, records, 20);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * historySize);
}

void BM_SearchInMemoryCommonWords(benchmark::State& state) { searchInMemory(state, "délai du contrat"); }
void BM_SearchInMemoryNoMatch(benchmark::State& state) { searchInMemory(state, "kubernetes"); }

// Search through the store over its 10,000 calls: the calls are folded by the
// first search and kept while their files are unchanged; only hits are read.
void searchStore(benchmark::State& state, const char* query) {
    auto& h = history();
    h.store->search(query, historySize, 20);
    for (auto _ : state) {
        auto hits = h.store->search(query, historySize, 20);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * historySize);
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

// CPU time of every thread of the process so far.
double processCpuMs() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Makes the peak resident memory start again from what is resident now.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A new store's first list(50) over 50,000 calls whose index is complete
// (as at every start after the first). Reported once: "cpu_ms" of the whole
// process, "status_calls" and "open_calls" made meanwhile; then, for another
// new store after the memory the process had freed was given back, what the
// resident memory grew by ("rss_growth_MB": with the store and its answer
// held; "peak_growth_MB": at most meanwhile; "heap_growth_MB": what of it the
// heap holds in use, the rest being freed memory kept, stacks and mapped
// index pages).
void BM_FirstStartWithIndex(benchmark::State& state) {
    auto& h = largeHistory();
    h.store.reset();  // its last look recorded; as at a program's exit
    { CallStore settle(h.folder); expectCount(settle.list(50).size(), 50); }
    for (auto _ : state) {
        const double cpu = processCpuMs();
        const std::uint64_t statuses = statusCalls.load(), opens = openCalls.load();
        auto store = std::make_unique<CallStore>(h.folder);
        auto records = store->list(50);
        expectCount(records.size(), 50);
        state.counters["cpu_ms"] = processCpuMs() - cpu;
        state.counters["status_calls"] = static_cast<double>(statusCalls.load() - statuses);
        state.counters["open_calls"] = static_cast<double>(openCalls.load() - opens);
        state.counters["files_read"] = static_cast<double>(store->filesRead());
        state.PauseTiming();
        store.reset();
        records.clear();
        // Again for the memory, with what the process had freed given back
        // first, as in a process that starts.
        ::malloc_trim(0);
        resetPeakResident();
        const double base = orvanta::bench::residentMiB();
        const auto heapInUse = [] {
            const struct mallinfo2 info = ::mallinfo2();
            return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
        };
        const double heapBase = heapInUse();
        store = std::make_unique<CallStore>(h.folder);
        records = store->list(50);
        state.counters["rss_growth_MB"] = orvanta::bench::residentMiB() - base;
        state.counters["heap_growth_MB"] = heapInUse() - heapBase;
        state.counters["peak_growth_MB"] = orvanta::bench::peakResidentMiB() - base;
        store.reset();
        state.ResumeTiming();
    }
    h.store = std::make_unique<CallStore>(h.folder);
}

// The first start over 50,000 calls without an index: the time to the first
// list(50), then the time until the background has indexed every call
// ("build_s", from the store's creation), with the peak resident memory of
// the process over both ("peak_rss_MB"; "base_rss_MB" before the store).
void BM_FirstStartWithoutIndex(benchmark::State& state) {
    auto& h = largeHistory();
    for (auto _ : state) {
        state.PauseTiming();
        h.store.reset();
        std::error_code ignored;
        fs::remove_all(h.indexFolder(), ignored);
        ::malloc_trim(0);
        resetPeakResident();
        const double base = orvanta::bench::residentMiB();
        const std::uint64_t statuses = statusCalls.load();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto store = std::make_unique<CallStore>(h.folder);
        expectCount(store->list(50).size(), 50);
        const auto firstList = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        while (!store->indexProgress().complete()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto built = std::chrono::steady_clock::now() - start;
        state.counters["first_list_ms"] = std::chrono::duration<double, std::milli>(firstList).count();
        state.counters["build_s"] = std::chrono::duration<double>(built).count();
        state.counters["peak_rss_MB"] = orvanta::bench::peakResidentMiB();
        state.counters["base_rss_MB"] = base;
        state.counters["status_calls"] = static_cast<double>(statusCalls.load() - statuses);
        state.counters["files_read"] = static_cast<double>(store->filesRead() + store->filesReadInBackground());
        h.store = std::move(store);
        state.ResumeTiming();
    }
}

// The first start over 50,000 calls copied or restored without their file
// times (every file newer than its call, in the copy's own order) and without
// an index: a new store's first list(50), then another new store's first
// search. Reported once each: the time to the answer ("…_ms"), the CPU time
// of the whole process meanwhile ("…_cpu_ms", background included), the
// files read in full for the answer ("…_files_read"; every other file's start
// is taken without decoding its call) and by the background by then
// ("…_background_read"), and whether the store still said it was indexing
// ("…_indexing", 1 or 0). The answer must be the newest calls: the bench
// aborts otherwise.
// The history's files keep the new times: this runs last.
void BM_FirstStartWithoutFileTimes(benchmark::State& state) {
    auto& h = largeHistory();
    const std::vector<orvanta::CallRecord> newest = h.store->list(50);
    const std::vector<orvanta::SearchHit> hits = h.store->search(kCommonQuery, 500, 8);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(h.folder)) files.push_back(entry.path());
    std::mt19937 rng(7);
    std::shuffle(files.begin(), files.end(), rng);
    const auto copiedAt = std::chrono::system_clock::now() - std::chrono::seconds(10);
    for (std::size_t n = 0; n < files.size(); ++n) {
        const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
            (copiedAt + std::chrono::microseconds(50 * n)).time_since_epoch());
        const struct timespec times[2] = {{static_cast<time_t>(at.count() / 1'000'000'000), at.count() % 1'000'000'000},
                                          {static_cast<time_t>(at.count() / 1'000'000'000), at.count() % 1'000'000'000}};
        if (::utimensat(AT_FDCWD, files[n].c_str(), times, 0) != 0) std::abort();
    }
    ::usleep(300'000);  // settled
    for (auto _ : state) {
        for (const bool searching : {false, true}) {
            state.PauseTiming();
            h.store.reset();
            std::error_code ignored;
            fs::remove_all(h.indexFolder(), ignored);
            state.ResumeTiming();
            const double cpu = processCpuMs();
            const auto start = std::chrono::steady_clock::now();
            auto store = std::make_unique<CallStore>(h.folder);
            if (searching) {
                if (store->search(kCommonQuery, 500, 8) != hits) std::abort();
            } else {
                if (store->list(50) != newest) std::abort();
            }
            const auto answered = std::chrono::steady_clock::now() - start;
            const std::string name = searching ? "first_search" : "first_list";
            state.counters[name + "_ms"] = std::chrono::duration<double, std::milli>(answered).count();
            state.counters[name + "_cpu_ms"] = processCpuMs() - cpu;
            state.counters[name + "_files_read"] = static_cast<double>(store->filesRead());
            state.counters[name + "_background_read"] = static_cast<double>(store->filesReadInBackground());
            state.counters[name + "_indexing"] = store->indexProgress().complete() ? 0 : 1;
            state.PauseTiming();
            while (!store->indexProgress().complete()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            h.store = std::move(store);
            state.ResumeTiming();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Without --full one history of 3,000 calls serves for both: writing
    // 60,000 calls and building their index three times takes minutes.
    if (orvanta::bench::takeFullFlag(argc, argv)) {
        historySize = 10'000;
        largeHistorySize = 50'000;
    }
    // Said first: the FirstStart runs' names do not carry the history's size.
    if (largeHistorySize == historySize)
        std::printf("one history of %d calls for every benchmark (--full: 10,000 and 50,000)\n", historySize);
    else
        std::printf("histories of %d and %d calls\n", historySize, largeHistorySize);
    std::fflush(stdout);
    const auto sizes = [](benchmark::internal::Benchmark* b) {
        b->Arg(historySize);
        if (largeHistorySize != historySize) b->Arg(largeHistorySize);
    };
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("BM_FirstStartWithIndex", BM_FirstStartWithIndex)->Unit(ms)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_FirstStartWithoutIndex", BM_FirstStartWithoutIndex)->Unit(ms)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListRecentOfLargeWarm", BM_ListRecentOfLargeWarm)->Arg(50)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListRecentFirst", BM_ListRecentFirst)->Apply(sizes)->Unit(ms)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListAllWarm", BM_ListAllWarm)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListAllFirst", BM_ListAllFirst)->Unit(ms)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListAllFirstOf", BM_ListAllFirstOf)->Arg(largeHistorySize)->Unit(ms)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListAllCold", BM_ListAllCold)->Unit(ms)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LoadEachWarm", BM_LoadEachWarm)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LoadEachCold", BM_LoadEachCold)->Unit(ms)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DecodeRecord", BM_DecodeRecord)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SearchInMemoryCommonWords", BM_SearchInMemoryCommonWords)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SearchInMemoryNoMatch", BM_SearchInMemoryNoMatch)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SearchStoreCommonWords", BM_SearchStoreCommonWords)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SearchStoreNoMatch", BM_SearchStoreNoMatch)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SearchStoreFirst", BM_SearchStoreFirst)->Apply(sizes)->Unit(ms)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ListRecentWithoutIndex", BM_ListRecentWithoutIndex)->Apply(sizes)->Unit(ms)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_IndexBuildWithoutIndex", BM_IndexBuildWithoutIndex)->Apply(sizes)->Unit(ms)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_FirstStartWithoutFileTimes", BM_FirstStartWithoutFileTimes)->Unit(ms)->Iterations(1)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
