// Feeds arbitrary bytes to the ICS reader as a downloaded feed would come:
// decoding, event blocks, zones, rules and their expansion over a wide window.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/PostCall/ICSCalendar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto from = sys_days{year{1960} / January / 1};
    const auto to = sys_days{year{2100} / January / 1};
    orvanta::ICSCalendar::meetings(orvanta::ICSCalendar::decodeFeed(bytes), from, to, from, {"moi@example.com"});
    orvanta::ICSCalendar::Engine::parseRule(bytes);
    orvanta::ICSCalendar::parseDT(bytes);
    return 0;
}
