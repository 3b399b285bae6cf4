#pragma once

#include <string_view>

namespace orvanta {

struct Brand {
    // What the assistant calls itself in texts.
    static constexpr std::string_view name = "Orva";
};

}  // namespace orvanta
