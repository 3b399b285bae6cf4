#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tarrowind {

// The Whisper package's one error type: a case and the thrower's message.
class WhisperError : public std::exception {
public:
    enum class Kind {
        tokenizerUnavailable,
        modelsUnavailable,
        audioProcessingFailed,
        decodingLogitsFailed,
        segmentingFailed,
        loadAudioFailed,
        prepareDecoderInputsFailed,
        transcriptionFailed,
        decodingFailed,
        microphoneUnavailable,
        initializationError,
    };

    WhisperError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static WhisperError tokenizerUnavailable(std::string m) { return {Kind::tokenizerUnavailable, std::move(m)}; }
    static WhisperError modelsUnavailable(std::string m) { return {Kind::modelsUnavailable, std::move(m)}; }
    static WhisperError audioProcessingFailed(std::string m) { return {Kind::audioProcessingFailed, std::move(m)}; }
    static WhisperError decodingLogitsFailed(std::string m) { return {Kind::decodingLogitsFailed, std::move(m)}; }
    static WhisperError segmentingFailed(std::string m) { return {Kind::segmentingFailed, std::move(m)}; }
    static WhisperError loadAudioFailed(std::string m) { return {Kind::loadAudioFailed, std::move(m)}; }
    static WhisperError prepareDecoderInputsFailed(std::string m) {
        return {Kind::prepareDecoderInputsFailed, std::move(m)};
    }
    static WhisperError transcriptionFailed(std::string m) { return {Kind::transcriptionFailed, std::move(m)}; }
    static WhisperError decodingFailed(std::string m) { return {Kind::decodingFailed, std::move(m)}; }
    static WhisperError microphoneUnavailable(std::string m) { return {Kind::microphoneUnavailable, std::move(m)}; }
    static WhisperError initializationError(std::string m) { return {Kind::initializationError, std::move(m)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // The message alone; unlike errorDescription it writes no log line.
    const char* what() const noexcept override { return message_.c_str(); }

    // The message, unchanged; every read first writes it as an error line.
    std::optional<std::string> errorDescription() const;
    std::optional<std::string> failureReason() const { return std::nullopt; }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    std::optional<std::string> helpAnchor() const { return std::nullopt; }

    bool operator==(const WhisperError& other) const noexcept {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    Kind kind_;
    std::string message_;
};

std::string_view toString(WhisperError::Kind kind) noexcept;

// The text an error shows: a WhisperError's description (logged, as every
// read of it is), any other exception's what(), or "Unknown error".
std::string localizedDescription(const std::exception_ptr& error);

}  // namespace tarrowind
