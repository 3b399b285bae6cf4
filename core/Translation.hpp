#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/LLM/LLMRequest.hpp"
#include "core/Models.hpp"

namespace orvanta::platform {
class LanguageRecognizer;
}

namespace orvanta {

// Which language a text is written in, when the recogniser is sure enough.
namespace LanguageGuess {

// The language code (without script or region) of the recogniser's best
// hypothesis when its probability is at least `minimumConfidence`; nothing for
// a trimmed text under 12 characters. The first form uses the shared recogniser.
std::optional<std::string> code(std::string_view of, double minimumConfidence);
std::optional<std::string> code(std::string_view of, double minimumConfidence,
                                const platform::LanguageRecognizer& recognizer);

}  // namespace LanguageGuess

// Live translation of the other party's words into the user's target language.
namespace Translator {

struct Language {
    std::string_view code;
    std::string_view name;
};

// The target languages offered to the user, in display order.
inline constexpr std::array<Language, 7> supported = {{
    {"fr", "français"},
    {"en", "anglais"},
    {"es", "espagnol"},
    {"de", "allemand"},
    {"it", "italien"},
    {"pt", "portugais"},
    {"nl", "néerlandais"},
}};

// The French name of a supported code, or the code itself.
std::string name(std::string_view of);

// Whether a segment should be translated into `target` (empty target: never).
// Only final, non-empty segments of the other party in a confidently detected
// language other than the target are translated.
bool shouldTranslate(const TranscriptSegment& segment, std::string_view target);
bool shouldTranslate(const TranscriptSegment& segment, std::string_view target,
                     const platform::LanguageRecognizer& recognizer);

// The model request that translates `text` into `to`.
LLMRequest buildRequest(std::string_view text, std::string_view to, std::string_view model);

}  // namespace Translator
}  // namespace orvanta
