#pragma once

#include <string>

namespace orvanta {

// Push-to-talk dictation as the application's shortcuts and dashboard drive
// it; `DictationController` implements it, tests pass fakes. The hold and tap
// rules (how long a press must last, when another key cancels) belong to the
// implementation. Main thread.
class DictationPort {
public:
    virtual ~DictationPort() = default;
    // The dictation key went down, came up, or another key was typed while it was held.
    virtual void pressed() = 0;
    virtual void released() = 0;
    virtual void interrupted() = 0;
    virtual void startNote() = 0;
    virtual void finishNote() = 0;
    virtual void toggleBriefContext() = 0;
    virtual void toggleProfileBio() = 0;
    virtual void refreshHistory(const std::string& query) = 0;
};

}  // namespace orvanta
