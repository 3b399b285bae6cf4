// Reads arbitrary bytes as the "vocab.json" of a CTC recogniser's model
// folder, through the loaders that read it: the keyword spotter's CTC models
// (its two networks stand in as registered fakes, so only the vocabulary is
// read from disk) and SenseVoice. Then decodes every id each kept, the way
// transcripts are built. The CTC loader refuses only with AsrModelsError or,
// as documented, the JSON reader's own error (bad syntax, a number out of
// range); SenseVoice only with ASRError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace ml = orvanta::platform::ml;

// The folder of a CTC model: both networks present (registered fakes).
std::filesystem::path modelFolder(const orvanta::fuzzing::ScratchFolder& scratch) {
    static const std::vector<ml::FakeModelBackend::Registration> models = [] {
        std::vector<ml::FakeModelBackend::Registration> out;
        for (const auto name : {nimbrel::ModelNames::CTC::melSpectrogramPath, nimbrel::ModelNames::CTC::audioEncoderPath}) {
            ml::FakeModel model;
            model.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
            out.push_back(ml::FakeModelBackend::registerModel(std::string(name), std::move(model)));
        }
        return out;
    }();
    const auto folder = scratch / "parakeet-ctc-110m-coreml";
    for (const auto name : {nimbrel::ModelNames::CTC::melSpectrogramPath, nimbrel::ModelNames::CTC::audioEncoderPath})
        std::filesystem::create_directories(folder / std::string(name));
    return folder;
}

std::vector<int> idsOf(const nimbrel::CtcVocabulary& vocabulary) {
    std::vector<int> ids{-1, 0, 1, 1 << 30};
    for (const auto& [id, piece] : vocabulary) ids.push_back(id);
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const std::filesystem::path folder = [] {
        nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::fault);
        return modelFolder(scratch);
    }();
    orvanta::fuzzing::writeFile(folder / std::string(nimbrel::ModelNames::CTC::vocabularyPath), data, size);

    try {
        const auto models = nimbrel::CtcModels::loadDirect(folder, nimbrel::CtcModelVariant::ctc110m);
        nimbrel::CtcVocabulary vocabulary;
        for (const auto& [id, piece] : models.vocabulary)
            if (id >= INT32_MIN && id <= INT32_MAX) vocabulary.emplace(static_cast<int>(id), piece);
        (void)nimbrel::decodeCtcTokenIds(idsOf(vocabulary), vocabulary);
    } catch (const nimbrel::AsrModelsError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;
    }

    try {
        const auto vocabulary = nimbrel::SenseVoiceModels::loadVocabulary(folder);
        (void)nimbrel::SenseVoiceManager::parseTags(nimbrel::SenseVoiceManager::decodeTokenIds(idsOf(vocabulary), vocabulary));
    } catch (const nimbrel::ASRError&) {
    }
    return 0;
}
