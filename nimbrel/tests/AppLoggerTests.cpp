/*
 * Checks where a log message goes: to the system log, to standard error, to both or to neither. A
 * recording log stands in for the system log, and standard error is redirected to a temporary file
 * while a block runs, so both outputs of one call can be compared. The minimum level, console
 * mirroring, system log and default subsystem are static settings shared by all loggers, so the
 * fixture sets the first three before each test, and the test that changes the subsystem puts it
 * back itself.
 */
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/LogConsole.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <vector>

namespace appLoggerTests {

using nimbrel::AppLogger;
using Level = AppLogger::Level;

namespace {

// What a block writes to standard error.
template <typename Body>
std::string standardErrorOf(Body&& body) {
    // mkstemp writes the chosen name into this array, so it cannot be a string literal.
    char path[] = "/tmp/nimbrel-stderr-XXXXXX";
    const int file = mkstemp(path);
    // The original descriptor is kept so that standard error can be restored after the block.
    // Redirecting the descriptor catches output however it is written.
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // The duplicated descriptor shares its file position with this one, which now stands after the
    // written text, so reading must start over from 0.
    lseek(file, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(file);
    unlink(path);
    return text;
}

struct Entry {
    std::string subsystem, category;
    AppLogger::LogType type;
    std::string message;
};

// Keeps each message it is given. All types are enabled except debug, which a test can switch off.
class RecordingLog final : public AppLogger::SystemLog {
public:
    bool isEnabled(AppLogger::LogType type) const override { return type != AppLogger::LogType::debug || debugEnabled; }
    void write(const std::string& subsystem, const std::string& category, AppLogger::LogType type, const std::string& message) override {
        entries.push_back({subsystem, category, type, message});
    }
    bool debugEnabled = true;
    std::vector<Entry> entries;
};

class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setSystemLog(log);
    }
    void TearDown() override { AppLogger::setSystemLog(nullptr); }
    // The test framework makes a new fixture for each test, so every test starts with an empty
    // log.
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
};

}  // namespace

// Warning and error reach the system log as the same type, error, and differ only in the console
// tag.
TEST_F(AppLoggerTest, EachLevelReachesTheSystemLogAndWarningsAndWorseTheConsole) {
    struct Case {
        Level level;
        AppLogger::LogType type;
        const char* tag;  // nullptr: not mirrored
    };
    AppLogger logger("VadManager");
    for (const auto& c : {Case{Level::debug, AppLogger::LogType::debug, nullptr}, Case{Level::info, AppLogger::LogType::info, nullptr},
                          Case{Level::notice, AppLogger::LogType::standard, nullptr}, Case{Level::warning, AppLogger::LogType::error, "WARN"},
                          Case{Level::error, AppLogger::LogType::error, "ERROR"}, Case{Level::fault, AppLogger::LogType::fault, "FAULT"}}) {
        // Entries pile up across the cases, so they are cleared for the count of one to hold.
        log->entries.clear();
        const auto printed = standardErrorOf([&] {
            switch (c.level) {
            case Level::debug: logger.debug("m"); break;
            case Level::info: logger.info("m"); break;
            case Level::notice: logger.notice("m"); break;
            case Level::warning: logger.warning("m"); break;
            case Level::error: logger.error("m"); break;
            case Level::fault: logger.fault("m"); break;
            }
        });
        ASSERT_EQ(log->entries.size(), 1u) << nimbrel::toRaw(c.level);
        EXPECT_EQ(log->entries[0].type, c.type);
        EXPECT_EQ(log->entries[0].category, "VadManager");
        if (c.tag == nullptr) {
            EXPECT_EQ(printed, "");
        } else {
            // The whole output must match, so a second line or a missing line feed fails as well.
            EXPECT_TRUE(std::regex_match(printed, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[)" + std::string(c.tag) + R"(\] \[Nimbrel\.VadManager\] m\n)")))
                << printed;
        }
    }
}

// The minimum level drops a message for both outputs, while turning mirroring off silences the
// console alone.
TEST_F(AppLoggerTest, TheConfigurationFiltersAndSilences) {
    AppLogger logger("AudioConverter");
    AppLogger::setMinimumLevel(Level::error);
    EXPECT_EQ(standardErrorOf([&] { logger.warning("dropped"); }), "");
    EXPECT_TRUE(log->entries.empty());

    AppLogger::setMinimumLevel(Level::debug);
    AppLogger::setMirrorsToConsole(false);
    EXPECT_EQ(standardErrorOf([&] { logger.fault("kept quiet"); }), "");
    ASSERT_EQ(log->entries.size(), 1u);
    EXPECT_EQ(log->entries[0].type, AppLogger::LogType::fault);

    // A type the system log has not enabled is skipped.
    log->debugEnabled = false;
    // The minimum level is debug by now, so isEnabled is what stops this message.
    logger.debug("skipped");
    EXPECT_EQ(log->entries.size(), 1u);
}

// A logger keeps the default subsystem it was made with; a later change affects loggers made
// afterwards.
TEST_F(AppLoggerTest, SubsystemIsFixedWhenTheLoggerIsMade) {
    AppLogger before("Before");
    EXPECT_EQ(before.subsystem(), "com.halvena");
    AppLogger::setDefaultSubsystem("com.example.host");
    AppLogger after("After");
    EXPECT_EQ(before.subsystem(), "com.halvena");
    EXPECT_EQ(after.subsystem(), "com.example.host");
    EXPECT_EQ(AppLogger("explicit", "Cat").subsystem(), "explicit");
    const auto printed = standardErrorOf([&] { after.error("first\nsecond"); });
    EXPECT_NE(printed.find("[Nimbrel.After] first\nsecond\n"), std::string::npos) << "one line feed is added, none removed";
    // The fixture does not reset the subsystem, so later tests depend on this line.
    AppLogger::setDefaultSubsystem("com.halvena");
}

TEST(AppLoggerLevels, RawValuesAndTags) {
    const char* tags[] = {"DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT"};
    for (int raw = 0; raw <= 5; ++raw) {
        auto level = nimbrel::levelFromRaw(raw);
        // Stops the test before an empty level is dereferenced below.
        ASSERT_TRUE(level);
        EXPECT_EQ(nimbrel::toRaw(*level), raw);
        EXPECT_EQ(nimbrel::consoleTag(*level), tags[raw]);
    }
    EXPECT_FALSE(nimbrel::levelFromRaw(6));
    EXPECT_FALSE(nimbrel::levelFromRaw(-1));
    EXPECT_LT(Level::notice, Level::warning);
}

// The console writes an info message when called directly, although AppLogger mirrors only
// warnings and worse.
TEST(LogConsole, WritesTheSameLine) {
    nimbrel::LogConsole console;
    const auto printed = standardErrorOf([&] { console.write(Level::info, "Console", "hello"); });
    EXPECT_TRUE(std::regex_match(printed, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[INFO\] \[Nimbrel\.Console\] hello\n)"))) << printed;
}

}  // namespace appLoggerTests
