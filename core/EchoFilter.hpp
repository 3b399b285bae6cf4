#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Catches the other party's voice coming back through the user's microphone:
// the system-audio side notes what it heard, the microphone side asks before
// passing a transcript on. Shared by both sides of a session; every call locks.
class EchoFilter {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // `window`: seconds an other-side text counts for; `threshold`: the word
    // overlap (Jaccard) at or above which a microphone text is an echo.
    EchoFilter(double window, double threshold);
    EchoFilter(const EchoFilter&) = delete;
    EchoFilter& operator=(const EchoFilter&) = delete;

    // Records what the other side said at `at`, and forgets what it said more
    // than three windows before that.
    void noteOther(std::string text, TimePoint at);

    // True when the microphone text `me`, said at `at`, repeats what the other
    // side said within the window before it.
    bool isEcho(std::string_view me, TimePoint at) const;

private:
    struct Entry {
        std::string text;
        TimePoint at;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> recentOther_;  // oldest first
    const double window_;
    const double threshold_;
};

}  // namespace orvanta
