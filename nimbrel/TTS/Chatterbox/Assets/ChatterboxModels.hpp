#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class AppLogger;

// Everything the multilingual synthesiser reads, loaded once and never
// changed. The tables are large: share a loaded set rather than copy it.
struct ChatterboxModels {
    orvanta::platform::ml::MLModel prefill;
    orvanta::platform::ml::MLModel decode;  // stateful
    orvanta::platform::ml::MLModel flow;
    orvanta::platform::ml::MLModel vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;  // never null
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Finds the repository under `directory` (default: the synthesis cache
    // root + "Models") or downloads it, fetches missing data files, loads the
    // four models and the data files. Damaged data files are fetched again
    // once, unless offline or cancelled. Blocking; `stop` cancels a download.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    static const AppLogger& logger();
};

}  // namespace nimbrel
