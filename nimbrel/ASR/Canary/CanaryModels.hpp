#pragma once

#include "nimbrel/ASR/Canary/CanaryPrecision.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace nimbrel {

class Tokenizer;

// The Canary model set: front end, encoder and decoder of one precision,
// projection to vocabulary scores, and the vocabulary. Copies share the
// loaded models and the tokenizer.
struct CanaryModels {
    orvanta::platform::ml::MLModel preprocessor;
    orvanta::platform::ml::MLModel encoder;
    orvanta::platform::ml::MLModel decoder;
    orvanta::platform::ml::MLModel projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // The five names a precision needs in the model folder.
    static std::set<std::string> requiredFiles(CanaryPrecision precision);

    // Fetches the precision's files into "<models root>/canary-1b-v2" unless
    // they are all there and complete (or always, with `force`, after
    // deleting the folder); returns the folder. Blocking; hub errors pass through.
    static std::filesystem::path download(CanaryPrecision precision, bool force,
                                          const DownloadProgressHandler& progressHandler);
    // Every required name is there, and each compiled model is complete:
    // an empty or half-written model folder does not count.
    static bool modelsExist(const std::filesystem::path& at, CanaryPrecision precision);
    // Loads from the folder without any network access. Blocking.
    static CanaryModels load(const std::filesystem::path& from, CanaryPrecision precision);
    // Download, then load; a load that fails on a damaged cache deletes the
    // folder, fetches it again and loads once more.
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler);

    // The per-user models folder only: never a shared temporary folder, where
    // another user could plant models that would then be run.
    static std::filesystem::path modelsRootDirectory();
    // "<named>.mlmodelc", else "<named>.mlpackage" compiled once and kept
    // beside it; ASRError processingFailed "Canary model not found: <named>".
    static orvanta::platform::ml::MLModel loadModel(const std::string& named, const std::filesystem::path& from,
                                                    const orvanta::platform::ml::MLModelConfiguration& configuration);
};

}  // namespace nimbrel
