#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// One candidate language for a text: a BCP 47 style code ("fr", "en",
// "zh-Hant") and how likely it is, from 0 to 1.
struct LanguageHypothesis {
    std::string language;
    double probability = 0.0;
    bool operator==(const LanguageHypothesis&) const = default;
};

// Guesses which language a text is written in.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;

    // The most likely languages for `text`, best first, at most `maximum` of
    // them; empty when the recogniser has no guess. Safe from any thread.
    virtual std::vector<LanguageHypothesis> hypotheses(std::string_view text, std::size_t maximum) const = 0;

    // The single most likely language, if any.
    std::optional<std::string> dominantLanguage(std::string_view text) const;

    // The process-wide recogniser of the machine.
    static const LanguageRecognizer& shared();
};

// The statistical recogniser shipped with the system (CLD2).
//
// Its per-language figures are shares of the text, not confidences, so they
// are turned into probabilities as follows: the shares of the recognised
// languages are normalised to sum to 1, and when the detector itself does not
// call the guess reliable (short or mixed text) every probability is halved,
// so that a doubtful guess stays below any sensible acceptance threshold.
// Text that is not valid UTF-8 gets no guess.
class Cld2LanguageRecognizer final : public LanguageRecognizer {
public:
    std::vector<LanguageHypothesis> hypotheses(std::string_view text, std::size_t maximum) const override;
};

// A recogniser for tests: answers chosen per text, and a record of what it was asked.
class FakeLanguageRecognizer final : public LanguageRecognizer {
public:
    std::vector<LanguageHypothesis> hypotheses(std::string_view text, std::size_t maximum) const override;

    // The answer for exactly this text (best first).
    void set(std::string text, std::vector<LanguageHypothesis> answer);
    // The answer for any text without its own.
    void setDefault(std::vector<LanguageHypothesis> answer);
    // Every text passed to hypotheses(), in call order.
    std::vector<std::string> askedTexts() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<LanguageHypothesis>, std::less<>> answers_;
    std::vector<LanguageHypothesis> fallback_;
    mutable std::vector<std::string> asked_;
};

}  // namespace orvanta::platform
