/*
 * Turns a StyleTTS2 error case into its message text. describe visits the variant with Describe,
 * whose overloads build the sentence from the fields of the case.
 */
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace nimbrel {

namespace {

// std::visit needs an overload for each alternative, so a case added to StyleTTS2ErrorCases does
// not compile until it has its message here.
struct Describe {
    std::string operator()(const StyleTTS2Error::ModelFileNotFound& c) const {
        return "StyleTTS2 model file not found: " + c.name;
    }
    std::string operator()(const StyleTTS2Error::CorruptedModel& c) const {
        return "StyleTTS2 model appears corrupted: " + c.name + " (" + c.underlying + ")";
    }
    std::string operator()(const StyleTTS2Error::DownloadFailed& c) const {
        return "StyleTTS2 download failed: " + c.reason;
    }
    std::string operator()(const StyleTTS2Error::UnsupportedReferenceAudio& c) const {
        return "StyleTTS2 reference audio could not be loaded: " + c.reason;
    }
    // Both numbers come from the case, so the thrower decides which limit is reported.
    std::string operator()(const StyleTTS2Error::TextTooLong& c) const {
        return "Text produced " + std::to_string(c.tokenCount) + " tokens; StyleTTS2 max bucket holds " +
               std::to_string(c.maxLength) + ".";
    }
    // The case carries only the token count; the limit is the class constant. 300 tokens read "No
    // StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."
    std::string operator()(const StyleTTS2Error::NoBucketAvailable& c) const {
        return "No StyleTTS2 token-axis bucket fits " + std::to_string(c.tokenCount) + " tokens (max bucket = " +
               std::to_string(StyleTTS2Error::largestTokenBucket) + ").";
    }
    std::string operator()(const StyleTTS2Error::PhonemizationFailed& c) const {
        return "StyleTTS2 phonemization failed: " + c.reason;
    }
    std::string operator()(const StyleTTS2Error::InferenceFailed& c) const {
        return "StyleTTS2 " + c.stage + " inference failed: " + c.underlying;
    }
    std::string operator()(const StyleTTS2Error::InvalidTensorShape& c) const {
        return "StyleTTS2 " + c.stage + " tensor shape mismatch: expected " + c.expected + ", got " + c.got;
    }
    std::string operator()(const StyleTTS2Error::NotInitialized&) const {
        return "StyleTTS2 manager has not been initialized. Call initialize() first.";
    }
};

}  // namespace

std::string StyleTTS2Error::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
