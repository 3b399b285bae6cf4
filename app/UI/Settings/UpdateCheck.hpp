#pragma once

#include <string>

namespace orvanta {

// A check for a newer version that the user asked for, and what it found.
// The program never replaces itself: a newer version is offered with the page
// it is downloaded from.
struct UpdateCheck {
    enum class Outcome { checking, upToDate, newer, failed };

    Outcome outcome = Outcome::checking;
    std::string version;  // newer: its version, when the site names one
    std::string link;     // newer: the download page
    std::string reason;   // failed: why and what to do, in plain words ("serveur introuvable. Vérifiez…")

    // How updates reach this computer, said beside the check button.
    static std::string howUpdatesArrive();

    // The sentence that reports the check.
    std::string text() const;

    bool operator==(const UpdateCheck&) const = default;
};

}  // namespace orvanta
