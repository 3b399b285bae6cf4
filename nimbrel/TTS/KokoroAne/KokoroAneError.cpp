/*
 * Turns each Kokoro error case into the one-line English text shown to callers.
 * KokoroAneError::describe visits the case with Describe, which has one overload per alternative
 * and no catch-all, so a case added to the variant doesn't compile until it has a text here. Two
 * helpers flatten what a case carries: a list of names and a nested exception.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"

namespace nimbrel {

namespace {

std::string describe(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, and a PredictionFailed built without a cause
    // carries just that.
    if (!error) return "unknown error";
    try {
        // An exception_ptr can't be read directly; throwing it again and catching it is the way to
        // reach its message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Catches what is not a std::exception, such as a thrown int, so that building an error
        // text doesn't let the model's own error escape.
        return "unknown error";
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Tests the index, not whether out is empty, so a blank first name still gets its
        // separator. Two names "a" and "b" give "a, b"; no names give an empty string.
        if (i > 0) out += ", ";
        out += names[i];
    }
    return out;
}

struct Describe {
    using E = KokoroAneError;
    std::string operator()(const E::ModelNotLoaded& c) const {
        return "KokoroAne model '" + c.name + "' not loaded. Call initialize() first.";
    }
    std::string operator()(const E::DownloadFailed& c) const { return "KokoroAne download failed: " + c.reason; }
    std::string operator()(const E::VocabMissing& c) const {
        return "KokoroAne vocab.json not found at " + c.url.string() + ".";
    }
    std::string operator()(const E::VocabParseFailed& c) const {
        return "KokoroAne vocab.json at " + c.url.string() + " is malformed: " + c.reason;
    }
    std::string operator()(const E::VoicePackMissing& c) const {
        return "KokoroAne voice pack not found at " + c.url.string() + ".";
    }
    std::string operator()(const E::VoiceNotFound& c) const {
        return "KokoroAne voice '" + c.voice + "' is not available for the " + std::string(toRaw(c.variant)) +
               " variant. Available: " + joined(c.available);
    }
    std::string operator()(const E::InvalidVoicePack& c) const { return "KokoroAne voice pack is invalid: " + c.reason; }
    std::string operator()(const E::PhonemeSequenceTooLong& c) const {
        // The limit printed is the fixed one, not a value the case carries.
        return "KokoroAne phoneme sequence has " + std::to_string(c.count) + " characters (max " +
               std::to_string(KokoroAneConstants::maxPhonemeLength) + ").";
    }
    std::string operator()(const E::InputProcessingFailed& c) const {
        return "KokoroAne input processing failed: " + c.reason;
    }
    std::string operator()(const E::AcousticFramesExceedCap& c) const {
        // Here the limit does come from the case, so the thrower must fill both numbers: 2100
        // against 2000 reads "T_a=2100 frames > MAX_FRAMES=2000".
        return "KokoroAne PostAlbert produced T_a=" + std::to_string(c.have) + " frames > MAX_FRAMES=" +
               std::to_string(c.cap) + ". Chunk the input.";
    }
    std::string operator()(const E::PredictionFailed& c) const {
        // This resolves to the exception_ptr helper above, not to KokoroAneError::describe, which
        // takes a Case.
        return "KokoroAne stage '" + c.stage + "' failed: " + describe(c.underlying);
    }
    std::string operator()(const E::UnexpectedOutputShape& c) const {
        return "KokoroAne stage '" + c.stage + "' returned unexpected shape (expected " + c.expected + ", got " + c.got +
               ").";
    }
    std::string operator()(const E::NonFiniteModelOutput& c) const {
        return "KokoroAne stage '" + c.stage + "' returned non-finite values in '" + c.output +
               "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).";
    }
    std::string operator()(const E::AudioConversionFailed& c) const {
        return "KokoroAne audio conversion failed: " + c.reason;
    }
};

}  // namespace

std::string KokoroAneError::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
