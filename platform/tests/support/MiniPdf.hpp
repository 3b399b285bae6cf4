#pragma once

#include <string>
#include <vector>

namespace orvanta::testing {

// A small valid PDF: one page per text, one text line per line of it, in
// Helvetica with the WinAnsi encoding (so "é" and the like are single bytes).
// Texts are Latin-1 only; "(", ")" and "\" are escaped. `encrypted` adds an
// encryption dictionary whose keys no password opens.
std::string miniPdf(const std::vector<std::string>& pageTexts, bool encrypted = false);

}  // namespace orvanta::testing
