#pragma once

#include "nimbrel/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

namespace nimbrel {

// Token id to token text; tag tokens ("<|en|>") and the word mark U+2581 included.
using SenseVoiceVocabulary = std::unordered_map<int, std::string>;

// The loaded SenseVoice model set: the front end (waveform to feature
// frames), the CTC encoder of one precision and the vocabulary. Copies share
// the loaded models.
struct SenseVoiceModels {
    orvanta::platform::ml::MLModel preprocessor;
    orvanta::platform::ml::MLModel encoder;
    SenseVoiceVocabulary vocabulary;

    // Fetches what the cache lacks (or everything again after a load that a
    // fresh download could cure), then loads. Blocking.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const DownloadProgressHandler& progressHandler = {});
    // The model folder once it holds the precision's files; `force` deletes it first.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // True when none of the precision's files is missing or half-written.
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    // Loads from the folder without network access. A model is taken from
    // "<name>.mlmodelc", else compiled once from "<name>.mlpackage" and kept
    // beside it; ASRError processingFailed when neither is there.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

    // The front end, the precision's encoder and "vocab.json".
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    // "<data home>/Nimbrel/Models" and its "sensevoice-small" folder.
    static std::filesystem::path modelsRootDirectory();
    static std::filesystem::path modelFolder();

    // "vocab.json" of the folder: an array of texts (id = position) or an
    // object of texts keyed by decimal ids (optional sign; other keys are
    // skipped). When two keys name one id ("8" and "+8"), the key that sorts
    // last byte by byte wins, so the plain spelling beats a signed or
    // zero-padded one. ASRError processingFailed for any other content.
    static SenseVoiceVocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace nimbrel
