#pragma once

#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <memory>

namespace nimbrel {

// The Cohere recogniser behind the batch face: a pipeline, one loaded model
// set and the decoding settings every call uses. The pipeline keeps its own
// calls for whoever needs the per-call arguments.
class CohereAsrManager final : public BatchAsrManager {
public:
    struct Settings {
        CohereAsrConfig::Language language = CohereAsrConfig::Language::english;
        // The decoder's 108 positions bound the output whatever this says.
        int maxNewTokens = CohereAsrConfig::maxSeqLen;
        float repetitionPenalty = 1.0f;  // 1: none
        int noRepeatNgram = 0;           // 0: none

        // CohereAsrError invalidInput for a negative token count or n-gram
        // size, and a penalty that is not a finite positive number.
        void validate() const;
        bool operator==(const Settings&) const = default;
    };

    // The settings are checked first; the pipeline's own checks follow.
    CohereAsrManager(std::shared_ptr<const CohereMelSpectrogram> mel, CoherePipeline::LoadedModels models, Settings settings);
    // English, with the default settings.
    CohereAsrManager(std::shared_ptr<const CohereMelSpectrogram> mel, CoherePipeline::LoadedModels models);
    CohereAsrManager(const CohereAsrManager&) = delete;
    CohereAsrManager& operator=(const CohereAsrManager&) = delete;

    const Settings& settings() const noexcept { return settings_; }

protected:
    // The text; the decoder gives neither token times nor scores. A window
    // cut short by the step limit is logged: the face has no field for it.
    BatchAsrResult recognise(std::span<const float> samples) override;

private:
    AppLogger logger_{"CohereAsr"};
    const Settings settings_;
    const CoherePipeline pipeline_;
    const CoherePipeline::LoadedModels models_;
};

}  // namespace nimbrel
