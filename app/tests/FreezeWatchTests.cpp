#include "app/Controller/FreezeWatch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta::freezeWatchTests {

namespace {

using Clock = FreezeWatch::Clock;

// A probe posted every half second from `from` to `to` (seconds after the
// origin), each running at the later of its own time and `resume`.
struct Stretch {
    double from;
    double to;
    double resume;
};

std::vector<double> reports(const std::vector<Stretch>& stretches) {
    const Clock::time_point origin{};
    const auto at = [origin](double seconds) {
        return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    FreezeWatch watch(0.4);
    std::vector<double> out;
    for (const auto& stretch : stretches)
        for (double posted = stretch.from; posted <= stretch.to + 1e-9; posted += 0.5) {
            const double ran = std::max(posted + 0.01, stretch.resume);
            if (const auto frozen = watch.probeRan(at(posted), at(ran))) out.push_back(*frozen);
        }
    return out;
}

}  // namespace

TEST(FreezeWatch, OneReportPerFreezeWithItsWholeLength) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"no freeze", {{2, 10, 0}}, {}},
        {"a short stall stays under the threshold", {{2, 4, 2.3}}, {}},
        // The keyring dialog answered after two minutes: 257 probes, one line.
        {"a long freeze", {{2, 130, 130.2}}, {128.2}},
        {"two freezes apart", {{2, 5, 5.1}, {5.5, 8, 0}, {8.5, 12, 12.3}}, {3.1, 3.8}},
        {"a freeze right after another", {{2, 4, 4.6}, {5, 7, 7.5}}, {2.6, 2.5}},
    };
    for (const auto& c : cases) {
        const auto got = reports(c.stretches);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.name;
    }
}

}  // namespace orvanta::freezeWatchTests
