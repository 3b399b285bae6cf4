#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"

namespace nimbrel {

class AppLogger;

// Puts the PocketTTS files on disk: a language pack, the Mimi encoders used
// for voice cloning, single voices and the small files older caches lack.
// Keeps no state: the file system is the only record of what was fetched.
// Every operation blocks; call it from a worker thread. `stop` cancels a
// download in flight (the cancellation error passes through).
//
// `directory` is the cache root; when absent it is the synthesis cache root
// (~/.cache/nimbrel). The repository folder is root/"Models"/"pocket-tts" and
// mirrors the hub repository's layout.
class PocketTtsResourceDownloader {
public:
    PocketTtsResourceDownloader() = delete;

    // The language root (repository folder/"v2.1"/<language>). A pack whose
    // required models and constants are all present and complete is used as
    // it is; otherwise the pack is fetched with the skip filter below.
    static std::filesystem::path ensureModels(PocketTtsLanguage language,
                                              const std::optional<std::filesystem::path>& directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              const DownloadProgressHandler& progressHandler = {},
                                              std::stop_token stop = {});

    // The shared Mimi encoder folder, downloaded when missing. Throws
    // PocketTTSError::downloadFailed when the download leaves no folder.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory,
                                                   std::stop_token stop = {});

    // The pack's own Mimi encoder, or nothing when it cannot be had (the
    // caller then uses the shared encoder). Throws only on cancellation.
    static std::optional<std::filesystem::path> ensurePackMimiEncoder(
        PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory, std::stop_token stop = {});

    // A built-in voice of the pack at `languageRoot`, fetched into its
    // "constants_bin" folder when missing. The name keeps only letters,
    // numbers and "_"; with nothing left it throws processingFailed.
    static PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language,
                                          const std::filesystem::path& languageRoot, std::stop_token stop = {});

    // Whether the file at `repositoryPath` is left out of a pack download.
    static bool shouldSkipAsset(std::string_view repositoryPath, const std::set<std::string>& required);

    // root/"Models"/"pocket-tts", and its language root; fetch nothing.
    static std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);
    static std::filesystem::path languageRoot(PocketTtsLanguage language,
                                              const std::optional<std::filesystem::path>& directory);

    static const AppLogger& logger();

private:
    static void removeUnusedFlowlmVariant(const std::filesystem::path& languageRoot, PocketTtsPrecision keeping);
    static void ensureBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& languageRoot,
                                     std::stop_token stop);
    static void ensureSpeakerProjWeight(PocketTtsLanguage language, const std::filesystem::path& languageRoot,
                                        std::stop_token stop) noexcept;
    static void ensureEncoderRecoverPinv(const std::filesystem::path& repoDir, std::stop_token stop);
    static void tryEnsureEncoderRecoverPinv(const std::filesystem::path& repoDir, std::stop_token stop) noexcept;
    // GETs one repository file and writes it atomically; returns the byte
    // count. A body of another size than `expectedBytes` is never written.
    static std::size_t fetchFile(const std::string& label, const std::string& repositoryPath,
                                 const std::filesystem::path& destination,
                                 const std::optional<std::string>& announcement,
                                 std::optional<std::size_t> expectedBytes, std::stop_token stop);
};

}  // namespace nimbrel
