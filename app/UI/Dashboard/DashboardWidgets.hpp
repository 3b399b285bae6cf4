#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/UI/Surface.hpp"
#include "app/UI/Text.hpp"

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;
class QWidget;

// Small building blocks the dashboard's views are laid out with.
namespace orvanta::dashboard::widgets {

// A pictogram by the name the views give it, at a font size: the kit's drawn
// symbol when it has one, otherwise a glyph of the interface font.
QWidget* icon(const std::string& name, double size, ui::FontWeight weight, const ui::ThemeColor& color,
              double opacity = 1.0, QWidget* parent = nullptr);

// A plain text label (never read as markup).
QLabel* text(const std::string& content, double size, ui::FontWeight weight = ui::FontWeight::regular,
             const ui::ThemeColor& color = ui::Theme::ink, bool wraps = false, double opacity = 1.0,
             ui::FontDesign design = ui::FontDesign::standard, double tracking = 0);

// The small capitals caption of card headers: 11 pt semibold, tracking 0.6.
QLabel* surtitle(const std::string& content, const ui::ThemeColor& color);

// A widget that paints a rounded surface behind the children of `layout`,
// with `margins` around them.
QWidget* panel(QLayout* layout, const ui::SurfaceStyle& style, int marginH, int marginV, QWidget* parent = nullptr);

// A surface style without shadow.
ui::SurfaceStyle plainSurface(const ui::ThemeColor* fill, double radius, const ui::ThemeColor* outline = &ui::Theme::line,
                              double fillOpacity = 1.0, double outlineOpacity = 1.0);

// A flat button whose whole surface takes clicks, laid out by `layout`
// (its children ignore the mouse); paints `style` behind them.
QAbstractButton* pressable(QLayout* layout, const ui::SurfaceStyle& style, int marginH, int marginV,
                           std::function<void()> onPress, QWidget* parent = nullptr);

// A 1 pt rule in the line colour across its container.
QWidget* hairline(QWidget* parent = nullptr);

// A filled circle of `diameter` points; a null colour leaves it transparent.
QWidget* dot(double diameter, const ui::ThemeColor* color, double opacity = 1.0, QWidget* parent = nullptr);

// A capsule of text: `content` in `textColor` on `fill`.
QWidget* capsule(const std::string& content, double size, ui::FontWeight weight, const ui::ThemeColor& textColor,
                 const ui::ThemeColor& fill, double fillOpacity, int padH, int padV, QWidget* parent = nullptr);

// The kit's button look with a title and an action.
QAbstractButton* glassButton(const std::string& title, bool prominent, bool subtle, std::function<void()> onPress,
                             QWidget* parent = nullptr);

// The box a list shows when it has nothing: a symbol and a wrapping muted
// text on a `paper` rounded rectangle with a `line` outline.
QWidget* emptyStateBox(const std::string& symbol, const ui::ThemeColor& symbolColor, const std::string& content,
                       double textSize, int padding, QWidget* parent = nullptr);

// A card's header: a 20 pt serif title over a wrapping muted intro, with
// room on the right (the returned row) for a badge.
QHBoxLayout* cardHeader(const std::string& title, const std::string& intro, int spacing);

// A count badge of a card header: `content` in brand on `brandSoft`, with a brand outline.
QWidget* outlinedBadge(const std::string& content, QWidget* parent = nullptr);

// A frameless one-line field over a transparent background (a row or a
// field look draws behind it), named for tests.
QLineEdit* plainField(const std::string& content, const char* placeholder, double size, const char* name);

// An indeterminate progress bar of the given width, 6 pt high.
QProgressBar* busyBar(int width);

// Layout shorthands: no margins, the given spacing.
// The amber banner that tells of a problem, above a tab's content.
QWidget* issueBanner(const std::string& content);
// The same place, for a problem that went away.
QWidget* goodNewsBanner(const std::string& content);

QHBoxLayout* row(int spacing);
QVBoxLayout* column(int spacing);

}  // namespace orvanta::dashboard::widgets
