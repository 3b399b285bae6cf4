#pragma once

#include <string>

namespace tarrowind {

// The shortest decimal text that reads back to the same value, always with a
// decimal part or exponent (1 is "1.0"), as the package's log lines print numbers.
std::string shortestText(float value);
std::string shortestText(double value);

}  // namespace tarrowind
