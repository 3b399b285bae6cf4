#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::StreamingModelFiles {

// Checks that every named file or bundle is in `folder` before anything is
// loaded, so a partial folder fails with its missing files named rather
// than with a model-layer error about some path, and nothing is half-loaded.
// Throws ASRError processingFailed "Missing model file: <path>" (or
// "Missing model files: <path>, <path>" when several are absent).
void requireAll(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace nimbrel::StreamingModelFiles
