// Reads arbitrary text as an action item's deadline. The first eight bytes
// pick the reference moment and the calendar's time zone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/PostCall/DueDateParser.hpp"
#include "platform/Foundation/Calendar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::platform::Calendar calendars[] = {
        orvanta::platform::Calendar::inTimeZone("Europe/Paris"),
        orvanta::platform::Calendar::inTimeZone("UTC"),
        orvanta::platform::Calendar::inTimeZone("Pacific/Kiritimati"),
    };
    if (size < 8) return 0;
    std::int64_t seed = 0;
    std::memcpy(&seed, data, sizeof seed);
    // Any moment a time point can hold, the edges included.
    const auto reference = std::chrono::system_clock::time_point(std::chrono::nanoseconds(seed));
    const auto& calendar = calendars[static_cast<std::uint64_t>(seed) % 3];
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    (void)orvanta::DueDateParser::normalize(text);
    (void)orvanta::DueDateParser::parse(text, reference, calendar);
    return 0;
}
