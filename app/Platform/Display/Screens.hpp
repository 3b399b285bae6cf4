#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::display {

// A rectangle in desktop coordinates: points, origin at the top left of the
// desktop, y growing downwards.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
};

// One connected screen.
struct Screen {
    // The screen's display number: stable for one output across sessions;
    // none when the output has no name to derive it from.
    std::optional<std::uint32_t> number;
    std::string name;   // the output's name, for the user
    Rect frame;         // the whole screen
    Rect visibleFrame;  // without panels and docks
    bool operator==(const Screen&) const = default;
};

// The connected screens, asked afresh at each call.
class ScreenList {
public:
    virtual ~ScreenList() = default;
    // In the desktop's order; the first is the primary screen.
    virtual std::vector<Screen> screens() const = 0;
    // The screen that has the keyboard focus's window, else the primary one.
    virtual std::optional<Screen> mainScreen() const = 0;
};

// The screens Qt knows (X11 RandR outputs or Wayland outputs). The display
// number is a 32-bit FNV-1a hash of the output name (never 0).
std::unique_ptr<ScreenList> makeQtScreenList();
std::uint32_t displayNumber(const std::string& outputName);

class FakeScreenList final : public ScreenList {
public:
    std::vector<Screen> list;
    std::optional<std::size_t> main;  // index into `list`; none: the first
    std::vector<Screen> screens() const override { return list; }
    std::optional<Screen> mainScreen() const override {
        if (main && *main < list.size()) return list[*main];
        if (list.empty()) return std::nullopt;
        return list.front();
    }
};

}  // namespace orvanta::platform::display
