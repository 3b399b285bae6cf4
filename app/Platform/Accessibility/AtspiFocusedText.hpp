#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace orvanta::platform::accessibility {

// The focused text field of another application, read through the desktop's
// accessibility bus (AT-SPI over D-Bus). Applications that publish nothing
// there (terminals, most X11 programs) have no focused field to read.
class AtspiFocusedText {
public:
    // `sessionBusAddress`: the session bus that names the accessibility bus;
    // the process's own when empty.
    explicit AtspiFocusedText(std::string sessionBusAddress = {});
    ~AtspiFocusedText();
    AtspiFocusedText(const AtspiFocusedText&) = delete;
    AtspiFocusedText& operator=(const AtspiFocusedText&) = delete;

    // The end of the text before the caret of the focused field in the
    // application of process `pid` (at most `kTail` characters); none when
    // no such field is found or the bus does not answer. Blocks for at most
    // a few hundred milliseconds; must not be asked about the calling
    // process from the thread that serves its own accessibility.
    std::optional<std::string> textBeforeCaret(pid_t pid);

    static constexpr int kTail = 64;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvanta::platform::accessibility
