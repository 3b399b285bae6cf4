// Reads arbitrary bytes as the Kokoro "vocab.json" through its loader, then
// encodes a phoneme string of every symbol it kept (and a few it did not)
// and lists the punctuation. The loader refuses only with KokoroAneError or,
// as documented, the JSON reader's own error (bad syntax, a number out of
// range); every id the encoder gives is a boundary token or one the file
// named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto file = scratch / "vocab.json";
    orvanta::fuzzing::writeFile(file, data, size);

    nimbrel::KokoroAneVocab vocab;
    try {
        vocab = nimbrel::KokoroAneVocab::load(file);
    } catch (const nimbrel::KokoroAneError&) {
        return 0;
    } catch (const nlohmann::json::parse_error&) {
        return 0;
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;
        return 0;
    }

    std::unordered_set<std::int32_t> known{nimbrel::KokoroAneConstants::bosTokenId,
                                           nimbrel::KokoroAneConstants::eosTokenId};
    std::string phonemes = "ˈhɛloʊ wɜːld, e\xCC\x81";
    for (const auto& [symbol, id] : vocab.map) {
        known.insert(id);
        if (nimbrel::KokoroAneVocab::phonemeLength(phonemes + symbol) <= nimbrel::KokoroAneConstants::maxPhonemeLength)
            phonemes += symbol;
    }
    for (const std::int32_t id : vocab.encode(phonemes))
        if (!known.contains(id)) std::abort();
    try {
        (void)vocab.encode(std::string(600, 'a'));
        std::abort();
    } catch (const nimbrel::KokoroAneError&) {
    }
    for (const auto& symbol : vocab.punctuation())
        if (!vocab.map.contains(symbol)) std::abort();
    return 0;
}
