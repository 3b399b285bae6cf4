// Reads arbitrary bytes as the neural grapheme-to-phoneme model's
// "g2p_vocab.json" from the cache folder it is looked up in, then phonemizes
// a few words. The encoder and decoder are registered fakes (the decoder
// walks a fixed run of ids), so every id the file names, special tokens
// included, goes through the real look-ups. Loading refuses only with
// G2PModelError or, as documented, the JSON reader's own error (bad syntax,
// a number out of range).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace ml = orvanta::platform::ml;

constexpr std::int64_t kClasses = 16;

std::vector<ml::FakeModelBackend::Registration> registerModels() {
    std::vector<ml::FakeModelBackend::Registration> out;
    ml::FakeModel encoder;
    encoder.predict = [](const ml::MLFeatureProvider&, ml::MLState*) {
        ml::MLMultiArray hidden({1, 1, 4}, ml::MLMultiArrayDataType::float32);
        return ml::MLDictionaryFeatureProvider({{"encoder_hidden_states", ml::MLFeatureValue(hidden)}});
    };
    out.push_back(ml::FakeModelBackend::registerModel(std::string(nimbrel::ModelNames::G2P::encoderFile), std::move(encoder)));
    ml::FakeModel decoder;
    decoder.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto ids = input.featureValue("decoder_input_ids");
        const auto* array = ids ? ids->multiArrayIfAny() : nullptr;
        const std::int64_t count = array && !array->shape().empty() ? array->shape().back() : 1;
        ml::MLMultiArray logits({1, count, kClasses}, ml::MLMultiArrayDataType::float32);
        float* values = logits.data<float>();
        for (std::int64_t i = 0; i < count * kClasses; ++i) values[i] = 0.0f;
        // Ids 0 to 15 in turn, the default end id among them.
        values[(count - 1) * kClasses + (count * 3) % kClasses] = 1.0f;
        return ml::MLDictionaryFeatureProvider({{"logits", ml::MLFeatureValue(logits)}});
    };
    out.push_back(ml::FakeModelBackend::registerModel(std::string(nimbrel::ModelNames::G2P::decoderFile), std::move(decoder)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const std::filesystem::path folder = [] {
        nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::fault);
        // The model folder sits under the home's cache: the scratch folder is the home.
        ::setenv("HOME", scratch.path().c_str(), 1);
        const auto models = scratch / ".cache" / "nimbrel" / "Models" / "kokoro";
        for (const auto name : {nimbrel::ModelNames::G2P::encoderFile, nimbrel::ModelNames::G2P::decoderFile})
            std::filesystem::create_directories(models / std::string(name));
        return models;
    }();
    static const auto registrations = registerModels();
    (void)registrations;
    orvanta::fuzzing::writeFile(folder / std::string(nimbrel::ModelNames::G2P::vocabularyFile), data, size);

    nimbrel::G2PModel model;
    try {
        model.ensureModelsAvailable();
    } catch (const nimbrel::G2PModel::G2PModelError&) {
        return 0;
    } catch (const nlohmann::json::parse_error&) {
        return 0;
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;
        return 0;
    }
    for (const char* word : {"hello", "Zoë", "", "x\xF0\x9F\x98\x80y"}) {
        try {
            (void)model.phonemize(word);
        } catch (const nimbrel::G2PModel::G2PModelError&) {
        }
    }
    return 0;
}
