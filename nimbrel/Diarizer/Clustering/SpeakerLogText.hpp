#pragma once

#include <charconv>
#include <string>
#include <system_error>
#include <type_traits>

namespace nimbrel::speakerlog {

// A float or double in log lines: the shortest text that reads back to the same value,
// with at least one decimal ("3.0", "0.25", "1e-05", "inf", "nan").
template <class Real>
inline std::string number(Real value) {
    static_assert(std::is_floating_point_v<Real>);
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    if (written.find_first_of(".ein") == std::string::npos) written += ".0";
    return written;
}

}  // namespace nimbrel::speakerlog
