// Reads arbitrary bytes as a safetensors file through both engines that load
// one: the Chatterbox reader (then every tensor's values and table) and the
// PocketTTS voice loader (a built-in voice's layer caches). Each refuses only
// with its own error (the Chatterbox reader also passes on the JSON parser's
// syntax error or number overflow); values it returns lie inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

void readEveryTensor(const nimbrel::SafetensorsFile& file, std::size_t fileSize) {
    for (const auto& [name, entry] : file.entries()) {
        if (entry.begin < 0 || entry.end < entry.begin ||
            static_cast<std::uint64_t>(file.dataStart() + entry.end) > fileSize)
            std::abort();
        for (int kind = 0; kind < 3; ++kind) {
            try {
                if (kind == 0) (void)file.floatValues(name);
                if (kind == 1) (void)file.int32Values(name);
                if (kind == 2) {
                    const auto table = file.table(name);
                    if (static_cast<std::int64_t>(table.values.size()) != table.rows * table.cols) std::abort();
                }
            } catch (const nimbrel::ChatterboxError&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const std::filesystem::path pack = [] {
        nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::fault);
        std::filesystem::create_directories(scratch / "pack" / "constants_bin");
        return scratch / "pack";
    }();
    const auto file = pack / "constants_bin" / "voice.safetensors";
    orvanta::fuzzing::writeFile(file, data, size);

    try {
        const nimbrel::SafetensorsFile tensors(file);
        readEveryTensor(tensors, size);
    } catch (const nimbrel::ChatterboxError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;
    }

    try {
        const auto voice = nimbrel::PocketTtsConstantsLoader::loadVoice("voice", pack);
        (void)voice;
    } catch (const nimbrel::PocketTtsConstantsLoader::LoadError&) {
    }
    return 0;
}
