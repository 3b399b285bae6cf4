#pragma once

// Real recordings from Debian's packages and the program's own live chain of
// one call side (utterance segmenter, Silero gate, Whisper engine with its
// prompt, glossary, hallucination and echo filters), shared by the chain's
// accuracy test and its benchmark.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Models.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace orvanta {
class SpeechEngine;
class SpeechGate;
}  // namespace orvanta

namespace orvanta::testing {

struct SpokenClip {
    std::string name;       // file name
    std::string reference;  // what is said; empty when unknown
    std::vector<float> samples;  // 16 kHz mono
    double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
};

// Read English with transcripts: pocketsphinx-testdata's read speech and
// spoken cards, alsa-utils' channel names, KLettres' English words (each
// shorter than a second). Missing packages give fewer clips.
std::vector<SpokenClip> englishRecordings();
// French telephone prompts (asterisk-prompt-fr-armelle), read through sox;
// every `step`-th file in name order.
std::vector<SpokenClip> frenchRecordings(std::size_t step = 1);
// English read speech without a transcript (pocketsphinx-testdata's raw
// recordings): for what is cut out of it.
std::vector<SpokenClip> untranscribedEnglish();
// Single French words spoken for telephone prompts (numbers, days, months,
// hours: asterisk-prompt-fr-armelle's digits), every `step`-th file.
std::vector<SpokenClip> frenchWords(std::size_t step = 1);
// Pieces of the recordings between their pauses (10 ms frames 35 dB under
// the recording's loud frames, 80 ms or longer), each with 100 ms of its
// surroundings, from `minSeconds` to `maxSeconds` long: single words and
// short phrases as a conversation's answers are. No transcript.
std::vector<SpokenClip> shortPieces(const std::vector<SpokenClip>& clips, double minSeconds, double maxSeconds);
// The recording, half a second of quiet on either side, with noise added
// throughout at `snrDb` (speech power against noise power over the recording): white noise (seeded by `seed`) when `noise` is
// empty, else `noise` repeated over the recording.
SpokenClip withNoise(const SpokenClip& clip, double snrDb, const std::vector<float>& noise = {}, unsigned seed = 1);
// A real noise recording a desktop ships (alsa-utils' noise test), 16 kHz;
// empty when missing.
std::vector<float> shippedNoise();
// Business sentences that say the built-in glossary's terms, as written.
const std::vector<std::string>& glossarySentences();
// `text` read by espeak-ng's `voice` (synthetic speech: for words no
// recording says, such as the glossary's terms).
SpokenClip synthesized(const std::string& voice, const std::string& text);
// Several recordings back to back, their transcripts joined: one long stream
// of speech with only the short pauses the recordings begin and end with.
SpokenClip joined(const std::vector<SpokenClip>& clips, const std::string& name);

// Lower case words; digits written as words ("10" -> "ten"), "mr" as
// "mister": the transcripts are written that way, the model writes figures.
std::vector<std::string> normalisedWords(std::string_view text);
std::size_t wordErrors(std::string_view reference, std::string_view hypothesis);
// How many times `hypothesis` writes one of `terms` (whole words, case aside)
// beyond the times `reference` says it.
std::size_t unsaidTerms(std::string_view reference, std::string_view hypothesis, const std::vector<std::string>& terms);

// How many times `hypothesis` writes one of `terms` as it is spelt (whole
// words, case kept), up to the times `reference` says it.
std::size_t termsWritten(std::string_view reference, std::string_view hypothesis, const std::vector<std::string>& terms);

// What one side of a call made of one recording.
struct HeardClip {
    std::string text;             // the finals' texts, in order, notices excepted
    std::size_t finals = 0;       // finals with text (notices included)
    std::size_t partials = 0;     // partials shown
    std::size_t untranscribed = 0;  // finals that are the not-transcribed notice
    double processorSeconds = 0;  // the process's processor time while it ran
    double wallSeconds = 0;
    double latestFinal = 0;  // the most seconds a final with text came after the end of its speech
};

// Plays a recording into a fresh transcriber of the "other" side (partials
// on) between two stretches of quiet noise, as live capture hands it over:
// 20 ms blocks, in real time when `realTime`, else as fast as they are taken
// (partials are then mostly skipped). Returns once every final is out.
HeardClip hearClip(const std::shared_ptr<SpeechEngine>& engine, const std::shared_ptr<SpeechGate>& gate,
                   const SpokenClip& clip, bool realTime);

// The engine's decoding prompt as the original end-to-end graph takes it:
// [previous text, prompt…, start of transcript, no timestamps].
std::vector<int> graphPrompt(const tarrowind::SpecialTokens& special, const std::vector<int>& promptTokens);

}  // namespace orvanta::testing
