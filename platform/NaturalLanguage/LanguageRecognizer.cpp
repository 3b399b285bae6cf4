#include "platform/NaturalLanguage/LanguageRecognizer.hpp"

#include <cstdio>  // the detector's header uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <climits>

namespace orvanta::platform {

std::optional<std::string> LanguageRecognizer::dominantLanguage(std::string_view text) const {
    auto best = hypotheses(text, 1);
    if (best.empty()) return std::nullopt;
    return std::move(best.front().language);
}

const LanguageRecognizer& LanguageRecognizer::shared() {
    static const Cld2LanguageRecognizer recognizer;
    return recognizer;
}

std::vector<LanguageHypothesis> Cld2LanguageRecognizer::hypotheses(std::string_view text,
                                                                   std::size_t maximum) const {
    std::vector<LanguageHypothesis> result;
    if (maximum == 0 || text.empty()) return result;

    // The detector takes an int length, so longer text is cut at INT_MAX bytes rather than
    // converted to a negative length.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language languages[3];
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    // Best effort: short text still gets a (flagged unreliable) guess, as a
    // user of a recogniser would expect, instead of nothing at all.
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), length, /*is_plain_text=*/true, &hints,
                                            CLD2::kCLDFlagBestEffort, languages, percents, scores,
                                            nullptr, &textBytes, &reliable, &validPrefix);
    // A valid prefix shorter than the input means a malformed byte was met, and the figures
    // gathered so far are dropped.
    if (validPrefix < length) return result;

    int total = 0;
    for (int i = 0; i < 3; ++i) {
        if (languages[i] != CLD2::UNKNOWN_LANGUAGE && languages[i] != CLD2::TG_UNKNOWN_LANGUAGE && percents[i] > 0)
            total += percents[i];
    }
    // Leaving here also keeps the division below away from zero.
    if (total == 0) return result;

    // Shares of 60 and 20 give a total of 80, hence 0.75 and 0.25, or 0.375 and 0.125 when
    // unreliable. The total covers languages cut off by `maximum` too, so a single requested
    // result still gets 0.75, not 1.
    const double damping = reliable ? 1.0 : 0.5;
    for (int i = 0; i < 3 && result.size() < maximum; ++i) {
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || languages[i] == CLD2::TG_UNKNOWN_LANGUAGE || percents[i] <= 0)
            continue;
        const char* code = CLD2::LanguageCode(languages[i]);
        if (code == nullptr || *code == '\0') continue;
        result.push_back({code, damping * percents[i] / total});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a.probability > b.probability; });
    return result;
}

std::vector<LanguageHypothesis> FakeLanguageRecognizer::hypotheses(std::string_view text,
                                                                   std::size_t maximum) const {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(text);
    auto it = answers_.find(text);
    auto answer = it != answers_.end() ? it->second : fallback_;
    // `answer` is a copy, so shortening it leaves the stored answer whole for a later call with a
    // larger maximum.
    if (answer.size() > maximum) answer.resize(maximum);
    return answer;
}

void FakeLanguageRecognizer::set(std::string text, std::vector<LanguageHypothesis> answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(std::move(text), std::move(answer));
}

void FakeLanguageRecognizer::setDefault(std::vector<LanguageHypothesis> answer) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(answer);
}

std::vector<std::string> FakeLanguageRecognizer::askedTexts() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace orvanta::platform
