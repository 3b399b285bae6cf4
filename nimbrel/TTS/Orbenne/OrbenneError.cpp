/*
 * Turns each error case into the message shown to callers, and formats floats for use inside such
 * messages. The describe function hands the variant to a visitor, which picks the overload for the
 * case it holds and joins fixed wording with that case's fields.
 */
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"

#include <charconv>
#include <cmath>

namespace nimbrel {

std::string OrbenneError::floatText(float value) {
    // Non-finite values return early because their text holds neither a dot nor an "e" and would
    // gain ".0" below.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // So 3 becomes "3.0", while "0.5" and exponent forms such as "1e-07" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

namespace {

// Needs an overload for every alternative of Case; std::visit does not compile if one is missing.
struct DescribeOrbenneError {
    std::string operator()(const OrbenneError::DownloadFailed& c) const {
        return "Orbenne model download failed: " + c.message;
    }
    std::string operator()(const OrbenneError::ModelFileNotFound& c) const {
        return "Orbenne model file not found: " + c.name;
    }
    std::string operator()(const OrbenneError::CorruptedModel& c) const {
        return "Orbenne model " + c.name + " failed to load: " + c.underlying;
    }
    std::string operator()(const OrbenneError::TokenizerFailed& c) const {
        return "Orbenne tokenizer failure: " + c.message;
    }
    std::string operator()(const OrbenneError::InvalidPromptAudio& c) const {
        return "Orbenne prompt audio invalid: " + c.message;
    }
    std::string operator()(const OrbenneError::InputTooLong& c) const {
        return "Orbenne input exceeds the fixed CoreML shape bucket: " + c.message;
    }
    // Both counts go into the text, so 40 frames for 50 tokens reads "features length 40 < token
    // count 50".
    std::string operator()(const OrbenneError::DegenerateDuration& c) const {
        return "Orbenne duration estimate is degenerate: features length " + std::to_string(c.featuresLength) +
               " < token count " + std::to_string(c.tokensCount) +
               " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too short "
               "or too many tokens)";
    }
    std::string operator()(const OrbenneError::InferenceFailed& c) const {
        return "Orbenne inference failed at " + c.stage + ": " + c.underlying;
    }
    std::string operator()(const OrbenneError::NotInitialized&) const {
        return "Orbenne is not initialized. Call initialize() first.";
    }
};

}  // namespace

std::string OrbenneError::describe(const Case& c) { return std::visit(DescribeOrbenneError{}, c); }

}  // namespace nimbrel
