// Reads arbitrary bytes as the content of a say-as element: the first byte
// picks the interpretation (or takes it from the input, up to a NUL), the
// second the date format. The interpreter never fails.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr std::array<std::string_view, 14> interpretations{
        "characters", "spell-out", "cardinal", "number", "ordinal", "year",    "digits",
        " DATE\t",    "date",      "time",     "telephone", "fraction", "unknown", ""};
    static constexpr std::array<std::optional<std::string_view>, 12> formats{
        std::nullopt, "mdy", "dmy", "ymd", "md", "dm", "y", "m", "d", "YMD", "dmy\xC3", ""};
    std::string_view content(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t pick = data[0] % (interpretations.size() + 1);
    std::string_view interpretAs;
    if (pick < interpretations.size()) {
        interpretAs = interpretations[pick];
    } else {
        const auto end = content.find('\0');
        interpretAs = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    }
    const auto format = formats[data[1] % formats.size()];
    (void)nimbrel::SayAsInterpreter::interpret(content, interpretAs, format);
    return 0;
}
