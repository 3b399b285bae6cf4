// Reads arbitrary bytes as a streaming model's "metadata.json" through both
// readers that share its keys: the English one and the multilingual one (with
// its prompt table and language tags), then looks a few language codes up in
// the prompt table. Each reader refuses only with ASRError or, as documented,
// the JSON parser's own errors; a geometry it accepts is within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

// What every accepted geometry must satisfy for the tensors built from it.
template <typename Config>
void checkGeometry(const Config& config) {
    if (config.chunkMelFrames < 1 || config.melFeatures < 1 || config.totalMelFrames < 1 || config.sampleRate < 1 ||
        config.vocabSize < 1 || config.blankIdx < 0 || config.encoderDim < 1 || config.decoderHidden < 1 ||
        config.decoderLayers < 1)
        std::abort();
    for (const auto* shape : {&config.cacheChannelShape, &config.cacheTimeShape})
        for (const auto dim : *shape)
            if (dim < 1) std::abort();
    (void)config.chunkSamples();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto file = scratch / "metadata.json";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        checkGeometry(nimbrel::NemotronStreamingConfig::load(file));
    } catch (const nimbrel::ASRError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // the reader's own error for a number past a double
    }
    try {
        const auto config = nimbrel::NemotronMultilingualStreamingConfig::load(file);
        checkGeometry(config);
        constexpr std::string_view codes[] = {"", "fr", "pt_br", "EN-gb", "zh-Hans", "-", "_x_", "\xC4\xB0stanbul", "\xFF"};
        for (const auto code : codes) (void)config.promptId(code);
        (void)config.promptId(std::nullopt);
        for (const auto& [language, id] : config.promptDictionary) (void)config.promptId(language);
    } catch (const nimbrel::ASRError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // the reader's own error for a number past a double
    }
    return 0;
}
