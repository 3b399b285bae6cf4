#include "nimbrel/Shared/Download/DownloadError.hpp"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "platform/Foundation/Overloaded.hpp"

namespace nimbrel {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    return out;
}

std::string wholeSeconds(double window) {
    if (!std::isfinite(window)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(window)));
}

// "1.50 GB (1500000000 bytes)": the short figure a person reads, and the exact one.
std::string byteCount(std::int64_t bytes) {
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (std::fabs(value) >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) return std::to_string(bytes) + " bytes";
    // Cut, not rounded: 4999 bytes free must not read as the 5.00 kB needed.
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.2f", std::trunc(value * 100.0) / 100.0);
    return std::string(rounded) + " " + units[unit] + " (" + std::to_string(bytes) + " bytes)";
}

}  // namespace

std::string describe(const std::exception_ptr& error) {
    if (!error) return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

DownloadError::DownloadError(Case kind) : kind_(std::move(kind)) {
    description_ = std::visit(
        orvanta::platform::Overloaded{
            [](const RateLimited& c) { return "Model hub rate limit encountered: " + c.message; },
            [](const DownloadFailed& c) { return "Failed to download " + c.path + ": " + describe(c.underlying); },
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
                const std::string why = c.models.empty()
                                            ? "the model hub only has them compiled for another platform, without model.onnx"
                                            : "the repository has no model.onnx in " + joined(c.models);
                return "Models of " + c.repo + " cannot be loaded here: " + why + "; nothing is downloaded.";
            },
            [](const InsufficientSpace& c) {
                return "Not enough disk space to download " + c.path + ": " + byteCount(c.needed) + " needed, " +
                       byteCount(c.available) + " free in " + c.folder + ".";
            },
        },
        kind_);
}

HttpStatusError::HttpStatusError(int status)
    : status_(status), description_("The operation couldn't be completed. (HTTP error " + std::to_string(status) + ".)") {}

}  // namespace nimbrel
