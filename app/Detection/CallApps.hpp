#pragma once

#include <string>
#include <vector>

namespace orvanta {

// The applications the call detector watches, by the executable name the
// sound server reports for their recording streams (matched as prefixes).
// A configuration record: the defaults below, to which the settings' extra
// watched names are added.
struct CallApps {
    std::vector<std::string> native;    // meeting clients and softphones: on the microphone means a call
    std::vector<std::string> browsers;  // a window title must confirm the call

    static CallApps defaults();
};

}  // namespace orvanta
