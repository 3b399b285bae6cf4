#include "platform/Workspace/Relaunch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace relaunchTests {

using namespace std::chrono_literals;
using orvanta::platform::InstanceChannel;
using orvanta::platform::Relaunch;
using orvanta::testing::ChildProgram;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

namespace {

struct Line {
    pid_t pid = 0;
    std::string what;
};

// The lines, less the name each process starts by giving unless `names`.
std::vector<Line> readJournal(const std::filesystem::path& path, bool names = false) {
    std::vector<Line> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        Line line;
        words >> line.pid;
        std::getline(words >> std::ws, line.what);
        if (names || !line.what.starts_with("named ")) lines.push_back(line);
    }
    return lines;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// What the kernel calls a process, and the file it runs.
std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
std::string executable(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

std::ptrdiff_t indexOf(const std::vector<Line>& lines, pid_t pid, const std::string& what) {
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.pid == pid && l.what == what; });
    return found == lines.end() ? -1 : found - lines.begin();
}

// Ends a replacement the test did not start itself, whatever happens.
struct Reaper {
    pid_t pid = -1;
    ~Reaper() {
        if (pid > 0) ::kill(pid, SIGKILL);
    }
};

// The whole road, over two processes of a stand-in program: the running
// instance starts its replacement (this executable again, same arguments);
// the replacement serves only once the old one has let go and ended, and
// then it is the one instance a new start finds.
TEST(Relaunch, TheReplacementServesOnlyOnceTheOldInstanceHasEnded) {
    TempDir dir;
    const auto socket = dir / "run" / "instance.sock";
    const auto journal = dir / "journal";
    const std::string helper = ORVANTA_RELAUNCH_HELPER;
    ChildProgram first({helper, socket.string(), journal.string()});
    ASSERT_TRUE(eventually([&] { return indexOf(readJournal(journal), first.pid(), "serving") >= 0; }));
    const pid_t old = first.pid();

    ASSERT_TRUE(InstanceChannel::send(socket, "relaunch"));
    Reaper replacement;
    ASSERT_TRUE(eventually([&] {
        for (const Line& l : readJournal(journal))
            if (l.pid != old && l.what.starts_with("serving")) replacement.pid = l.pid;
        return replacement.pid > 0;
    }));
    EXPECT_EQ(first.wait(), 0) << "the old instance ended by itself";
    const auto lines = readJournal(journal);
    EXPECT_EQ(indexOf(lines, old, "relaunching " + std::to_string(replacement.pid)), 1);
    const auto oldEnded = indexOf(lines, old, "ended");
    const auto newServes = indexOf(lines, replacement.pid, "serving");
    ASSERT_GE(oldEnded, 0);
    ASSERT_GE(newServes, 0) << "the handover variable was not left to the replacement's own children";
    EXPECT_LT(oldEnded, newServes) << "never two instances serving at once";
    EXPECT_EQ(processName(replacement.pid), "RelaunchHelper") << "the replacement keeps the program's name";

    // The replacement is now the instance: a new start hands over to it.
    ChildProgram another({helper, socket.string(), journal.string()});
    EXPECT_EQ(another.wait(), 3);
    // The old run's handover means nothing to it.
    ASSERT_TRUE(InstanceChannel::send(socket, "--hand-over 0123"));
    ASSERT_TRUE(InstanceChannel::send(socket, "quit"));
    ASSERT_TRUE(eventually([&] { return indexOf(readJournal(journal), replacement.pid, "ended") >= 0; }));
    EXPECT_GE(indexOf(readJournal(journal), replacement.pid, "ignored --hand-over 0123"), 0);
    replacement.pid = -1;
}

// The replacement runs the very file that is running and keeps the name it
// was started under, also when that file was replaced since (a rebuild, an
// upgrade): then the running image is started again, not the new file.
TEST(Relaunch, TheReplacementKeepsTheProgramsNameAndRunsTheSameImage) {
    for (const bool replaced : {false, true}) {
        TempDir dir;
        const auto socket = dir / "run" / "instance.sock";
        const auto journal = dir / "journal";
        const auto program = dir / "orva-stand-in";
        std::filesystem::copy_file(ORVANTA_RELAUNCH_HELPER, program);
        ChildProgram first({program.string(), socket.string(), journal.string()});
        ASSERT_TRUE(eventually([&] { return indexOf(readJournal(journal), first.pid(), "serving") >= 0; }));
        ASSERT_EQ(processName(first.pid()), "orva-stand-in");
        if (replaced) {
            std::filesystem::copy_file(ORVANTA_RELAUNCH_HELPER, dir / "next");
            std::filesystem::rename(dir / "next", program);
        }

        ASSERT_TRUE(InstanceChannel::send(socket, "relaunch"));
        Reaper replacement;
        ASSERT_TRUE(eventually([&] {
            for (const Line& l : readJournal(journal))
                if (l.pid != first.pid() && l.what.starts_with("serving")) replacement.pid = l.pid;
            return replacement.pid > 0;
        })) << replaced;
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(processName(replacement.pid), "orva-stand-in") << replaced;
        if (!replaced) {
            EXPECT_GE(indexOf(readJournal(journal, true), replacement.pid, "named orva-stand-in"), 0)
                << "started by its own path, the name is right from the start";
        }
        EXPECT_EQ(executable(replacement.pid), program.string() + (replaced ? " (deleted)" : "")) << replaced;
        ASSERT_TRUE(InstanceChannel::send(socket, "quit"));
        ASSERT_TRUE(eventually([&] { return indexOf(readJournal(journal), replacement.pid, "ended") >= 0; }));
        replacement.pid = -1;
    }
}

// A replacement that cannot be started is said at once, so the running
// instance stays.
TEST(Relaunch, AReplacementThatCannotStartIsReported) {
    TempDir dir;
    EXPECT_THROW(Relaunch::spawnReplacement({"orvanta"}, dir / "missing"), std::system_error);
    EXPECT_THROW(Relaunch::spawnReplacement({}), std::system_error);
}

TEST(Relaunch, OnlyTheAwaitedTokenHandsOver) {
    const Relaunch::Pending pending{1234, "a1b2c3"};
    struct Case {
        std::string message;
        bool handsOver;
    };
    for (const Case& c : std::vector<Case>{{"--hand-over a1b2c3", true},
                                           {"--hand-over a1b2c4", false},
                                           {"--hand-over a1b2c3 ", false},
                                           {"--hand-over ", false},
                                           {"a1b2c3", false},
                                           {"--reopen", false}})
        EXPECT_EQ(Relaunch::isHandover(c.message, pending), c.handsOver) << c.message;
    EXPECT_FALSE(Relaunch::isHandover("--hand-over ", Relaunch::Pending{})) << "nothing awaited, nothing matches";
}

TEST(Relaunch, ThePredecessorIsReadOnceFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::optional<pid_t> pid;
        std::string token;
    };
    for (const Case& c : std::vector<Case>{{"4321 feed", 4321, "feed"},
                                           {std::nullopt, std::nullopt, ""},
                                           {"4321", std::nullopt, ""},
                                           {"4321 ", std::nullopt, ""},
                                           {" feed", std::nullopt, ""},
                                           {"12x feed", std::nullopt, ""},
                                           {"1 feed", std::nullopt, ""}}) {
        ScopedEnv env(std::string(Relaunch::variable), c.value);
        const auto found = Relaunch::takePredecessor();
        ASSERT_EQ(found.has_value(), c.pid.has_value()) << c.value.value_or("(none)");
        if (found) {
            EXPECT_EQ(found->pid, *c.pid);
            EXPECT_EQ(found->token, c.token);
        }
        EXPECT_EQ(std::getenv(std::string(Relaunch::variable).c_str()), nullptr) << "read once, then gone";
    }
}

}  // namespace
}  // namespace relaunchTests
