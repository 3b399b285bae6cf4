/*
 * Turns the download stack's failures into readable text. A typed case goes through one visitor
 * that picks the wording by alternative. A failed download nests the text of its underlying
 * exception, which the free function obtains by rethrowing it. Small helpers format lists and
 * durations for those sentences, and an HTTP status becomes an exception that builds its text
 * once, on construction.
 */
#include "nimbrel/Shared/Download/DownloadError.hpp"

#include <cmath>

#include "platform/Files/DiskSpace.hpp"
#include "platform/Foundation/Overloaded.hpp"

namespace nimbrel {

namespace {

// The separator goes before every name but the first, so "a" and "b" give "a, b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    return out;
}

// Fractions are cut, not rounded: 29.9 gives "29". Infinity and NaN are caught first because
// converting them to an integer is undefined.
std::string wholeSeconds(double window) {
    if (!std::isfinite(window)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(window)));
}

}  // namespace

std::string describe(const std::exception_ptr& error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The text is copied into the returned string while the exception is still alive, so the
        // caller never holds a pointer into it.
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string DownloadError::describe(const Case& kind) {
    // There is no catch-all lambda, so a new alternative in Case fails to compile until it gets a
    // text here. All lambdas must return std::string, which is why the plain literal below is
    // wrapped.
    return std::visit(
        orvanta::platform::Overloaded{
            [](const RateLimited& c) { return "Model hub rate limit encountered: " + c.message; },
            [](const DownloadFailed& c) { return "Failed to download " + c.path + ": " + nimbrel::describe(c.underlying); },
            [](const ModelNotFound& c) { return "Model file not found: " + c.path; },
            [](const HtmlErrorResponse& c) {
                return "Model hub returned HTML instead of JSON for " + c.path +
                       " (rate limit or server issue): " + c.snippet;
            },
            [](const InvalidArtifact& c) {
                return "Downloaded artifact for " + c.path + " is invalid (" + c.reason + "); refusing to cache it.";
            },
            [](const Stalled& c) {
                return "Download of " + c.path + " stalled (no meaningful progress for " + wholeSeconds(c.window) +
                       "s); cancelled for retry.";
            },
            [](const NetworkDisabled& c) { return "Nimbrel offline mode: " + c.operation + " blocked"; },
            [](const ModelMissing& c) {
                return "Nimbrel offline mode: required models missing for " + c.repo + ": " + joined(c.missing);
            },
            [](const InvalidResponse&) { return std::string("Received an invalid response from model hub."); },
            [](const UnloadableModels& c) {
                // An empty list selects the platform wording; with folders "A" and "B" the reason
                // ends in "no model.onnx in A, B".
                const std::string why = c.models.empty()
                                            ? "the model hub only has them compiled for another platform, without model.onnx"
                                            : "the repository has no model.onnx in " + joined(c.models);
                return "Models of " + c.repo + " cannot be loaded here: " + why + "; nothing is downloaded.";
            },
            [](const InsufficientSpace& c) {
                return orvanta::platform::files::DiskSpace::shortageMessage(c.path, c.folder, c.needed, c.available);
            },
        },
        kind);
}

// The text is kept as a member because what() hands out a pointer into it, valid as long as this
// object lives.
HttpStatusError::HttpStatusError(int status)
    : status_(status), description_("The operation couldn't be completed. (HTTP error " + std::to_string(status) + ".)") {}

}  // namespace nimbrel
