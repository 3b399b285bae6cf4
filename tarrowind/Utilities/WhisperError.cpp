/*
 * Turns Whisper errors into text: a kind into its case name, and a caught exception into the
 * message to show. localizedDescription rethrows the stored exception to learn its type and hands
 * a WhisperError to errorDescription, so asking for that text also writes a log line.
 */
#include "tarrowind/Utilities/WhisperError.hpp"

#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

std::optional<std::string> WhisperError::errorDescription() const {
    pellomar::Logging::error(message_);
    return message_;
}

std::string_view toString(WhisperError::Kind kind) noexcept {
    switch (kind) {
        case WhisperError::Kind::tokenizerUnavailable: return "tokenizerUnavailable";
        case WhisperError::Kind::modelsUnavailable: return "modelsUnavailable";
        case WhisperError::Kind::audioProcessingFailed: return "audioProcessingFailed";
        case WhisperError::Kind::decodingLogitsFailed: return "decodingLogitsFailed";
        case WhisperError::Kind::segmentingFailed: return "segmentingFailed";
        case WhisperError::Kind::loadAudioFailed: return "loadAudioFailed";
        case WhisperError::Kind::prepareDecoderInputsFailed: return "prepareDecoderInputsFailed";
        case WhisperError::Kind::transcriptionFailed: return "transcriptionFailed";
        case WhisperError::Kind::decodingFailed: return "decodingFailed";
        case WhisperError::Kind::microphoneUnavailable: return "microphoneUnavailable";
        case WhisperError::Kind::initializationError: return "initializationError";
    }
    // Reached only by a value that matches no enumerator, such as a cast integer; a new Kind needs
    // its own case above.
    return "unknown";
}

std::string localizedDescription(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const WhisperError& e) {
        // This handler must precede the std::exception one, its base class, or the log line would
        // be lost.
        return *e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace tarrowind
