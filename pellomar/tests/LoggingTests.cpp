/*
 * Tests the package logger: which messages a level lets through, how items become one line, where
 * the line goes, and how timings are formatted. Nearly all of it works on one shared instance, so
 * level and callback carry over from test to test unless they are put back. The fixture records
 * lines through a callback and resets both in its teardown. A test that expects output must
 * therefore raise the level itself first.
 */
#include "pellomar/Utilities/Logging.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace loggingTests {

using pellomar::Logging;
using Level = Logging::LogLevel;
using Type = Logging::LogType;

namespace {

// Installs a recording callback on the shared instance and restores the
// initial state (level none, no callback) afterwards.
class PackageLogging : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::updateCallback([this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    // The callback captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override {
        Logging::updateCallback(nullptr);
        Logging::updateLogLevel(Level::none);
    }
    // Returns a copy made under the lock, so callers can compare it while the callback remains
    // free to append.
    std::vector<std::string> lines() {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Counts how often it is streamed. The count sits behind a pointer, so copies made on the way
// through the logger still add to the same number.
struct Counted {
    int* conversions;
};
std::ostream& operator<<(std::ostream& out, const Counted& c) {
    ++*c.conversions;
    return out << "counted";
}

}  // namespace

// At level none even a fault is dropped. The zero count shows that filtering happens before items
// are turned into text, so a disabled log call does not pay for formatting.
TEST_F(PackageLogging, OffByDefaultAndItemsAreNotFormatted) {
    EXPECT_EQ(Logging::shared().logLevel(), Level::none);
    EXPECT_FALSE(Logging::isLoggingEnabledShared());
    int conversions = 0;
    Logging::error("never", Counted{&conversions});
    Logging::shared().log(Type::fault, {}, "never");
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(conversions, 0);
}

TEST_F(PackageLogging, LevelFiltersByMessageType) {
    Logging::updateLogLevel(Level::info);
    Logging::debug("d");
    Logging::info("i");
    Logging::error("e");
    Logging::shared().log(Type::fault, {}, "f");
    Logging::shared().log(Type::standard, {}, "s");
    // At level info only the debug line is dropped; fault and standard messages pass as well.
    EXPECT_EQ(lines(), (std::vector<std::string>{"i", "e", "f", "s"}));

    Logging::updateLogLevel(Level::error);
    // Without an argument the question is whether logging is on at all; with one, whether that
    // level would pass.
    EXPECT_TRUE(Logging::isLoggingEnabledShared());
    EXPECT_FALSE(Logging::isLoggingEnabledShared(Level::info));
    EXPECT_TRUE(Logging::isLoggingEnabledShared(Level::error));
    EXPECT_FALSE(Logging::isLoggingEnabledShared(Level::debug));
}

TEST_F(PackageLogging, JoinsItemsWithSeparatorAndTerminator) {
    Logging::updateLogLevel(Level::debug);
    Logging::debug("a", 1, true);
    Logging::debug(Logging::Format{",", "!"}, "a", 1, true);
    // 3.0f must appear as "3.0", whereas a plain stream would print "3".
    Logging::info(2.5, 3.0f, std::string("s"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"a 1 true", "a,1,true!", "2.5 3.0 s"}));
}

TEST_F(PackageLogging, WithoutACallbackLinesGoToTheSystemSink) {
    Logging::updateLogLevel(Level::debug);
    // Replaces the recorder for this test, so the line must show up on stderr and not in lines().
    Logging::updateCallback(nullptr);
    ::testing::internal::CaptureStderr();
    Logging::info("to the sink");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "[com.pellomar.pellomarcore:Pellomar] info: to the sink\n");
    EXPECT_TRUE(lines().empty());
}

// The callback logs and changes the level from inside itself, which would deadlock if the logger
// held a non-recursive lock while calling it. The check for "outer" ends the recursion, because
// the nested "inner" line does not match.
TEST_F(PackageLogging, CallbackMayLogAgain) {
    Logging::updateLogLevel(Level::debug);
    std::vector<std::string> seen;
    Logging::updateCallback([&](const std::string& line) {
        seen.push_back(line);
        if (line == "outer") {
            Logging::updateLogLevel(Level::debug);
            Logging::debug("inner");
        }
    });
    Logging::debug("outer");
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(PackageLogging, MemoryLine) {
    EXPECT_GT(Logging::getMemoryUsage(), 0u);
    Logging::updateLogLevel(Level::info);
    Logging::logCurrentMemoryUsage("after load");
    EXPECT_TRUE(lines().empty());  // a debug line
    Logging::updateLogLevel(Level::debug);
    Logging::logCurrentMemoryUsage("after load");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].rfind("after load - Memory usage: ", 0), 0u);
    EXPECT_EQ(lines()[0].substr(lines()[0].size() - 3), " MB");
}

TEST(PackageLoggingFormat, LevelsAndTimingLine) {
    // Raw values run from 1 for debug to 4 for none, so 0 and 5 lie just outside and give nothing.
    EXPECT_EQ(Logging::logLevelFromRaw(0), std::nullopt);
    EXPECT_EQ(Logging::logLevelFromRaw(5), std::nullopt);
    EXPECT_EQ(Logging::logLevelFromRaw(4), Level::none);
    EXPECT_EQ(static_cast<int>(Level::debug), 1);
    // The first argument is in seconds: 0.5 becomes 500 ms, 500 / 10 runs is 50 ms per run, and
    // 500 of 2000 ms is 25%. With zero runs the per-run figure is 0.00, with no division by zero.
    EXPECT_EQ(Logging::formatTimeWithPercentage(0.5, 10, 2000), "  500.00 ms /     10 runs (   50.00 ms/run) 25.00%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(1, 0, 1000), " 1000.00 ms /      0 runs (    0.00 ms/run) 100.00%");
}

}  // namespace loggingTests
