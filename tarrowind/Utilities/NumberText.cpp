/*
 * Formats floating-point numbers as short round-trip text through one template shared by both
 * overloads.
 */
#include "tarrowind/Utilities/NumberText.hpp"

#include <charconv>
#include <iterator>

namespace tarrowind {

namespace {

template <typename T>
std::string shortest(T value) {
    char text[64];
    auto [end, ec] = std::to_chars(std::begin(text), std::end(text), value);
    std::string out(std::begin(text), end);
    // The letters catch exponents, "nan" and "inf", which must not get a ".0"; "1" becomes "1.0".
    if (out.find_first_of(".eni") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

std::string shortestText(float value) {
    return shortest(value);
}

std::string shortestText(double value) {
    return shortest(value);
}

}  // namespace tarrowind
