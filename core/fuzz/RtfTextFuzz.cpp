// Reads arbitrary bytes as an RTF context document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ContextDocuments/RtfText.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orvanta::documents::rtfPlainText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
