#include "app/Transcription/WhisperDecision.hpp"

#include <algorithm>

namespace orvanta {

float WhisperDecision::foreignSpeechLimitFor(std::size_t samples, float speechToNoiseDb) {
    const float base = samples < foreignSpeechShortSamples ? foreignSpeechShortLimit : foreignSpeechLimit;
    const float noisy = std::clamp((foreignSpeechCleanDb - speechToNoiseDb) / (foreignSpeechCleanDb - foreignSpeechNoisyDb), 0.0F, 1.0F);
    return base + noisy * foreignSpeechNoiseAllowance;
}

WhisperDecision WhisperDecision::decide(const WhisperEvidence& e) {
    // The tag first: over its limit nothing else matters, so nothing else is
    // paid for.
    bool shortUnsure = false;
    if (e.foreignTag) {
        const float limit = foreignSpeechLimitFor(e.samples, e.speechToNoiseDb);
        if (*e.foreignTag > limit) return {WhisperReading::foreign};
        // A short reading the model is unsure of is foreign speech unless it
        // holds without the prompt (the unsure band moves with the noise
        // allowance).
        shortUnsure = e.prompted && e.samples < foreignSpeechShortSamples &&
                      *e.foreignTag > foreignSpeechShortUnsureLimit + (limit - foreignSpeechShortLimit);
    }
    const bool termCheck = e.prompted && e.writesPromptTerm;
    if ((shortUnsure && !e.sameWordsBare) || (termCheck && !e.termsInBare)) return {WhisperReading::prompted, WhisperNeed::bareDecode};
    if (shortUnsure && !*e.sameWordsBare) return {WhisperReading::foreign};
    if (!termCheck || *e.termsInBare) return {WhisperReading::prompted};
    // A term the bare decode has no trace of: the prompt may have written
    // it, or the bare decode spelt a said term as other words. The model
    // without the prompt judges the two readings.
    if (!e.scored) return {WhisperReading::prompted, WhisperNeed::scores};
    if (!e.promptedScore || !e.bareScore || *e.promptedScore < *e.bareScore - promptedReadingMargin) return {WhisperReading::bare};
    return {WhisperReading::prompted};
}

}  // namespace orvanta
