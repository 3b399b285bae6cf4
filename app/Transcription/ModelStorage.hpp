#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanta {

// Where the speech models live on disk: the speech package's cache for the
// recogniser and voice-activity models, the application's own folder for the
// Whisper variants, and the compile cache. Every answer comes from the file
// system at the moment of the call.
struct ModelStorage {
    struct Item {
        std::string id;    // "parakeet", "parakeet-quorra", "silero" or "whisper-" + variant
        std::string name;  // shown to the user
        std::filesystem::path url;
        std::int64_t bytes = 0;
        bool operator==(const Item&) const = default;
    };

    // The speech package's model folders (its cache root plus each
    // repository's folder name).
    static std::filesystem::path parakeetFolder();        // Parakeet TDT v3
    static std::filesystem::path parakeetQuorraFolder();
    static std::filesystem::path sileroFolder();
    // Where the Whisper engine's downloads land: one sub-folder per variant.
    static std::filesystem::path whisperRepositoryFolder();
    static std::filesystem::path compileCacheFolder();

    static bool whisperInstalled(const std::string& variant);

    // The Whisper model shipped with the program (English only), in its
    // resource folder; empty when this build has none.
    static std::filesystem::path bundledWhisperFolder();
    // The Whisper model that runs for the settings' variant.
    struct WhisperChoice {
        std::string variant;           // folder name of the model that runs
        std::filesystem::path folder;  // where it is; empty when it is to be downloaded
        bool bundled = false;          // shipped with the program
        bool englishOnly = false;
        bool operator==(const WhisperChoice&) const = default;
    };
    // The variant when it is installed; else the shipped model when there is
    // one (`bundled`, by default bundledWhisperFolder()), so that nothing is
    // downloaded; else the variant, to be downloaded.
    static WhisperChoice whisperChoice(const std::string& variant);
    static WhisperChoice whisperChoice(const std::string& variant, const std::filesystem::path& bundled);
    // "tiny.en" for "openai_whisper-tiny.en": the size, and ".en" for the
    // English-only models.
    static std::string whisperSize(const std::string& variant);
    // "Whisper tiny.en (anglais seulement, fourni avec Orva)".
    static std::string whisperLabel(const WhisperChoice& choice);
    static bool parakeetInstalled();
    static bool parakeetQuorraInstalled();

    static std::vector<Item> items();
    // Allocated size of everything under the folder; 0 when it is missing.
    static std::int64_t size(const std::filesystem::path& folder);
    // Throws std::filesystem::filesystem_error (also when the folder is missing).
    static void remove(const Item& item);
    static void clearCompileCache();
};

}  // namespace orvanta
