/*
 * Checks helpers that the rest of the library shares: performance figures as text and JSON, a
 * progress stream, host and memory figures, edit distance and the resource folder. Most tests
 * build their own objects and compare results with literal values. The progress tests follow one
 * order of calls: open a session, report, finish or fail, and read the values through the stream.
 * Logging of the host line depends on state that lasts for the whole process, so that test runs in
 * a child process.
 */
#include "nimbrel/Shared/ASRPerformanceMetrics.hpp"
#include "nimbrel/Shared/Nimbrel.hpp"
#include "nimbrel/Shared/ProgressEmitter.hpp"
#include "nimbrel/Shared/StringUtils.hpp"
#include "nimbrel/Shared/SystemInfo.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

namespace sharedUtilitiesTests {

using namespace nimbrel;

TEST(ASRPerformanceMetrics, SummaryShowsEachFigure) {
    // The times print with three decimals, so 0.1234 becomes 0.123s, and the unset GPU figure
    // prints as N/A.
    ASRPerformanceMetrics metrics{0.1234, 0.1234, 0.1234, 0.1234, 25.0f, 512.0f, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 0.123s\n- Decoder: 0.123s\n- Total: 0.123s\n"
              "- RTFx: 25.0x real-time\n- Peak Memory: 512.0 MB\n- GPU Utilization: N/A");
    metrics.gpuUtilization = 37.5f;
    EXPECT_NE(metrics.summary().find("- GPU Utilization: 37.5%"), std::string::npos);
}

TEST(ASRPerformanceMetrics, JsonRoundTripAndRequiredKeys) {
    // These values are exact in binary, so the round trip can be compared for equality and 12.5f
    // equals the double 12.5.
    ASRPerformanceMetrics metrics{0.5, 1.25, 2, 4, 8.5f, 300.0f, 12.5f};
    nlohmann::json json = metrics;
    EXPECT_EQ(json["gpuUtilization"], 12.5);
    EXPECT_EQ(json.get<ASRPerformanceMetrics>(), metrics);

    // The GPU figure is the optional one: a missing key and an explicit null both read as unset,
    // and an unset value is left out when writing.
    json.erase("gpuUtilization");
    EXPECT_FALSE(json.get<ASRPerformanceMetrics>().gpuUtilization);
    EXPECT_FALSE(nlohmann::json(ASRPerformanceMetrics{}).contains("gpuUtilization"));
    json["gpuUtilization"] = nullptr;
    EXPECT_FALSE(json.get<ASRPerformanceMetrics>().gpuUtilization);

    // Keys of plain fields must be present and numeric. Each round damages one key in a fresh
    // copy, so a throw can be traced to that key.
    for (const char* key : {"rtfx", "preprocessorTime", "peakMemoryMB"}) {
        auto missing = nlohmann::json(metrics);
        missing.erase(key);
        EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), nlohmann::json::exception) << key;
        auto mistyped = nlohmann::json(metrics);
        mistyped[key] = "fast";
        EXPECT_THROW(mistyped.get<ASRPerformanceMetrics>(), nlohmann::json::exception) << key;
    }
}

TEST(ProgressEmitter, OneSessionAtATimeFromZeroToOne) {
    ProgressEmitter emitter;
    emitter.report(0.3);  // no session yet: dropped
    auto stream = emitter.ensureSession();
    EXPECT_TRUE(emitter.ensureSession() == stream);
    // Out-of-range reports are clamped, 1.7 to 1.0 and -0.2 to 0.0, but values may go backwards.
    // With the 0.0 sent on opening and the 1.0 sent on finishing, the reader gets 0.0, 1.0, 0.0,
    // 0.4, 1.0.
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.report(0.4);
    // The reading loop ends when next() returns no value, which takes the finish from this second
    // thread. The reports above were made before any read, so the stream has to hold them.
    std::thread finisher([&] { emitter.finishSession(); });
    std::vector<double> seen;
    while (auto value = stream.next()) seen.push_back(*value);
    finisher.join();
    EXPECT_EQ(seen, (std::vector<double>{0.0, 1.0, 0.0, 0.4, 1.0}));
    emitter.finishSession();  // nothing active: nothing happens

    // A finished session is not reused: the next one has its own stream, which starts again at
    // 0.0.
    auto next = emitter.ensureSession();
    EXPECT_FALSE(next == stream);
    EXPECT_EQ(next.next(), 0.0);
}

TEST(ProgressEmitter, FailureEndsTheStreamWithTheError) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.5);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("download failed")));
    // Values queued before the failure are still delivered in order; the error comes after them.
    EXPECT_EQ(stream.next(), 0.0);
    EXPECT_EQ(stream.next(), 0.5);
    EXPECT_THROW(stream.next(), std::runtime_error);
    emitter.report(0.9);  // no session after a failure

    emitter.failSession(std::make_exception_ptr(std::runtime_error("none active")));  // still clears
    // Neither the dropped 0.9 nor the second error may leak into the new session.
    EXPECT_EQ(emitter.ensureSession().next(), 0.0);
}

TEST(SystemInfo, SummaryAndMemoryFigures) {
    const auto summary = SystemInfo::summary();
    EXPECT_TRUE(std::regex_match(summary, std::regex(R"(Linux \S+, arch=\S+, chip=.+, cores=\d+/\d+, mem=[0-9.]+ [KMGTP]?B(ytes)?, rosetta=false)")))
        << summary;
    // The current figure is read before the peak. In the other order, memory growth between the
    // two reads could make the current figure exceed the peak.
    const auto resident = SystemInfo::currentResidentMemoryBytes(), peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(resident && peak);
    EXPECT_GT(*resident, 0u);
    EXPECT_GE(*peak, *resident);
    // Units step by 1024: 17179869184 is 16 * 1024^3 and 1572864 is 1.5 * 1024^2. A whole number
    // prints without decimals.
    EXPECT_EQ(SystemInfo::formatMemory(17179869184ull), "16 GB");
    EXPECT_EQ(SystemInfo::formatMemory(1572864), "1.5 MB");
    EXPECT_EQ(SystemInfo::formatMemory(512), "512 bytes");
    EXPECT_NE(SystemInfo::isAppleSilicon, SystemInfo::isIntelMac);
}

TEST(SystemInfo, HostLineIsLoggedOncePerProcess) {
    // Another test of this binary may have logged the line already: check it
    // in a fresh process (the threadsafe style re-runs the binary).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so its outcome can come back only as the exit code: 0 when
    // exactly one line with the expected start was recorded.
    EXPECT_EXIT(
        {
            AppLogger::setMinimumLevel(AppLogger::Level::debug);
            struct Recorder final : AppLogger::SystemLog {
                bool isEnabled(AppLogger::LogType) const override { return true; }
                void write(const std::string&, const std::string&, AppLogger::LogType, const std::string& message) override {
                    lines.push_back(message);
                }
                // Read after the second thread has been joined, so both logOnce calls are over by
                // then.
                std::vector<std::string> lines;
            };
            auto recorder = std::make_shared<Recorder>();
            AppLogger::setSystemLog(recorder);
            std::thread other([] { SystemInfo::logOnce(AppLogger("AsrModels")); });
            SystemInfo::logOnce(AppLogger("VadManager"));
            other.join();
            AppLogger::setSystemLog(nullptr);
            const bool once = recorder->lines.size() == 1 && recorder->lines[0].rfind("Host environment: Linux ", 0) == 0;
            std::exit(once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StringUtils, LevenshteinCountsUserPerceivedCharacters) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    // Lengths in bytes or code points would give other results: the accented letter is two bytes
    // and the toned thumb two code points, yet each is replaced as one character at a cost of 1.
    for (const auto& c : {Case{"kitten", "sitting", 3}, Case{"", "abc", 3}, Case{"abc", "", 3}, Case{"\xC3\xA9", "e", 1},
                          Case{"e\xCC\x81", "e", 1} /* e + combining acute is one character */, Case{"same", "same", 0},
                          Case{"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x91\x8D", 1} /* thumbs up with a skin tone */}) {
        EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
    // The same distance works on sequences of other element types; deleting the 2 is the single
    // edit.
    const std::vector<int> a{1, 2, 3}, b{1, 3};
    EXPECT_EQ(StringUtils::levenshteinDistance<int>(a, b), 1u);
}

TEST(Nimbrel, ModuleBundleFallsBackToTheSourceResources) {
    EXPECT_EQ(moduleBundle().filename(), "Resources");
    EXPECT_EQ(moduleBundle().parent_path().filename(), "nimbrel");
}

}  // namespace sharedUtilitiesTests
