// Retries of the resumable downloader: the budget, the memory a transfer
// holds across dropped connections, and cancel() racing a new start.
//
// Live heap blocks of one distinctive size (the downloader's block buffer)
// are counted through a replaced operator new; it counts nothing unless a test
// here names the size, so the other tests of the executable are untouched.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <variant>

#include "pellomar/Hub/Downloader.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpError.hpp"

namespace {

// Blocks of one to two times watchedSize are counted: a block buffer, or
// one that grew.
std::atomic<std::size_t> watchedSize{0};
std::atomic<int> liveWatched{0};
std::atomic<int> peakWatched{0};

bool watched(std::size_t size) {
    const std::size_t w = watchedSize.load(std::memory_order_relaxed);
    return w != 0 && size >= w && size <= 2 * w + 64;
}

[[maybe_unused]] void noteAllocation(std::size_t size) {
    if (!watched(size)) return;
    const int now = ++liveWatched;
    int peak = peakWatched.load();
    while (now > peak && !peakWatched.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// AddressSanitizer brings its own operator new; the count is taken only
// without it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLOMAR_COUNTED_NEW 0
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PELLOMAR_COUNTED_NEW 0
#endif
#ifndef PELLOMAR_COUNTED_NEW
#define PELLOMAR_COUNTED_NEW 1

// The size travels in front of each block so that delete can tell it. The
// array and nothrow forms go through these two by default.
void* operator new(std::size_t size) {
    auto* raw = static_cast<std::size_t*>(std::malloc(size + 16));
    if (raw == nullptr) throw std::bad_alloc();
    raw[0] = size;
    noteAllocation(size);
    return reinterpret_cast<char*>(raw) + 16;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    auto* raw = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
    if (watched(raw[0])) --liveWatched;
    std::free(raw);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
using pellomar::hub::Downloader;
using pellomar::testing::FakeHub;
using pellomar::testing::follow;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using State = Downloader::DownloadState;


bool completed(const std::vector<State>& states) {
    return !states.empty() && std::holds_alternative<Downloader::Completed>(states.back());
}

class HubDownloaderRetry : public ::testing::Test {
protected:
    std::vector<State> run(std::int64_t chunk, int retries) {
        Downloader downloader(dir / "model.bin", dir / "model.bin.incomplete", false, chunk);
        auto states = downloader.startDownload(hub.endpoint() + "/o/n/resolve/main/model.bin", std::nullopt,
                                               std::int64_t(content.size()), 10, retries);
        return follow(states);
    }

    std::string content;
    FakeHub hub;
    TempDir dir;
};

TEST_F(HubDownloaderRetry, TheRetryBudgetIsTheCallersAndProgressRestoresItToThatAndNoMore) {
    struct Case {
        const char* name;
        int retries;
        std::size_t dropAfter;  // bytes of each dropped answer
        int drops;
        bool completes;
        std::size_t requests;
    };
    // Blocks of 600 bytes in a 2 500-byte file.
    const Case cases[] = {
        // Two blocks written before the drop, but no retry was granted.
        {"no retries", 0, 1500, 1, false, 1},
        // Each drop comes after a written block: the budget of 1 is restored every time.
        {"progress restores the budget", 1, 700, 3, true, 4},
        // Drops before any block is written use the budget up.
        {"no progress", 1, 100, 2, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        content = pellomar::testing::randomBytes(2500);
        hub.put("models/o/n", "model.bin", content);
        hub.clearSeen();
        fs::remove(dir / "model.bin");
        writeFile(dir / "model.bin.incomplete", "");
        {
            std::lock_guard lock(hub.mutex);
            hub.dropNextGetAfter = c.dropAfter;
            hub.dropCount = c.drops;
        }
        const auto states = run(600, c.retries);
        EXPECT_EQ(completed(states), c.completes);
        EXPECT_EQ(hub.seen().size(), c.requests);
        if (c.completes) {
            EXPECT_EQ(orvanta::platform::files::readFile(dir / "model.bin"), content);
        } else {
            auto* failed = std::get_if<Downloader::Failed>(&states.back());
            ASSERT_NE(failed, nullptr);
            EXPECT_THROW(std::rethrow_exception(failed->error), http::HttpError);
        }
    }
}

TEST_F(HubDownloaderRetry, OneBlockBufferServesTheWholeTransferHoweverOftenItDrops) {
    if (!PELLOMAR_COUNTED_NEW) GTEST_SKIP() << "heap blocks are counted only without AddressSanitizer";
    constexpr std::size_t block = 300'007;
    // Neither the file nor the rest the server slices for the last answer is
    // counted: both are more than twice a block.
    content = pellomar::testing::randomBytes(5 * block + block / 2);
    hub.put("models/o/n", "model.bin", content);
    writeFile(dir / "model.bin.incomplete", "");
    {
        std::lock_guard lock(hub.mutex);
        hub.dropNextGetAfter = block + block / 2;  // a block written, half of one lost
        hub.dropCount = 3;
    }
    watchedSize = block;
    peakWatched = 0;
    const auto states = run(static_cast<std::int64_t>(block), 5);
    watchedSize = 0;
    ASSERT_TRUE(completed(states));
    EXPECT_EQ(orvanta::platform::files::readFile(dir / "model.bin"), content);
    EXPECT_EQ(hub.seen().size(), 4u);
    EXPECT_EQ(peakWatched.load(), 1);  // not one more buffer per drop
}

TEST_F(HubDownloaderRetry, CancelRacingNewStartsLeavesAWorkingDownloader) {
    content = pellomar::testing::randomBytes(20'000);
    hub.put("models/o/n", "model.bin", content);
    Downloader downloader(dir / "model.bin", dir / "model.bin.incomplete", false, 1000);
    const std::string url = hub.endpoint() + "/o/n/resolve/main/model.bin";
    writeFile(dir / "model.bin.incomplete", "");
    std::atomic<bool> starting{true};
    std::thread canceller([&] {
        while (starting) downloader.cancel();
    });
    for (int k = 0; k < 100; ++k) {
        if (!fs::exists(dir / "model.bin.incomplete")) writeFile(dir / "model.bin.incomplete", "");
        auto states = downloader.startDownload(url, std::nullopt, std::int64_t(content.size()), 10, 0);
    }
    starting = false;
    canceller.join();
    // The last racing transfer may still be writing or moving its file: let
    // one transfer run to its end before the files are set up again.
    if (!fs::exists(dir / "model.bin.incomplete")) writeFile(dir / "model.bin.incomplete", "");
    auto settle = downloader.startDownload(url, std::nullopt, std::int64_t(content.size()), 10, 0);
    (void)follow(settle);

    fs::remove(dir / "model.bin");
    writeFile(dir / "model.bin.incomplete", "");
    auto states = downloader.startDownload(url, std::nullopt, std::int64_t(content.size()), 10, 0);
    EXPECT_TRUE(completed(follow(states)));
    EXPECT_EQ(orvanta::platform::files::readFile(dir / "model.bin"), content);
}

}  // namespace
