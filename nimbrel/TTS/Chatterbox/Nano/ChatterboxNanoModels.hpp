#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class AppLogger;

// Everything the Nano synthesiser reads, loaded once and never changed. The
// tables are large: share a loaded set (shared_ptr<const>) rather than copy it.
struct ChatterboxNanoModels {
    orvanta::platform::ml::MLModel prefill;
    orvanta::platform::ml::MLModel decode;  // stateful
    orvanta::platform::ml::MLModel flow;
    orvanta::platform::ml::MLModel vocoder;
    ChatterboxNanoOutputCapacity capacity;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;  // never null
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Finds the repository under `directory` (default: the synthesis cache
    // root + "Models") or downloads it, fetches missing auxiliary files, loads
    // the capacity's four models and the auxiliary data. Damaged auxiliary
    // data is fetched again once, unless offline or cancelled. Blocking;
    // `stop` cancels a download in flight.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    static const AppLogger& logger();
};

}  // namespace nimbrel
