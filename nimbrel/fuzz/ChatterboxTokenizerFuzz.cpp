// Reads arbitrary bytes as the Chatterbox multilingual "tokenizer.json", checks
// its ids against an embedding table, and encodes a few texts in a few
// languages. Loading and the check refuse only with ChatterboxError or, as
// documented, the JSON parser's own errors; once the check passed every
// encoded id is a row of the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    constexpr std::int64_t rows = 64;
    const auto file = scratch / "tokenizer.json";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const nimbrel::ChatterboxTokenizer tokenizer(file);
        tokenizer.validate(rows);
        constexpr std::string_view texts[] = {"", "Hello, world!", "[SPACE] [en]x", "\xC3\x89t\xC3\xA9 d\xC3\xA9j\xC3\xA0  ...",
                                              "\xE6\x9D\xB1\xE4\xBA\xAC\xEF\xBC\x81", "\xFF\xFE [UNK] \xEF\xAC\x81"};
        for (const auto language : {"en", "FR", ""})
            for (const auto text : texts)
                for (const auto id : tokenizer.encode(nimbrel::ChatterboxTokenizer::puncNorm(text), language))
                    if (id < 0 || id >= rows) std::abort();
    } catch (const nimbrel::ChatterboxError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // the reader's own error for a number past a double
    }
    return 0;
}
