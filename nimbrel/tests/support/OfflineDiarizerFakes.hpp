/*
 * Fakes the four models of the offline diarizer, so that a test can render audio with known
 * speakers and compare the pipeline's answer with its own list of turns. The constructor describes
 * the models and registers them with the fake backend by name, and `models()` loads them by those
 * same names. A voice number written by `render` is read back at frame centres by segmentation and
 * FBANK, becomes a direction in the embedding and then a scaled row of rho. The call counter and
 * the hook belong to the object, and the segmentation closure reaches them through its address.
 */
#pragma once

// A tiny offline model set written in C++ in which the audio itself says
// who speaks: a stretch of samples of value v (1, 2 or 3) is voice v, 0 is
// silence. Windows have 10 segmentation frames (1 s each over 10 s):
// - segmentation: frame f takes the class of the sample at its centre
//   (voice v -> class v, that is local speaker v - 1);
// - FBANK: the same ten centre samples as features [1, 10] (rank 2, so the
//   extractor leaves them as they are);
// - embedding: the unit vector of index round(weighted mean value), so each
//   voice has a direction of its own;
// - PldaRho: the first 128 values of each embedding, scaled by rhoScale
//   (PLDA features are long vectors; VBx weighs them with psi).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace nimbrel::testsupport {

// Keep an instance alive for as long as models loaded through it may still predict, since
// segmentation uses its members. The registered names are fixed, so two instances alive at once
// would share them.
class OfflineFakeModels {
public:
    // Ten seconds at 16 kHz. Divided by `framesPerWindow` this gives 16000 samples per frame, and
    // `voiceAt` relies on that division being exact.
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::int64_t framesPerWindow = 10;
    static constexpr double rhoScale = 20.0;
    static constexpr double psi = 4.0;

    // Called before each real segmentation prediction (not the warm-ups of
    // one window of zeros); may throw to make the prediction fail.
    std::function<void()> beforeSegmentation;
    // Atomic so that predictions running on several threads can be counted. The hook has no such
    // protection, so set it before predictions start.
    std::atomic<int> segmentationPredictions{0};

    OfflineFakeModels() {
        namespace ml = orvanta::platform::ml;
        const auto array = [](const std::string& name, std::vector<std::int64_t> shape) {
            return ml::MLFeatureDescription{name, ml::MLFeatureType::multiArray, false,
                                            ml::MLMultiArrayConstraint{std::move(shape)}};
        };
        ml::FakeModel segmentation;
        // The -1 dimension is the batch, whose size `predict` takes from the input's shape. FBANK
        // and embedding have a fixed 1 there and handle one window per call.
        segmentation.description.inputDescriptionsByName["audio"] = array("audio", {-1, 1, windowSamples});
        segmentation.description.outputDescriptionsByName["segments"] = array("segments", {-1, framesPerWindow, 7});
        segmentation.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto audio = *input.featureValue("audio")->multiArrayValue();
            const std::int64_t n = audio.shape()[0];
            bool silent = true;
            // Looking at every 4000th sample is enough: the frame centres 8000, 24000, 40000 and
            // so on are all multiples of 4000, so a voice that segmentation could report is also
            // seen here.
            for (std::int64_t i = 0; i < audio.count() && silent; i += 4000) silent = audio.value(i) == 0;
            // A single real window of silence looks the same as a warm-up, so it is neither
            // counted nor announced to the hook. A silent batch of two or more windows is.
            if (!(n == 1 && silent)) {
                // Counted before the hook runs, so a prediction that the hook makes fail is
                // included.
                ++segmentationPredictions;
                if (beforeSegmentation) beforeSegmentation();
            }
            ml::MLMultiArray out({n, framesPerWindow, 7}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t w = 0; w < n; ++w)
                for (std::int64_t f = 0; f < framesPerWindow; ++f) {
                    // `voiceAt` gives 0 to 3, so class 0 stands for silence and classes 4 to 6
                    // never win. The winner scores 10 and the others 0; window 1, frame 2, class 3
                    // is element (10 + 2) * 7 + 3 = 87.
                    const int cls = voiceAt(audio, w, f);
                    for (int c = 0; c < 7; ++c)
                        out.setValue((w * framesPerWindow + f) * 7 + c, c == cls ? 10.0 : 0.0);
                }
            ml::MLDictionaryFeatureProvider result;
            result.set("segments", ml::MLFeatureValue(out));
            return result;
        };
        ml::FakeModel fbank;
        fbank.description.inputDescriptionsByName["audio"] = array("audio", {1, 1, windowSamples});
        fbank.description.outputDescriptionsByName["fbank_features"] = array("fbank_features", {1, framesPerWindow});
        fbank.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto audio = *input.featureValue("audio")->multiArrayValue();
            ml::MLMultiArray out({1, framesPerWindow}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t f = 0; f < framesPerWindow; ++f) out.setValue(f, voiceAt(audio, 0, f));
            ml::MLDictionaryFeatureProvider result;
            result.set("fbank_features", ml::MLFeatureValue(out));
            return result;
        };
        ml::FakeModel embedding;
        embedding.description.inputDescriptionsByName["fbank_features"] = array("fbank_features", {1, framesPerWindow});
        embedding.description.inputDescriptionsByName["weights"] = array("weights", {1, framesPerWindow});
        embedding.description.outputDescriptionsByName["embedding"] = array("embedding", {1, 256});
        embedding.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto features = *input.featureValue("fbank_features")->multiArrayValue();
            const auto weights = *input.featureValue("weights")->multiArrayValue();
            double sum = 0, total = 0;
            for (std::int64_t f = 0; f < framesPerWindow; ++f) {
                sum += weights.value(f) * features.value(f);
                total += weights.value(f);
            }
            // With weight 1 on two frames of voice 2 and 0 elsewhere, the mean is 4 / 2 = 2.
            // Weights that cover voices 1 and 3 equally also give 2, so a mask has to select one
            // voice for the result to be meaningful. All-zero weights give index 0 instead of a
            // division by zero.
            const double mean = total > 0 ? sum / total : 0;
            ml::MLMultiArray out({1, 256}, ml::MLMultiArrayDataType::float32);
            // Only this element is written; the unit vector relies on a new array starting at
            // zeros.
            out.setValue(static_cast<std::int64_t>(std::clamp(std::lround(mean), 0L, 255L)), 1.0);
            ml::MLDictionaryFeatureProvider result;
            result.set("embedding", ml::MLFeatureValue(out));
            return result;
        };
        ml::FakeModel plda;
        plda.description.inputDescriptionsByName["embeddings"] = array("embeddings", {-1, 256});
        plda.description.outputDescriptionsByName["rho"] = array("rho", {-1, 128});
        plda.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto embeddings = *input.featureValue("embeddings")->multiArrayValue();
            const std::int64_t n = embeddings.shape()[0];
            ml::MLMultiArray out({n, 128}, ml::MLMultiArrayDataType::float32);
            // Voices use indices 1 to 3, so dropping the upper 128 values loses nothing: voice 2
            // becomes a row with 20 in column 2.
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t d = 0; d < 128; ++d) out.setValue(i * 128 + d, rhoScale * embeddings.value(i * 256 + d));
            ml::MLDictionaryFeatureProvider result;
            result.set("rho", ml::MLFeatureValue(out));
            return result;
        };
        // These names must stay equal to the ones `models()` loads.
        registrations_.push_back(ml::FakeModelBackend::registerModel("OfflineFakeSegmentation.mlmodelc", std::move(segmentation)));
        registrations_.push_back(ml::FakeModelBackend::registerModel("OfflineFakeFBank.mlmodelc", std::move(fbank)));
        registrations_.push_back(ml::FakeModelBackend::registerModel("OfflineFakeEmbedding.mlmodelc", std::move(embedding)));
        registrations_.push_back(ml::FakeModelBackend::registerModel("OfflineFakePldaRho.mlmodelc", std::move(plda)));
    }
    // A copy's models would still call into the original object. Deleting the copy operations also
    // keeps the compiler from generating moves.
    OfflineFakeModels(const OfflineFakeModels&) = delete;
    OfflineFakeModels& operator=(const OfflineFakeModels&) = delete;

    OfflineDiarizerModels models(double compilationDuration = 0.25) const {
        namespace ml = orvanta::platform::ml;
        // The psi vector has 128 entries, one for each column of rho.
        return OfflineDiarizerModels{ml::MLModel::load("OfflineFakeSegmentation.mlmodelc"),
                                     ml::MLModel::load("OfflineFakeFBank.mlmodelc"),
                                     ml::MLModel::load("OfflineFakeEmbedding.mlmodelc"),
                                     ml::MLModel::load("OfflineFakePldaRho.mlmodelc"), std::vector<double>(128, psi),
                                     compilationDuration};
    }

    // Covers the samples from `startSeconds` up to but not including `endSeconds`. Segmentation
    // notices a turn only where it covers a frame centre, at 0.5 s, 1.5 s and so on: 1.0 to 3.0 s
    // fills frames 1 and 2, while 1.0 to 1.4 s leaves no trace.
    struct Turn {
        int voice = 1;
        double startSeconds = 0;
        double endSeconds = 0;
    };
    // Samples of value `voice` during each turn, 0 elsewhere, at 16 kHz.
    static std::vector<float> render(const std::vector<Turn>& turns, double totalSeconds) {
        std::vector<float> samples(static_cast<std::size_t>(std::llround(totalSeconds * 16000)), 0.0f);
        for (const auto& turn : turns) {
            // The start must not be negative: the cast would turn it into a huge index and the
            // turn would be left out.
            const auto first = static_cast<std::size_t>(std::llround(turn.startSeconds * 16000));
            const auto end = std::min(samples.size(), static_cast<std::size_t>(std::llround(turn.endSeconds * 16000)));
            // Later turns overwrite earlier ones where they overlap, so two voices cannot sound at
            // once.
            for (std::size_t i = first; i < end; ++i) samples[i] = static_cast<float>(turn.voice);
        }
        return samples;
    }

private:
    static int voiceAt(const orvanta::platform::ml::MLMultiArray& audio, std::int64_t window, std::int64_t frame) {
        // Window 1, frame 2 reads sample 160000 + 32000 + 8000 = 200000. The flat index works
        // because the audio has a single channel.
        const std::int64_t at = window * windowSamples + frame * (windowSamples / framesPerWindow) +
                                windowSamples / framesPerWindow / 2;
        const double value = audio.value(at);
        // Fractions are cut off, so 2.7 is voice 2, and values outside 1 to 3 count as silence.
        // Audio whose level is changed on the way here would therefore change speaker.
        return value >= 1 && value <= 3 ? static_cast<int>(value) : 0;
    }

    // Declared last, so it is destroyed before the hook and the counter that the registered
    // segmentation closure uses.
    std::vector<orvanta::platform::ml::FakeModelBackend::Registration> registrations_;
};

}  // namespace nimbrel::testsupport
