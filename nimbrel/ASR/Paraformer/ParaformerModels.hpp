#pragma once

#include "nimbrel/ASR/Paraformer/ParaformerConfig.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

namespace nimbrel {

// The loaded Mandarin CIF model set: front end, encoder, weight predictor,
// decoder and the id-to-text vocabulary. Copies share the loaded models.
struct ParaformerModels {
    orvanta::platform::ml::MLModel preprocessor;
    orvanta::platform::ml::MLModel encoder;
    orvanta::platform::ml::MLModel cifAlphas;
    orvanta::platform::ml::MLModel decoder;
    std::unordered_map<int, std::string> vocabulary;

    // Fetches the set when the cache lacks any file (or holds a half-written
    // one), loads it, and on a failed load repairs the cache once.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision, const DownloadProgressHandler& progressHandler);
    // The model folder once it holds the set; `force` fetches it again.
    static std::filesystem::path download(ParaformerPrecision precision, bool force,
                                          const DownloadProgressHandler& progressHandler);
    // True when no required file of `precision` is missing or incomplete.
    static bool modelsExist(const std::filesystem::path& at, ParaformerPrecision precision);
    // No network access.
    static ParaformerModels load(const std::filesystem::path& from, ParaformerPrecision precision);

    static std::filesystem::path modelsRootDirectory();
    static std::filesystem::path modelFolder();
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    // "vocab.json": an array of texts, or an object of texts keyed by decimal
    // ids. Throws processingFailed for any other content.
    static std::unordered_map<int, std::string> loadVocabulary(const std::filesystem::path& from);
};

}  // namespace nimbrel
