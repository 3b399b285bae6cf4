#pragma once

#include <cstddef>
#include <optional>

namespace orvanta {

// What the Whisper engine knows of one utterance when it decides what to
// write. The first fields come with the prompted decode; the others only
// once the decision asked for them (WhisperDecision::needs), as each costs
// model passes.
struct WhisperEvidence {
    std::size_t samples = 0;          // the utterance's length, 16 kHz
    float speechToNoiseDb = 60.0F;    // WhisperEngine::speechToNoiseDb of it
    std::optional<float> foreignTag;  // the English-only model's foreign-speech tag (log-probability); none otherwise
    bool prompted = false;            // decoded with the glossary prompt
    bool writesPromptTerm = false;    // the prompted text writes a term that reached the prompt
    // After the decode of the same audio without the prompt:
    std::optional<bool> termsInBare;    // it spells every term the prompted text writes (WhisperEngine::promptTermsHeard)
    std::optional<bool> sameWordsBare;  // it reads the same words
    // After both texts were scored by the model without the prompt
    // (log-probability of each as the whole transcript; none for a text it
    // could not score):
    bool scored = false;
    std::optional<double> promptedScore, bareScore;
};

enum class WhisperReading {
    prompted,  // the text decoded with the glossary prompt
    bare,      // the text decoded without it
    foreign,   // no text: speech in a language the model does not transcribe
};

// What more the decision needs before it holds.
enum class WhisperNeed { nothing, bareDecode, scores };

// Keep-prompted, take-bare or foreign speech, from the evidence alone: no
// model, no clock. The engine asks again after giving what `needs` names.
struct WhisperDecision {
    WhisperReading reading = WhisperReading::prompted;
    WhisperNeed needs = WhisperNeed::nothing;
    bool operator==(const WhisperDecision&) const = default;

    static WhisperDecision decide(const WhisperEvidence& evidence);

    // An English-only model's own "[speaking in foreign language]" scored
    // above this (log-probability, as the whole transcript, no prompt) means
    // speech in another language: the utterance is not transcribed. Measured
    // on real recordings: English sentences score it under -11.8, lone
    // English words mostly under -9.9; French, Spanish and Italian telephone
    // prompts of a second and a half or more above -10.5 nineteen times in
    // twenty. Under 1.2 s of audio the model is unsure of any reading: above
    // -8.0 is foreign; from -9.5 to -8.0 (where most single French words
    // and a few English ones score) the reading decides: one that changes
    // without the glossary prompt is not a word the model heard.
    // Noise makes the model unsure of any reading, its tag included: noisy
    // English scores it up to -8.3, so every limit rises as the utterance's
    // speech-to-noise ratio falls under 20 dB, by up to 4 at 5 dB and below.
    static constexpr float foreignSpeechLimit = -10.5F;
    static constexpr float foreignSpeechShortLimit = -8.0F;
    static constexpr float foreignSpeechShortUnsureLimit = -9.5F;
    static constexpr std::size_t foreignSpeechShortSamples = 19'200;  // 1.2 s
    static constexpr float foreignSpeechNoiseAllowance = 4.0F;
    static constexpr float foreignSpeechCleanDb = 20.0F, foreignSpeechNoisyDb = 5.0F;
    static float foreignSpeechLimitFor(std::size_t samples, float speechToNoiseDb = 60.0F);
    // A prompted reading that writes a term the bare decode does not spell
    // is still what was said when the model without the prompt finds it at
    // most this much less likely than its own bare reading (log-probability
    // of the whole transcript). A said term the bare decode spelt as other
    // words costs a few; one the prompt put on speech or noise that does not
    // say it, ten and more.
    static constexpr double promptedReadingMargin = 6.0;
};

}  // namespace orvanta
