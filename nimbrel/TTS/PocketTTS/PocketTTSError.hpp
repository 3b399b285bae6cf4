/*
 * Defines the synthesiser's errors as a variant of four cases, each carrying one string. Throwing
 * code uses the lower-case factories, which move that string into its case, and describe builds
 * the message from it.
 */
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Kept outside the error class because a base class's template arguments must be declared before
// the class itself.
struct PocketTTSErrorCases {
    struct DownloadFailed {
        std::string reason;
    };
    struct CorruptedModel {
        std::string name;
    };
    struct ModelNotFound {
        std::string name;
    };
    struct ProcessingFailed {
        std::string reason;
    };
    using Case = std::variant<DownloadFailed, CorruptedModel, ModelNotFound, ProcessingFailed>;
};

// The error of the PocketTTS synthesiser; what() is the text callers see.
class PocketTTSError : public orvanta::platform::TypedError<PocketTTSError, PocketTTSErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
    static PocketTTSError downloadFailed(std::string reason) { return PocketTTSError(DownloadFailed{std::move(reason)}); }
    static PocketTTSError corruptedModel(std::string name) { return PocketTTSError(CorruptedModel{std::move(name)}); }
    static PocketTTSError modelNotFound(std::string name) { return PocketTTSError(ModelNotFound{std::move(name)}); }
    // Pass only the detail, since describe puts "Processing failed: " in front.
    static PocketTTSError processingFailed(std::string reason) {
        return PocketTTSError(ProcessingFailed{std::move(reason)});
    }
};

}  // namespace nimbrel
