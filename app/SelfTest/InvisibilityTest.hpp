#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvanta::tools {

// Whether a window kept out of screen sharing really stays out of a capture.
// On X11 every client may read the whole screen and no window can ask to be
// left out, so the test shows a magenta probe where the overlay stands,
// captures the screen and reports what a capture sees.
struct InvisibilityReport {
    enum class Verdict { invisible = 0, visible = 1, inconclusive = 2 };
    std::string message;
    Verdict verdict = Verdict::inconclusive;
};

// A capture sees the marker from this many magenta pixels on.
inline constexpr std::int64_t magentaThreshold = 400;

// Magenta pixels of an RGBA image (4 bytes a pixel, rows packed), counted on
// every second pixel and doubled.
std::int64_t countMagenta(std::span<const std::uint8_t> rgba, int width, int height);

// The verdict of counts A (screen), B (screen and every application) and the
// control C.
InvisibilityReport::Verdict invisibilityVerdict(std::int64_t a, std::int64_t b, std::int64_t control);
InvisibilityReport::Verdict combinedVerdict(InvisibilityReport::Verdict overlay, InvisibilityReport::Verdict window);

// Appends "<date UTC> — <message>\n\n" to the report file. A file that cannot
// be opened for appending is left as it is (false).
bool appendInvisibilityReport(const std::filesystem::path& file, const std::string& message);

// The overlay and main-window checks on the screen of that name (the primary
// one when there is none of that name), inside the running Qt application:
// both reports' texts and the combined verdict. Inconclusive when nothing can
// be captured (no application, no screen, a desktop that refuses captures).
InvisibilityReport runAll(const std::optional<std::string>& screenName);

// `--invisibility-test`: 0 invisible, 2 visible, 3 inconclusive.
int runInvisibilityTest(int argc, char** argv);

}  // namespace orvanta::tools
