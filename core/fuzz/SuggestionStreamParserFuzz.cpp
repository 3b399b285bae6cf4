// The suggestion stream parser on arbitrary replies cut into arbitrary
// fragments: its state must be the same as for the whole reply at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/SuggestionStreamParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    orvanta::SuggestionStreamParser fragments;
    for (std::size_t i = 0; i < reply.size(); i += piece) (void)fragments.append(reply.substr(i, piece));
    orvanta::SuggestionStreamParser whole;
    if (!(whole.append(reply) == fragments.state())) std::abort();
    return 0;
}
