#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/ControllerTestSupport.hpp"

namespace orvanta::controllerLocalBuildTests {

using namespace orvanta::controllerTestSupport;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// An installed developer build (bin/orvanta beside share/orvanta/build-info)
// that came from `source`, and the fresh build `make run-dev` leaves there.
struct Builds {
    orvanta::testing::TempDir dir;
    fs::path source = dir / "src";
    fs::path installed = dir / "installed" / "bin" / "orvanta";
    fs::path fresh = source / "build" / "test" / "app" / "orvanta";

    Builds() {
        writeFile(installed, "program");
        writeFile(fresh, "program");
        running("100");
        local("100");
    }
    void running(const std::string& build) {
        writeFile(dir / "installed" / "share" / "orvanta" / "build-info",
                  "build=" + build + "\nsource=" + source.string() + "\n");
    }
    void local(const std::string& build) {
        writeFile(source / "build" / "test" / "share" / "orvanta" / "build-info",
                  "build=" + build + "\nsource=" + source.string() + "\n");
    }
};

bool offered(const DashboardState& d) {
    return d.updateIsLocal && d.updateReady && d.updateAvailable && d.blockingUpdateAvailable;
}

bool anyFlag(const DashboardState& d) {
    return d.updateIsLocal || d.updateReady || d.updateAvailable || d.blockingUpdateAvailable;
}

}  // namespace

TEST(ControllerLocalBuild, OnlyAFresherBuildOfTheSameSourceIsOffered) {
    struct Case {
        const char* what;
        std::string running;
        std::string local;
        bool offered;
        std::function<void(Builds&)> adjust;
    };
    const Case cases[] = {
        {"a higher number", "100", "101", true, {}},
        {"a signed higher number", "+100", "+0101", true, {}},
        {"the same number", "100", "100", false, {}},
        {"a lower number", "101", "100", false, {}},
        {"no number for the fresh build", "100", "", false, {}},
        {"a fresh number that is no number", "100", "101a", false, {}},
        {"a fresh number beyond 64 bits", "100", "99999999999999999999", false, {}},
        {"no number for the running build", "", "101", false, {}},
        {"no program built yet", "100", "101", false, [](Builds& b) { fs::remove(b.fresh); }},
        {"no build information in the fresh build", "100", "101",  false,
         [](Builds& b) { fs::remove(b.source / "build" / "test" / "share" / "orvanta" / "build-info"); }},
        {"a running build that names no source folder", "100", "101", false,
         [](Builds& b) { writeFile(b.dir / "installed" / "share" / "orvanta" / "build-info", "build=100\n"); }},
        {"the fresh build is the running one", "100", "101", false, [](Builds& b) { b.installed = b.fresh; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Builds builds;
        builds.running(c.running);
        builds.local(c.local);
        if (c.adjust) c.adjust(builds);
        Harness h{HarnessOptions{.adjust = [&](AppControllerServices& s) { s.program = builds.installed; }}};
        h.controller->applicationDidFinishLaunching();
        h.settle();
        const auto& d = h.controller->dashboard();
        if (c.offered) {
            EXPECT_TRUE(offered(d));
        } else {
            EXPECT_FALSE(anyFlag(d));
        }
    }
}

TEST(ControllerLocalBuild, TheWatchLooksEveryMinuteAndTheUpdateOnlySaysWhatToStart) {
    Builds builds;
    Harness h{HarnessOptions{.adjust = [&](AppControllerServices& s) { s.program = builds.installed; }}};
    h.controller->applicationDidFinishLaunching();
    h.settle();
    const auto& d = h.controller->dashboard();
    ASSERT_FALSE(anyFlag(d));

    builds.local("101");
    h.advance(59);
    EXPECT_FALSE(anyFlag(d)) << "not before the minute is up";
    h.advance(1);
    EXPECT_TRUE(offered(d));

    // The program never copies the fresh build over itself: it says where it is.
    h.controller->menuUpdate();
    h.settle();
    EXPECT_EQ(d.issue, std::optional<std::string>("Nouvelle version locale prête : quittez Orva puis lancez " +
                                                  builds.fresh.string() + "."));
    EXPECT_TRUE(h.desktop->opened.empty());
    EXPECT_EQ(h.desktop->quits, 0);
    std::ifstream installed(builds.installed);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), "program");

    // A later answer of the site leaves the offer in place.
    h.versionDocument = R"({"version":"1.0","build":1})";
    h.controller->checkRemoteVersion();
    h.settle();
    EXPECT_TRUE(offered(d));
}

}  // namespace orvanta::controllerLocalBuildTests
