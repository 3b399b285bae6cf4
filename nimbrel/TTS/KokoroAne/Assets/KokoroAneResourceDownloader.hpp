#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace nimbrel {

// Makes sure the files the Kokoro synthesiser and its language front ends
// read are in the local model cache, fetching what is missing from the hub.
// Keeps no state: the file system is the only record of what was fetched.
// Every operation blocks; call it from a worker thread.
//
// `directory` is the models root; when absent it is "Models" under the
// synthesis cache root (~/.cache/nimbrel), created on demand.
class KokoroAneResourceDownloader {
public:
    static constexpr std::string_view modelsSubdirectory = "Models";

    static const AppLogger& logger();

    // The variant's repository folder under the models root; fetches nothing.
    static std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                                     const std::optional<std::filesystem::path>& directory = std::nullopt);

    // Repairs old stage bundles, then downloads the repository when any of
    // the seven models or the variant's extra files is missing. Returns the
    // repository folder.
    static std::filesystem::path ensureModels(KokoroAneVariant variant,
                                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                                              const DownloadProgressHandler& progressHandler = {});

    // One voice file in `repoDirectory` (what ensureModels returned), fetched
    // when missing. The name keeps only letters, numbers and "_". A voice
    // file is always exactly 522,240 bytes: a cached one of another size is
    // removed and fetched again, and a fetched body of another size is never
    // written. English, Spanish and French fall back to the hub's JSON form.
    // Throws KokoroAneError::DownloadFailed for a name with nothing left,
    // VoiceNotFound when no form can be had.
    static std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                                 KokoroAneVariant variant);

    // The English neural G2P model ("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc",
    // "g2p_vocab.json") in root/"kokoro"; downloaded as the "g2p-only" set when any is missing.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                const DownloadProgressHandler& progressHandler = {});

    // The multilingual G2P model folders in root/"kokoro", each downloaded
    // alone when its graph is missing.
    static void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                            const DownloadProgressHandler& progressHandler = {});

    // The folder holding "us_lexicon_cache.json" (root/"kokoro"), or nothing
    // with a warning when it cannot be had: English then runs on the neural
    // G2P only. Never throws.
    static std::optional<std::filesystem::path> ensureEnglishLexicon(
        const std::optional<std::filesystem::path>& directory = std::nullopt);

    // The lexicon cache file `name` in root/"kokoro" ("fr_lexicon_cache.json",
    // "es_lexicon_cache.json"). A cached or fetched file that is not a whole
    // JSON object is never kept: a cached one is fetched again, a fetched one
    // fails the call before anything is written.
    static std::filesystem::path ensureLexiconCache(const std::string& name,
                                                    const std::optional<std::filesystem::path>& directory = std::nullopt);

    // Mandarin pinyin dictionaries in repoDirectory/"g2p" (the folder
    // returned); failures throw. The progress handler is never called.
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   const DownloadProgressHandler& progressHandler = {});
    // The jieba HMM tables in repoDirectory/"g2p", or nothing (no HMM segmentation).
    static std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory);
    // The g2pW vocabulary and polyphone list in repoDirectory/"g2pw", or
    // nothing (dictionary-only Mandarin) when one cannot be had or the model
    // bundle is not there; the bundle itself is never fetched here.
    static std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory);

    // The Japanese dictionary and word list in repoDirectory/"g2p"; a cached
    // file that fails validation is removed and fetched again. Failures throw.
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory);

private:
    // Rules shared by every operation.
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
    // "<base>/<mapped repository path>/resolve/main/<path>"; throws
    // ModelRegistry::Error when that is not a URL.
    static std::string hubFileURL(std::string_view repositoryPath, std::string_view pathInRepository);
    // One GET through the hub session, body in memory. A status outside
    // 200-299 throws AssetDownloader::Error; so does an empty or HTML body,
    // which no asset of ours ever is (an error page served with 200).
    static std::string directFetch(const std::string& url, const std::string& description);
    // Files and folders alike; no size, date or content check.
    static bool isPresent(const std::filesystem::path& path);
    static std::string sizeInKB(std::size_t bytes);
};

}  // namespace nimbrel
