#pragma once

#include <string_view>

namespace orvanta {

struct ConstantTime {
    // Equality of two secrets whose running time does not depend on where they
    // differ (their lengths are not hidden).
    static bool equal(std::string_view a, std::string_view b) noexcept;
};

}  // namespace orvanta
