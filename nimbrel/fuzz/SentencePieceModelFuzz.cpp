// Reads arbitrary bytes as a language pack's "tokenizer.model" through the
// pack loader (the other constants are fixed, valid files written once), then
// encodes a few texts with the tokenizer it built. The loader refuses only
// with its LoadError; every id the encoder gives names one of the pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The pack folder with every constant but the tokenizer in place.
std::filesystem::path packFolder(const orvanta::fuzzing::ScratchFolder& scratch) {
    const auto constants = scratch / "pack" / "constants_bin";
    std::filesystem::create_directories(constants);
    writeBytes(constants / "bos_emb.bin", std::string(32 * 4, '\0'));
    writeBytes(constants / "text_embed_table.bin", std::string(1024 * 4, '\0'));
    return scratch / "pack";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const std::filesystem::path pack = [] {
        nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::fault);
        return packFolder(scratch);
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    writeBytes(pack / "constants_bin" / "tokenizer.model", bytes);
    try {
        const auto bundle = nimbrel::PocketTtsConstantsLoader::load(pack);
        const auto& tokenizer = bundle.tokenizer;
        const auto count = tokenizer.pieces().size();
        if (count == 0) std::abort();
        // Plain text, text outside any vocabulary, and the model's own pieces
        // run together (the last bytes of the file stand in for user text).
        std::vector<std::string> texts{"Hello world, 42.", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD",
                                       std::string(bytes.substr(bytes.size() > 24 ? bytes.size() - 24 : 0))};
        std::string joined;
        for (std::size_t i = 0; i < count && i < 8; ++i) joined += tokenizer.pieces()[i].piece;
        texts.push_back(joined);
        for (const auto& text : texts)
            for (const int id : tokenizer.encode(text))
                if (id < 0 || static_cast<std::size_t>(id) >= count) std::abort();
    } catch (const nimbrel::PocketTtsConstantsLoader::LoadError&) {
    }
    return 0;
}
