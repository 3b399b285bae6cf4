#include "core/SecurityKit/ConstantTime.hpp"

namespace orvanta {

bool ConstantTime::equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    // volatile keeps the compiler from turning the loop into an early exit.
    volatile unsigned char accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        accumulator = accumulator | static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^
                                                               static_cast<unsigned char>(b[i]));
    return accumulator == 0;
}

}  // namespace orvanta
