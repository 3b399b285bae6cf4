/*
 * Supplies the tuning values that depend on the environment or on the vocabulary size. Each
 * default getter reads its variable through envInt, envFloat or envBool and falls back to a
 * built-in number when the parser returns nothing, so a mistyped value acts like an unset one and
 * raises no error. Nothing is cached between calls except the C locale object used for parsing
 * floats.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace nimbrel {
namespace {

// The view points into the process environment, so use it before anything changes that variable. A
// variable set to an empty text gives an empty view, not nullopt.
std::optional<std::string_view> lookUp(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// strtof in the C locale, whatever the process locale is.
float parseFloatC(const char* text, char** end) {
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtof_l(text, end, cLocale);
}

}  // namespace

std::optional<std::int64_t> ContextBiasingConstants::envInt(const char* name) {
    const auto value = lookUp(name);
    if (!value || value->empty()) return std::nullopt;
    std::string_view digits = *value;
    bool negative = false;
    // from_chars accepts a leading minus but no plus, so the sign is taken off here and just a
    // minus is put back.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign attached so that the most negative value fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), parsed);
    if (error != std::errc{} || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return parsed;
}

std::optional<float> ContextBiasingConstants::envFloat(const char* name) {
    const auto value = lookUp(name);
    if (!value || value->empty()) return std::nullopt;
    // strtof would skip leading white space; trailing white space is caught below, because parsing
    // then stops before the end.
    if (std::isspace(static_cast<unsigned char>(value->front()))) return std::nullopt;
    const std::string text(*value);
    char* end = nullptr;
    errno = 0;
    const float parsed = parseFloatC(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
    // A NaN or an infinity would silently switch replacements off or on everywhere.
    if (!std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

std::optional<bool> ContextBiasingConstants::envBool(const char* name) {
    // The text is not trimmed, so "Yes" gives true but "yes " gives nullopt.
    const auto value = lookUp(name);
    if (!value) return std::nullopt;
    std::string lowered(*value);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return envInt("NIMB_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return envFloat("NIMB_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return envFloat("NIMB_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("NIMB_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return envBool("NIMB_SPOTTER_RESCUE").value_or(true);
}

// Bounds are inclusive: 10 terms give 0.5, 11 to 100 give 0.55 and 101 give 0.6. The second number
// is the same for all sizes.
ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t forVocabSize) {
    float minSimilarity = 0.6f;
    if (forVocabSize <= largeVocabThreshold) minSimilarity = 0.5f;
    else if (forVocabSize <= extraLargeVocabThreshold) minSimilarity = 0.55f;
    return {minSimilarity, 4.5f};
}

}  // namespace nimbrel
