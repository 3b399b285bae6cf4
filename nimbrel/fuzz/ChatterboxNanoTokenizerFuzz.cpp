// Reads arbitrary bytes as the three files of the Chatterbox Nano tokenizer
// ("vocab.json", "merges.txt" and "added_tokens.json", split at NUL bytes),
// checks the ids against an embedding table and encodes a few texts. Loading
// and the check refuse only with ChatterboxError or, as documented, the JSON
// parser's own errors and FileError for merges that are not UTF-8; once the
// check passed every encoded id is a row of the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

// The next NUL-terminated part of `rest` (all of it for the last one).
std::string_view part(std::string_view& rest) {
    const auto end = rest.find('\0');
    const auto out = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return out;
}

void write(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    constexpr std::int64_t rows = 64;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto vocab = scratch / "vocab.json", merges = scratch / "merges.txt", added = scratch / "added_tokens.json";
    write(vocab, part(rest));
    write(merges, part(rest));
    write(added, part(rest));
    try {
        const nimbrel::ChatterboxNanoTokenizer tokenizer(vocab, merges, added);
        tokenizer.validate(rows);
        constexpr std::string_view texts[] = {"", "Hello, world! It's 42.", "  \t\n<|endoftext|>x",
                                              "\xC3\xA9t\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80", "\xFF\xFE bad"};
        for (const auto text : texts)
            for (const auto id : tokenizer.encode(nimbrel::ChatterboxNanoTokenizer::puncNorm(text)))
                if (id < 0 || id >= rows) std::abort();
    } catch (const nimbrel::ChatterboxError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // the reader's own error for a number past a double
    } catch (const orvanta::platform::files::FileError&) {
    }
    return 0;
}
