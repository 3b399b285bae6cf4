#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CallStateMachine.hpp"

namespace orvanta::callStateMachineTests {
namespace {

// '+' a positive poll (the kind varies), '-' a negative one; the result string
// marks with 'T' the polls on which feed() reported a change.
std::string run(CallStateMachine& machine, std::string_view polls) {
    const CallEvidence positives[] = {NativeAppCall{"us.zoom.xos"}, BrowserMicOnlyCall{"com.apple.Safari"},
                                      BrowserCall{"com.google.Chrome", "Meet - x"}};
    std::string changes;
    std::size_t k = 0;
    for (char c : polls)
        changes += machine.feed(c == '+' ? positives[k++ % 3] : CallEvidence{NoCall{}}) ? 'T' : '.';
    return changes;
}

TEST(CallStateMachine, DetectorThresholdsDebounceEachWay) {
    struct Row {
        const char* polls;
        const char* changes;
        bool inCallAfter;
    };
    const Row rows[] = {
        {"+-++", "...T", true},
        {"++----", ".T....", true},
        {"++-----", ".T....T", false},
        {"++-+-+-+-+", ".T........", true},          // flapping never ends the call
        {"++----+-----", ".T.........T", false},     // a positive restarts the negative run
        {"++-----++", ".T....T.T", true},            // a new call after the end
        {"+-+-+-+-", "........", false},
    };
    for (const auto& row : rows) {
        CallStateMachine machine(2, 5);
        EXPECT_EQ(run(machine, row.polls), row.changes) << row.polls;
        EXPECT_EQ(machine.inCall(), row.inCallAfter) << row.polls;
    }
}

TEST(CallStateMachine, ThresholdsAreAdjustable) {
    CallStateMachine screen(1, 3);
    EXPECT_EQ(run(screen, "+--+---"), "T.....T");
    EXPECT_FALSE(screen.inCall());

    CallStateMachine machine(2, 5);
    machine.startAfter = 3;
    EXPECT_EQ(run(machine, "+++"), "..T");
}

}  // namespace
}  // namespace orvanta::callStateMachineTests
