/*
 * Checks two self-test tools, one that judges whether a window shows up in a screen capture and
 * one that measures microphone levels. Their parts are tested first on made-up input: pixel
 * counting, verdicts, the report file, level sums and a scripted capture that starts or fails as
 * told. The built program is then run with its command-line switch against a private display or
 * sound server, and judged by its exit status and printed text. Those runs look for the program
 * relative to the working directory, so the tests must be started where that path exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "app/SelfTest/InvisibilityTest.hpp"
#include "app/SelfTest/MicTest.hpp"
#include "app/SelfTest/ToolSupport.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::captureToolsTests {
namespace {

using Verdict = tools::InvisibilityReport::Verdict;

// Alternates two pixels, starting with the even one at index 0, so a test can tell which positions
// the counter reads.
std::vector<std::uint8_t> rgbaImage(int pixels, std::array<std::uint8_t, 4> even, std::array<std::uint8_t, 4> odd) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < pixels; ++i) {
        const auto& p = i % 2 == 0 ? even : odd;
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(InvisibilityTest, MagentaIsCountedOnEverySecondPixelWithItsThresholds) {
    const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255}, black{0, 0, 0, 255};
    EXPECT_EQ(tools::countMagenta({}, 0, 5), 0);
    // Twelve pixels, of which six are read; each hit counts for two, so the result is an estimate
    // for the whole image, here 12.
    EXPECT_EQ(tools::countMagenta(rgbaImage(12, magenta, magenta), 4, 3), 12);
    EXPECT_EQ(tools::countMagenta(rgbaImage(12, black, magenta), 4, 3), 0) << "odd pixels are not looked at";
    EXPECT_EQ(tools::countMagenta(rgbaImage(12, magenta, black), 4, 3), 12);
    // A 4 by 3 image needs 48 bytes and this buffer has 16. The count is 0, not a count of the
    // part that is there.
    EXPECT_EQ(tools::countMagenta(rgbaImage(4, magenta, magenta), 4, 3), 0) << "a buffer shorter than the image";
    // A pixel counts when red and blue are above 225 and green is below 40. The first entry only
    // just passes, and each other entry moves one channel by one step to fail. In a 2 by 1 image
    // only the first pixel is read, so a pass gives 2.
    const std::pair<std::array<std::uint8_t, 4>, std::int64_t> edges[] = {
        {{226, 39, 226, 255}, 2}, {{225, 39, 226, 255}, 0}, {{226, 40, 226, 255}, 0}, {{226, 39, 225, 255}, 0}};
    for (const auto& [pixel, expected] : edges)
        EXPECT_EQ(tools::countMagenta(rgbaImage(2, pixel, pixel), 2, 1), expected)
            << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
}

TEST(InvisibilityTest, VerdictsAndTheirCombination) {
    // Either of the first two counts reaching 400 is enough for visible, while 399 is not.
    EXPECT_EQ(tools::invisibilityVerdict(399, 0, 400), Verdict::invisible);
    EXPECT_EQ(tools::invisibilityVerdict(400, 0, 400), Verdict::visible);
    EXPECT_EQ(tools::invisibilityVerdict(0, 400, 400), Verdict::visible);
    // The third count is the precondition: below 400 the measurement proves nothing, so even 5000
    // in both other counts does not give visible.
    EXPECT_EQ(tools::invisibilityVerdict(5000, 5000, 399), Verdict::inconclusive);
    // The combination keeps the more serious result: visible wins over inconclusive, and
    // inconclusive wins over invisible, whatever was found for the other one.
    EXPECT_EQ(tools::combinedVerdict(Verdict::invisible, Verdict::inconclusive), Verdict::inconclusive);
    EXPECT_EQ(tools::combinedVerdict(Verdict::inconclusive, Verdict::visible), Verdict::visible);
    EXPECT_EQ(tools::combinedVerdict(Verdict::invisible, Verdict::invisible), Verdict::invisible);
}

TEST(InvisibilityTest, ReportFileGrowsAndIsNeverReplaced) {
    testing::TempDir dir;
    const auto file = dir / "invisibility-tests.txt";
    ASSERT_TRUE(tools::appendInvisibilityReport(file, "premier"));
    ASSERT_TRUE(tools::appendInvisibilityReport(file, "second\nligne"));
    const std::string text = platform::files::readFile(file);
    // The pattern must match the whole file, so it also proves the order of the entries and that
    // nothing else is written. Each entry has a UTC time, its text with line breaks kept, and a
    // blank line at the end.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 — premier\n\n)"
                                                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 — second\nligne\n\n)")))
        << text;
    // A file that cannot be appended to keeps what it holds.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    // Root may write in spite of the file's permissions, so under root the append would succeed
    // and the check would mean nothing.
    if (::geteuid() != 0) {
        EXPECT_FALSE(tools::appendInvisibilityReport(file, "troisième"));
        EXPECT_EQ(platform::files::readFile(file), text);
    }
    // The folder is not created on the way: a missing parent makes the append fail.
    EXPECT_FALSE(tools::appendInvisibilityReport(dir / "missing" / "x.txt", "rien"));
}

// X11 lets any client read the whole screen: the program says so, with exit 2.
TEST(InvisibilityTest, ProgramReportsTheProbeVisibleOnX11) {
    testing::PrivateDisplay display;
    testing::TempDir home;
    // The child program inherits these variables, so its state goes into the temporary folder and
    // not into the user's own. The folder is declared before them and so outlives them.
    testing::ScopedEnv state("XDG_STATE_HOME", (home / "state").string());
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    tools::ChildProcess program({std::filesystem::absolute("app/orvanta").string(), "--invisibility-test"}, true);
    EXPECT_EQ(program.wait(), 2) << program.output();
    EXPECT_NE(program.output().find("X11 ne permet pas de cacher une fenêtre d'une capture d'écran."), std::string::npos)
        << program.output();
    EXPECT_NE(program.output().find("FENÊTRE PRINCIPALE VISIBLE : "), std::string::npos);
}

// Channels after the first get the opposite sign. A level taken from a mix of two channels would
// cancel to silence, while one taken from squares per channel is unaffected.
platform::audio::PcmBuffer captureToolsBuffer(std::uint32_t channels, std::uint32_t frames, float amplitude) {
    auto made = platform::audio::PcmBuffer::make(platform::audio::PcmFormat::standard(16000, channels), frames);
    platform::audio::PcmBuffer buffer = std::move(*made);
    buffer.setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) buffer.floatChannelData(c)[i] = c == 0 ? amplitude : -amplitude;
    return buffer;
}

TEST(MicTest, LevelsPerChannelResetAndFloor) {
    tools::LevelAccumulator acc;
    acc.reset(3);
    acc.add(captureToolsBuffer(2, 4096, 1.0f));
    // The third channel gets samples from this buffer only, and the fourth is beyond the three
    // asked for at reset.
    acc.add(captureToolsBuffer(4, 4096, 0.1f));  // channels beyond the accumulator are dropped
    auto levels = acc.snapshotAndReset();
    ASSERT_EQ(levels.size(), 3u);
    // Levels come from the sum of squares over both buffers: (4096 + 40.96) / 8192 is about 0.505,
    // or about -3 dBFS. Averaging the two levels of 0 and -20 dBFS would wrongly give -10.
    EXPECT_NEAR(levels[0], 20 * std::log10(std::sqrt((4096 * 1.0 + 4096 * 0.01) / 8192)), 0.01);
    EXPECT_NEAR(levels[1], levels[0], 0.01);
    EXPECT_NEAR(levels[2], -20.0f, 0.01) << "only the second buffer reached the third channel";
    acc.add(captureToolsBuffer(1, 100, 0.1f));
    levels = acc.snapshotAndReset();
    EXPECT_NEAR(levels[0], -20.0f, 0.01);
    EXPECT_EQ(levels[1], -140.0f) << "the previous snapshot reset the sums: an idle channel is the floor";
    // Levels are rounded to whole numbers, -37.6 to -38, and separated by spaces. With no channels
    // only the label is left.
    EXPECT_EQ(tools::levelLine("ambiant     (dBFS par canal) : ", {-37.6f, 0.0f, -140.0f}),
              "ambiant     (dBFS par canal) : -38 0 -140");
    EXPECT_EQ(tools::levelLine("haut-parleur (dBFS par canal) : ", {}), "haut-parleur (dBFS par canal) : ");
}

// A capture that starts as told for each start in turn, delivering nothing.
class ScriptedCapture final : public platform::audio::AudioCaptureStream {
public:
    // The default is a capture that starts and gives echo cancellation when asked for it.
    struct Start {
        bool fails = false;
        bool echoCancellation = true;  // had when asked
    };
    ScriptedCapture(Start start, std::vector<platform::audio::CaptureRequest>& requests)
        : start_(start), requests_(requests) {}
    platform::audio::CaptureStarted start(const platform::audio::CaptureRequest& request, Handlers) override {
        // Recorded before the possible throw, so a start that fails is counted as tried too.
        requests_.push_back(request);
        if (start_.fails) throw platform::audio::CaptureError(platform::audio::CaptureError::Kind::noDevice, "aucune source");
        platform::audio::CaptureStarted started;
        started.format = platform::audio::PcmFormat{48000, 1, platform::audio::SampleFormat::float32, true};
        // Active only when both asked for and available. The reason for its absence is given only
        // to a caller that asked.
        started.echoCancellationActive = request.echoCancellation && start_.echoCancellation;
        if (request.echoCancellation && !start_.echoCancellation) started.echoCancellationIssue = "pas de filtre";
        return started;
    }
    void stop() noexcept override {}

private:
    Start start_;
    // Refers to the test's own list, which both captures of a run share and which must outlive
    // them.
    std::vector<platform::audio::CaptureRequest>& requests_;
};

TEST(MicTest, PassesOnlyWhenBothMeasurementsRanAsAsked) {
    using Start = ScriptedCapture::Start;
    struct Case {
        const char* name;
        Start plain, processed;
        int status;
        const char* line;  // printed somewhere; empty for none to look for
    };
    const Case cases[] = {
        {"both measured", {}, {}, 0, ""},
        {"no echo cancellation", {}, {false, false}, 1, "  (annulation d'écho indisponible : pas de filtre)"},
        {"the first cannot start", {true}, {}, 1, "échec démarrage (aec=false) : aucune source"},
        {"the second cannot start", {}, {true}, 1, "échec démarrage (aec=true) : aucune source"},
        {"neither starts", {true}, {true}, 1, "échec démarrage (aec=true) : aucune source"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        std::vector<platform::audio::CaptureRequest> requests;
        int spoken = 0;
        tools::MicTestEnvironment env;
        env.print = [&](std::string_view line) { lines.emplace_back(line); };
        env.capture = [&]() -> std::unique_ptr<platform::audio::AudioCaptureStream> {
            // The first capture is made while no request has been recorded and follows the plain
            // script; the second follows the processed one. This relies on the first being started
            // before the second is made.
            return std::make_unique<ScriptedCapture>(requests.empty() ? c.plain : c.processed, requests);
        };
        env.speak = [&] { ++spoken; };
        // No listening time is needed, as the scripted capture delivers no sound.
        env.ambientSeconds = 0;
        EXPECT_EQ(tools::runMicTest(env), c.status) << c.name << "\n" << tools::joined(lines, "\n");
        ASSERT_EQ(requests.size(), 2u) << c.name << ": both measurements are tried";
        EXPECT_FALSE(requests[0].echoCancellation);
        EXPECT_TRUE(requests[1].echoCancellation);
        if (*c.line) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
                << c.name << "\n" << tools::joined(lines, "\n");
        }
        // The sentence is spoken once per measurement that started: two failed starts leave it
        // unspoken, one leaves it spoken once.
        EXPECT_EQ(spoken, 2 - (c.plain.fails ? 1 : 0) - (c.processed.fails ? 1 : 0)) << c.name;
    }
}

// The microphone is the loudspeakers' monitor here: quiet, then the sentence.
TEST(MicTest, ProgramHearsTheSentenceOnTheMicrophone) {
    testing::PrivateSoundServer server;
    // Recording the output's monitor means the spoken sentence comes back as microphone input
    // without any hardware.
    server.pactl({"set-default-source", "test_sink.monitor"});
    const std::string program = std::filesystem::absolute("app/orvanta").string();
    {
        // Without an echo-cancelling filter the second measurement is not what was asked.
        tools::ChildProcess bare({program, "--mic-test"}, true);
        EXPECT_EQ(bare.wait(), 1) << bare.output();
        EXPECT_NE(bare.output().find("  (annulation d'écho indisponible : "), std::string::npos) << bare.output();
    }
    // Loaded only after the first run, which needed the filter to be missing. With it the second
    // measurement can run as asked, and the exit status becomes 0.
    server.pactl({"load-module", "module-filter-apply"});
    tools::ChildProcess run({program, "--mic-test"}, true);
    ASSERT_EQ(run.wait(), 0) << run.output();
    const std::string& out = run.output();
    EXPECT_EQ(out.find("annulation d'écho indisponible"), std::string::npos) << out;
    EXPECT_NE(out.find("--- SANS traitement vocal : 2 canaux, 48000 Hz ---"), std::string::npos) << out;
    EXPECT_NE(out.find("--- AVEC traitement vocal : "), std::string::npos) << out;
    std::smatch m;
    // The search stops at the first match, which is the measurement without voice processing, and
    // takes the first channel of each line.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(ambiant     \(dBFS par canal\) : (\S+) \S+\nhaut-parleur \(dBFS par canal\) : (\S+))")))
        << out;
    // An idle output's monitor gives pure digital silence, so the ambient level is exactly the
    // floor and not merely low.
    EXPECT_EQ(m[1].str(), "-140");
    EXPECT_GT(std::stoi(m[2].str()), -60) << out;
}

}  // namespace
}  // namespace orvanta::captureToolsTests
