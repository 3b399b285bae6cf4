/*
 * Checks that the outcome reported for an opened URL follows how the opener program ended. Each
 * case puts a temporary directory on PATH, with or without a scripted `xdg-open` in it, then asks
 * the shared Workspace to open an address and blocks until the callback reports. The script also
 * saves its first argument, so the test can compare what arrived with what was sent.
 */
#include "platform/Workspace/Workspace.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/tests/support/TempDir.hpp"

namespace workspaceTests {

using orvanta::platform::Workspace;
using namespace std::chrono_literals;

namespace {

// An opener in place of the desktop's, on a PATH of its own: it records the
// address it was given and ends with `status`.
struct FakeOpener {
    orvanta::testing::TempDir dir;
    std::optional<orvanta::testing::ScopedEnv> path;

    explicit FakeOpener(std::optional<int> status) {
        if (status) {
            const auto script = dir / "xdg-open";
            // The temporary stream closes at the end of this statement, so the script is complete
            // before it can be run.
            std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "address").string()
                                  << "\"\nexit " << *status << "\n";
            ::chmod(script.c_str(), 0700);
        }
        // Set even without a script: the directory is then empty and no opener can be found
        // through PATH.
        path.emplace("PATH", dir.path().string());
    }
    std::string address() const {
        std::ifstream in(dir / "address");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// What `finished` heard, waited for up to ten seconds.
std::optional<bool> openWatched(const std::string& url) {
    std::mutex mutex;
    std::condition_variable heard;
    std::optional<bool> opened;
    Workspace::shared().openURLWatched(url, [&](bool ok) {
        // Notifying under the lock keeps the waiter from returning, and destroying these locals,
        // before notify_all is done.
        std::lock_guard lock(mutex);
        opened = ok;
        heard.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate also covers a callback that ran before the wait began. On timeout the result
    // stays empty, which equals neither true nor false, so the expectation fails.
    heard.wait_for(lock, 10s, [&] { return opened.has_value(); });
    return opened;
}

}  // namespace

TEST(Workspace, TheOpenersEndSaysWhetherTheAddressFoundAnApplication) {
    // The blank and the `&` would split or cut the address if a shell interpreted it unquoted.
    const std::string url = "https://exemple.test/app-auth?challenge=a b&device=x";
    struct Case {
        const char* what;
        std::optional<int> status;
        bool opened;
    };
    const Case cases[] = {
        {"opened", 0, true},
        {"no application for the address", 3, false},
        {"the application failed", 4, false},
        {"no opener installed", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOpener opener(c.status);
        EXPECT_EQ(openWatched(url), std::optional<bool>(c.opened));
        if (c.status) {
            EXPECT_EQ(opener.address(), url) << "the address arrives as one argument";
        }
    }
}

}  // namespace workspaceTests
