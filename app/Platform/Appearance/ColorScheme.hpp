#pragma once

#include <memory>
#include <string>

#include "platform/Concurrency/Signal.hpp"

namespace orvanta::platform::appearance {

// The desktop's colour-scheme preference, as the desktop portal states it.
enum class ColorScheme { noPreference, preferDark, preferLight };

// Where the preference comes from. Main thread.
class ColorSchemeSource {
public:
    virtual ~ColorSchemeSource() = default;
    virtual ColorScheme current() const = 0;
    // Emitted on the main thread when the preference changes.
    platform::Signal<ColorScheme> changed;
};

// The desktop portal's "org.freedesktop.appearance" "color-scheme" setting,
// read at start and followed through its change signal; without a portal the
// preference stays noPreference. `busAddress` empty means the session bus.
// Needs the Qt application object.
std::unique_ptr<ColorSchemeSource> makePortalColorScheme(const std::string& busAddress = {});

// A preference set by hand.
class FakeColorScheme final : public ColorSchemeSource {
public:
    ColorScheme current() const override { return scheme_; }
    void set(ColorScheme scheme) {
        if (scheme == scheme_) return;
        scheme_ = scheme;
        changed.emit(scheme);
    }

private:
    ColorScheme scheme_ = ColorScheme::noPreference;
};

}  // namespace orvanta::platform::appearance
