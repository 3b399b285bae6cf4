#pragma once

class QFont;

namespace orvanta::ui {

enum class FontWeight { regular, medium, semibold, bold, heavy };
// `rounded` has no desktop counterpart here and draws as `standard`.
enum class FontDesign { standard, serif, rounded, monospaced };

// The interface font at `size` points (one point is one device-independent
// pixel, as on the screens the sizes were chosen for), with an optional
// letter spacing in points.
QFont systemFont(double size, FontWeight weight = FontWeight::regular, FontDesign design = FontDesign::standard,
                 double tracking = 0);

// The CSS weight of a font weight: 700 for bold and heavy, 600 semibold,
// 500 medium, 400 otherwise.
int cssWeight(FontWeight weight);

}  // namespace orvanta::ui
