#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// English text to an IPA phoneme string: words resolved by letter-name
// overrides, the pronunciation lexicon, short initialisms spelled letter by
// letter, then the shared neural G2P model; a word nothing converts keeps its
// letters. Holds only read-only data: one instance may serve several threads.
struct StyleTTS2Phonemizer {
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    // The phonemes of one word, none when the model has no answer; may throw.
    using NeuralG2P = std::function<std::optional<std::vector<std::string>>(const std::string& word)>;

    // `neuralG2P` defaults to the process-wide model (G2PModel::shared()).
    StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes, NeuralG2P neuralG2P = {});

    // A word the neural model could not convert, passed on as its letters.
    struct UnresolvedWord {
        std::string word;
        std::string reason;  // "no result", or the model's error text
        bool modelFailed = false;  // the model threw, rather than having no answer
        bool operator==(const UnresolvedWord&) const = default;
    };
    struct Phonemization {
        std::string phonemes;
        // In input order; empty when every word was converted. Letters the
        // text cleaner does not know are later dropped, so callers that must
        // not lose words check this.
        std::vector<UnresolvedWord> unresolvedWords;
    };

    // Words joined by single spaces, punctuation marks as words of their own.
    // Blank text gives the empty string. Throws StyleTTS2Error
    // phonemizationFailed when the normalised text holds no word; failures
    // of the neural model are logged and never thrown.
    std::string phonemize(const std::string& text) const;
    // The same, with the words the neural model left unconverted.
    Phonemization phonemizeWithReport(const std::string& text) const;
    // The text cleaner's ids of phonemize(text), the pad id 0 first.
    std::vector<std::int32_t> encode(const std::string& text) const;

    // Expands the one-letter diphthong shorthand (A, O, I, Y, W).
    static std::string expandPhonemeShorthand(const std::string& phonemes);

    AppLogger logger{"StyleTTS2Phonemizer"};
    Lexicon wordToPhonemes;
    Lexicon caseSensitiveWordToPhonemes;
    NeuralG2P neuralG2P;

private:
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
};

}  // namespace nimbrel
