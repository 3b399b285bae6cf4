/*
 * Builds the message text for each case of the engine's error type. describe hands the stored
 * variant to a visitor, which picks the overload for the case held and joins the case's fields
 * into one sentence. The texts depend only on those fields and, for an unsupported language, on
 * the table of available codes.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace nimbrel {

namespace {
namespace supertonic3_error {

// std::visit needs an overload for every alternative, so a case added to the variant without one
// here fails to compile.
struct Describe {
    std::string operator()(const Supertonic3Error::ModelFileNotFound& c) const {
        return "Supertonic3 model file not found: " + c.name;
    }
    std::string operator()(const Supertonic3Error::CorruptedModel& c) const {
        return "Supertonic3 model appears corrupted: " + c.name + " (" + c.underlying + ")";
    }
    std::string operator()(const Supertonic3Error::DownloadFailed& c) const {
        return "Supertonic3 download failed: " + c.reason;
    }
    std::string operator()(const Supertonic3Error::UnsupportedLanguage& c) const {
        // Built from the constants table on each call, so the message follows any change to the
        // supported languages.
        std::string available;
        for (const auto language : Supertonic3Constants::availableLanguages) {
            // The text is empty only before the first code is added, which keeps a separator from
            // leading the list.
            if (!available.empty()) available += ", ";
            available += language;
        }
        return "Supertonic3 unsupported language '" + c.code + "'. Available: " + available;
    }
    // The path may be empty: the manager raises this case with no path when a request names no
    // voice.
    std::string operator()(const Supertonic3Error::VoiceStyleLoadFailed& c) const {
        return "Supertonic3 voice style load failed at " + c.path + ": " + c.underlying;
    }
    // Takes the shapes as integer lists and formats them here, unlike the tensor shape case below,
    // whose shapes arrive already as text.
    std::string operator()(const Supertonic3Error::VoiceStyleShapeMismatch& c) const {
        return "Supertonic3 voice style " + c.component + " shape mismatch: expected " +
               Supertonic3Error::arrayText(c.expected) + ", got " + Supertonic3Error::arrayText(c.got);
    }
    std::string operator()(const Supertonic3Error::UnicodeIndexerLoadFailed& c) const {
        return "Supertonic3 unicode_indexer.json load failed: " + c.reason;
    }
    std::string operator()(const Supertonic3Error::ConfigLoadFailed& c) const {
        return "Supertonic3 tts.json load failed: " + c.reason;
    }
    std::string operator()(const Supertonic3Error::TextTooLong& c) const {
        return "Supertonic3 input chunk has " + std::to_string(c.charCount) + " chars; max chunk length is " +
               std::to_string(c.maxLength) + ".";
    }
    std::string operator()(const Supertonic3Error::InferenceFailed& c) const {
        return "Supertonic3 " + c.stage + " inference failed: " + c.underlying;
    }
    std::string operator()(const Supertonic3Error::InvalidTensorShape& c) const {
        return "Supertonic3 " + c.stage + " tensor shape mismatch: expected " + c.expected + ", got " + c.got;
    }
    // The case has no fields, so its type alone selects this fixed text.
    std::string operator()(const Supertonic3Error::NotInitialized&) const {
        return "Supertonic3 manager has not been initialized. Call initialize() first.";
    }
    std::string operator()(const Supertonic3Error::EmptyText&) const {
        return "Supertonic3 received empty text after normalization.";
    }
};

}  // namespace supertonic3_error
}  // namespace

std::string Supertonic3Error::describe(const Case& c) { return std::visit(supertonic3_error::Describe{}, c); }

// An empty list gives "[]", and the separator goes before each element except the first, so {1,
// 50, 256} gives "[1, 50, 256]".
std::string Supertonic3Error::arrayText(std::span<const std::int64_t> values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

}  // namespace nimbrel
