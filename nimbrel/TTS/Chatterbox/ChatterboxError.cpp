/*
 * Turns each error case into the message callers read. A visitor with one overload per case does
 * the formatting, and describe dispatches to it through std::visit, so a case added to the variant
 * without an overload fails to compile.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"

#include <cstdio>

#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace nimbrel {

namespace {

// Speech tokens the model produces per second of audio.
constexpr double chatterboxTokensPerSecond = 25.0;

struct ChatterboxErrorDescribe {
    std::string operator()(const ChatterboxError::DownloadFailed& c) const {
        return "Chatterbox download failed: " + c.message;
    }
    std::string operator()(const ChatterboxError::ModelNotFound& c) const {
        return "Chatterbox model not found: " + c.message;
    }
    std::string operator()(const ChatterboxError::MalformedAsset& c) const {
        return "Chatterbox asset is malformed: " + c.message;
    }
    std::string operator()(const ChatterboxError::UnsupportedLanguage& c) const {
        std::string supported;
        // The set is ordered, so the codes are listed alphabetically. The separator goes before
        // each code except the first, which leaves no trailing comma.
        for (const auto& code : ChatterboxConstants::supportedLanguages) {
            if (!supported.empty()) supported += ", ";
            supported += code;
        }
        return "Chatterbox language '" + c.language +
               "' is not supported by this engine's text front end yet "
               "(needs language-specific text preprocessing). Supported: " +
               supported;
    }
    std::string operator()(const ChatterboxError::TextTooLong& c) const {
        return "Text tokenizes to " + std::to_string(c.tokens) + " BPE tokens but the usable budget is " +
               std::to_string(c.max) + " (the prefill window minus the voice's conditioning); split the text";
    }
    std::string operator()(const ChatterboxError::GenerationTooLong& c) const {
        char seconds[64];
        // A budget of 412 tokens gives 412 / 25 = 16.48 and prints as 16.5. The rate agrees with
        // the engine constants: 24000 / 480 is 50 mel frames per second, at two frames per token.
        // The buffer has ample room, as even the largest 64-bit count yields only 18 digits before
        // the point.
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(c.max) / chatterboxTokensPerSecond);
        return "Generated " + std::to_string(c.tokens) + " speech tokens but the usable budget is " +
               std::to_string(c.max) + " \u2248 " + seconds +
               " s of audio (the flow bucket minus the voice's prompt tokens); split the text or load "
               "ChatterboxNanoOutputCapacity.extended (Nano only)";
    }
    std::string operator()(const ChatterboxError::ProcessingFailed& c) const {
        return "Chatterbox synthesis failed: " + c.message;
    }
};

}  // namespace

std::string ChatterboxError::describe(const Case& c) { return std::visit(ChatterboxErrorDescribe{}, c); }

}  // namespace nimbrel
