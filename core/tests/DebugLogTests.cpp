/*
 * Runs DebugLog against a real file in a temporary folder, with a recorded system log and a clock
 * moved by hand, so that stamps and mirrored entries can be compared exactly. Messages are queued
 * and written later, so a test calls waitUntilIdle, or destroys the log, before it reads the file
 * back. The file is then split into lines and compared with the category and message that went in.
 * Permissions, the size limit, an unusable folder and concurrent writers are covered as well.
 */
#include "core/DebugLog.hpp"

#include "platform/Foundation/Clock.hpp"
#include "platform/SystemLog/SystemLog.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace debugLogTests {

using orvanta::DebugLog;
using orvanta::platform::ManualClock;
using orvanta::platform::RecordingSystemLog;
using orvanta::testing::permissionBits;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so lines() returns no elements for it and
// the size checks fail cleanly.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty element: "a\nb\n" gives two lines, so the size is the number of
// log lines.
std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The message part of a line: what follows "[category] ".
std::string messageOf(const std::string& line) {
    // The first "] " closes the category, so a later "] " inside the message is kept. A line
    // without one gives an empty string.
    const auto close = line.find("] ");
    return close == std::string::npos ? std::string() : line.substr(close + 2);
}

// Skips UTF-8 continuation bytes, whose top bits are 10. For the bytes C3 A9, C3 counts and A9
// does not, giving 1. The input must be valid UTF-8.
std::size_t countCodePoints(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

class DebugLogTest : public ::testing::Test {
protected:
    // Must stay declared before folder, whose initialiser uses it: members are initialised in
    // declaration order.
    TempDir tmp;
    fs::path folder = tmp / "Logs" / "Orvanta";
    std::shared_ptr<RecordingSystemLog> mirror = std::make_shared<RecordingSystemLog>();
    // The logs hold a pointer to this clock. They are locals of the test bodies, so they are gone
    // before the fixture is.
    ManualClock clock;
};

}  // namespace

TEST_F(DebugLogTest, WritesStampedLinesToAPrivateFile) {
    DebugLog log(folder, mirror, &clock);
    EXPECT_EQ(log.fileURL(), folder / "debug.log");
    log.log("audio", "micro prêt");
    // 12.6 is expected to be rounded to 13, under the category "latence".
    log.latency("parakeet", 12.6, "(3 s)");
    log.waitUntilIdle();

    // The expected stamp is built in local time from the same clock, so the test holds in any time
    // zone. The fixed ".000" relies on the untouched clock standing on a whole second.
    const std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.000", parts.tm_hour, parts.tm_min, parts.tm_sec);

    EXPECT_EQ(read(log.fileURL()), std::string(stamp) + " [audio] micro prêt\n" + stamp +
                                       " [latence] parakeet = 13 ms (3 s)\n");
    EXPECT_EQ(permissionBits(log.fileURL()), 0600u);
    EXPECT_EQ(permissionBits(folder), 0700u);
    // The system log gets the category only.
    EXPECT_EQ(mirror->entries(), (std::vector<std::string>{"audio", "latence"}));
}

TEST_F(DebugLogTest, TimeStampCarriesMilliseconds) {
    // 1234 ms carry one second and leave .234. The hour stays open in the pattern because it
    // depends on the time zone.
    clock.advance(std::chrono::milliseconds(1234));
    DebugLog log(folder, mirror, &clock);
    log.log("app", "x");
    log.waitUntilIdle();
    const auto all = lines(log.fileURL());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(\d\d:\d\d:\d\d\.234 \[app\] x)"))) << all[0];
}

TEST_F(DebugLogTest, CleansMessagesIntoOneBoundedLine) {
    DebugLog log(folder, mirror, &clock);
    // The carriage return becomes one space and each newline becomes the symbol with a space on
    // both sides, hence two spaces after "a".
    log.log("session", "a\r\nb\nc");
    // Under "appel" only the text before the first dash is kept, so the meeting title stays out of
    // the file. The similar text under "app" is kept whole.
    log.log("appel", "Appel navigateur — Réunion secrète avec Dupont — suite");
    log.log("app", "Appel navigateur — Réunion secrète");
    log.log("session", std::string(2000, 'x'));
    log.log("session", std::string(1500, 'y'));
    std::string accented;
    for (int i = 0; i < 1500; ++i) accented += "e\u0301";  // 1500 characters, 3000 scalars
    log.log("session", accented);
    // One character past 1500, so the "!" gives way to the ellipsis. Counting scalars would
    // already have cut the previous message.
    log.log("session", accented + "!");
    log.waitUntilIdle();

    const auto all = lines(log.fileURL());
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(messageOf(all[0]), "a  \u23CE b \u23CE c");
    EXPECT_EQ(messageOf(all[1]), "Appel navigateur");
    EXPECT_EQ(messageOf(all[2]), "Appel navigateur — Réunion secrète");
    EXPECT_EQ(messageOf(all[3]), std::string(1500, 'x') + "\u2026");
    EXPECT_EQ(messageOf(all[4]), std::string(1500, 'y'));
    EXPECT_EQ(messageOf(all[5]), accented);
    EXPECT_EQ(messageOf(all[6]), accented + "\u2026");
    EXPECT_EQ(countCodePoints(messageOf(all[3])), 1501u);
}

TEST_F(DebugLogTest, DisabledWritesNothingAnywhere) {
    DebugLog log(folder, mirror, &clock);
    log.setEnabled(false);
    // Dropped at the call, not at write time: nothing waits before logging is enabled again, yet
    // this text must not appear.
    log.log("app", "caché");
    log.setEnabled(true);
    log.log("app", "visible");
    log.waitUntilIdle();
    const auto all = lines(log.fileURL());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(messageOf(all[0]), "visible");
    EXPECT_EQ(mirror->entries(), std::vector<std::string>{"app"});
}

TEST_F(DebugLogTest, OversizedFileIsEmptiedAtStartOnly) {
    fs::create_directories(folder);
    const auto file = folder / "debug.log";
    {
        // Above the 5,000,000 byte limit, so the old content must go. The looser mode set next
        // shows that opening the log restores 0600 on an existing file.
        writeFile(file, std::string(6'000'000, 'o'));
        ::chmod(file.c_str(), 0644);
        DebugLog log(folder, mirror, &clock);
        log.log("app", "neuf");
        log.waitUntilIdle();
        EXPECT_EQ(lines(file).size(), 1u);
        EXPECT_EQ(permissionBits(file), 0600u);
    }
    {
        writeFile(file, std::string(4'000'000, 'k'));
        DebugLog log(folder, mirror, &clock);
        log.log("app", "ajout");
        log.waitUntilIdle();
        const std::string content = read(file);
        EXPECT_EQ(content.substr(0, 4'000'000), std::string(4'000'000, 'k'));
        // Only the length is compared, since the hour in the stamp varies with the time zone.
        EXPECT_EQ(content.substr(4'000'000).size(), std::string("00:00:00.000 [app] ajout\n").size());
        EXPECT_TRUE(content.ends_with(" [app] ajout\n"));
    }
    {
        writeFile(file, std::string(5'000'000, 'e'));  // exactly the limit: kept
        DebugLog log(folder, mirror, &clock);
        // Nothing is logged in this block, so the size can differ only if starting the log emptied
        // the file.
        EXPECT_EQ(fs::file_size(file), 5'000'000u);
    }
}

TEST_F(DebugLogTest, UnusableFolderStillReachesTheSystemLog) {
    // A regular file stands where a parent folder is needed, so the log folder cannot be created.
    writeFile(tmp / "blocker", "not a folder");
    DebugLog log(tmp / "blocker" / "Orvanta", mirror, &clock);
    log.log("app", "toujours là");
    log.waitUntilIdle();
    EXPECT_EQ(mirror->entries(), std::vector<std::string>{"app"});
    EXPECT_FALSE(fs::exists(log.fileURL()));
}

TEST_F(DebugLogTest, LinesFromManyThreadsStayWholeAndOrdered) {
    constexpr int threads = 4;
    constexpr int perThread = 200;
    {
        DebugLog log(folder, mirror, &clock);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&log, t] {
                // Each line carries its index and 300 copies of the thread's own letter, 'c' for
                // thread 2, so that a torn or mixed line shows.
                for (int i = 0; i < perThread; ++i)
                    log.log("t" + std::to_string(t), std::to_string(i) + std::string(300, 'a' + t));
            });
        // The threads use the log by reference and must end before it is destroyed.
        for (auto& w : writers) w.join();
    }  // destruction writes what is still queued

    const auto all = lines(folder / "debug.log");
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    // The index ends at the first letter, and a single digit is enough for threads 0 to 3, whose
    // letters are a to d.
    const std::regex shape(R"(\d\d:\d\d:\d\d\.\d{3} \[t(\d)\] (\d+)([a-d]+))");
    for (const auto& line : all) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines keep their order
        EXPECT_EQ(m[3].str(), std::string(300, 'a' + t));
    }
}

}  // namespace debugLogTests
