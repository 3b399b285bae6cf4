#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class AppLogger;
class NeuTtsBpeTokenizer;

// The loaded NeuTTS bundle: the language model's prefill and stateful decode
// models, the codec decoder, the tokenizer, and the folder whose "samples"
// subfolder holds the speaker references.
struct NeuTtsModels {
    orvanta::platform::ml::MLModel prefill;
    orvanta::platform::ml::MLModel decode;
    orvanta::platform::ml::MLModel codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // Finds the bundle under `directory` (default: the synthesis cache root's
    // "Models" folder, created when missing), downloads it when a file is
    // missing or a model folder is incomplete, fetches missing speaker files,
    // then loads the models and the tokenizer. Blocking. Download, file,
    // model and tokenizer errors pass through.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const DownloadProgressHandler& progressHandler = {});

    // Fetches each "samples/<speaker>.json" that is not on disk yet, one GET
    // each, written atomically. Throws AssetDownloader::Error for a status
    // outside 200-299 (files fetched before stay), ModelRegistry::Error for
    // an address that does not parse.
    static void ensureSpeakerReferences(const std::filesystem::path& repoDir);

    // The files the bundle needs, relative to its folder: the three models,
    // "tokenizer.json", then "samples/<speaker>.json" in speaker order.
    static std::vector<std::string> requiredFiles();

    static const AppLogger& logger();
};

}  // namespace nimbrel
