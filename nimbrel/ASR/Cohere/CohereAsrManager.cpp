/*
 * Checks the decoding settings once at construction, then passes them unchanged to the pipeline
 * with every batch call. Only the text of the pipeline's result goes back to the caller; reaching
 * the step limit is reported through the log.
 */
#include "nimbrel/ASR/Cohere/CohereAsrManager.hpp"

#include <cmath>
#include <string>

namespace nimbrel {

// The first failing check throws, so one error names one setting. Zero is accepted for both
// counts. The isfinite test is needed because NaN <= 0 is false and would otherwise pass.
void CohereAsrManager::Settings::validate() const {
    const auto refuse = [](std::string message) { throw CohereAsrError(CohereAsrError::InvalidInput{std::move(message)}); };
    if (maxNewTokens < 0) refuse("maxNewTokens must not be negative, got " + std::to_string(maxNewTokens));
    if (!std::isfinite(repetitionPenalty) || repetitionPenalty <= 0)
        refuse("repetitionPenalty must be a finite number above 0, got " + std::to_string(repetitionPenalty));
    if (noRepeatNgram < 0) refuse("noRepeatNgram must not be negative, got " + std::to_string(noRepeatNgram));
}

// The comma expression validates before settings_ is copied. As settings_ is declared ahead of
// pipeline_ and models_, bad settings throw before either is built.
CohereAsrManager::CohereAsrManager(std::shared_ptr<const CohereMelSpectrogram> mel, CoherePipeline::LoadedModels models, Settings settings)
    : settings_((settings.validate(), settings)), pipeline_(std::move(mel)), models_(std::move(models)) {}

CohereAsrManager::CohereAsrManager(std::shared_ptr<const CohereMelSpectrogram> mel, CoherePipeline::LoadedModels models)
    : CohereAsrManager(std::move(mel), std::move(models), Settings{}) {}

BatchAsrResult CohereAsrManager::recognise(std::span<const float> samples) {
    // The pipeline holds no per-call state, so calls may overlap.
    auto transcription = pipeline_.transcribe(samples, models_, settings_.language, settings_.maxNewTokens, settings_.repetitionPenalty,
                                              settings_.noRepeatNgram);
    // Not an error: the text decoded so far is still returned.
    if (transcription.reachedStepLimit)
        logger_.warning("decoding stopped at the step limit before the end token: the text may be missing its end");
    BatchAsrResult result;
    result.text = std::move(transcription.text);
    return result;
}

}  // namespace nimbrel
