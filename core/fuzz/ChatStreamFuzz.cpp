// The local server's chat stream reader (newline-delimited JSON) on arbitrary
// bytes, fed in pieces whose sizes the first byte picks; the text handed out
// must not depend on how the stream was cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/LLM/OllamaBackend.hpp"

namespace {

struct Read {
    std::string text;
    orvanta::LLMUsage usage;
};

Read readInPieces(std::string_view stream, std::size_t piece) {
    Read out;
    orvanta::ChatStreamReader reader([&](std::string_view text) { out.text.append(text); });
    for (std::size_t i = 0; i < stream.size(); i += piece) reader.feed(stream.substr(i, piece));
    reader.finish();
    out.usage = reader.usage();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const Read pieces = readInPieces(stream, 1 + data[0] % 64);
    const Read whole = readInPieces(stream, stream.size() + 1);
    if (pieces.text != whole.text || !(pieces.usage == whole.usage)) std::abort();
    return 0;
}
