/*
 * Checks a model folder by collecting every absent name first, then throwing one error that lists
 * them in the order given.
 */
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelFiles.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

namespace nimbrel::StreamingModelFiles {

void requireAll(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const auto& name : names) {
        const auto path = folder / name;
        // The error_code overload reports failure instead of throwing, so a path whose status
        // cannot be read counts as missing too.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) missing.push_back(path.string());
    }
    if (missing.empty()) return;
    std::string message = missing.size() == 1 ? "Missing model file: " : "Missing model files: ";
    for (std::size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
    throw ASRError::processingFailed(std::move(message));
}

}  // namespace nimbrel::StreamingModelFiles
