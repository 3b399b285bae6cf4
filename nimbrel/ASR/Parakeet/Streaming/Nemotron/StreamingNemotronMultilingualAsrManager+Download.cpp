/*
 * Turns a language code and chunk length into a folder of model files on disk, fetching or
 * repairing it when needed, and can hand that folder on to be loaded. Both inputs are checked
 * while the relative path is built, before the disk is touched. The path then leads to a
 * per-folder lock, under which the cached copy is accepted, has its tokenizer replaced, or is
 * completed from the hub. A marker file written after the completeness check separates a finished
 * folder from an interrupted one. The recogniser's entry points at the end forward here.
 */
#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDownload.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelFolderLock.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

namespace {

// Letters first, then letters, digits, "-" or "_" (en, pt-BR, zh_Hans).
bool isPlausibleVariantLanguageCode(std::string_view code) {
    // The code becomes a folder name, so its length is held to 1 to 35 characters; an empty code
    // would otherwise yield a path without a language.
    if (code.empty() || code.size() > 35) return false;
    if (!std::isalpha(static_cast<unsigned char>(code.front()))) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // The test against 0x80 keeps the result ASCII whatever the locale lets isalnum accept.
        // Dots and slashes fail too, so the code cannot change the depth of the path: "pt-BR"
        // passes, while "a/b" fails at the slash and "../x" already at its first character.
        return u < 0x80 && (std::isalnum(u) || c == '-' || c == '_');
    });
}

std::string joinedVariantFileNames(const std::vector<std::string>& items) {
    std::string out;
    // The separator depends on the text so far being empty, so the first name gets none and an
    // empty list gives an empty string.
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

// Throws on a bad code or a chunk length below 1, so callers that build the path first stop before
// any lock or download. A chunk length of 560 gives the language's directory followed by "/560ms".
std::string NemotronMultilingualDownload::subPath(std::string_view languageCode, std::int64_t chunkMs) {
    if (!isPlausibleVariantLanguageCode(languageCode))
        throw ASRError::processingFailed("Invalid language code '" + std::string(languageCode) +
                                         "' for a multilingual variant");
    if (chunkMs < 1)
        throw ASRError::processingFailed("Invalid chunk length " + std::to_string(chunkMs) +
                                         " ms for a multilingual variant");
    return NemotronMultilingualStreamingConfig::languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
}

// Only computes the location; the folder need not exist. It joins the same parts as
// downloadVariant, so both must change together or callers would look in a different place from
// the one filled.
fs::path NemotronMultilingualDownload::variantFolder(std::string_view languageCode, std::int64_t chunkMs,
                                                     const std::optional<fs::path>& to) {
    const std::string sub = subPath(languageCode, chunkMs);
    const fs::path root = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    return root / std::string(RepoInfo::folderName(Repo::nemotronMultilingual)) / sub;
}

// An empty result means the folder can be used as it stands. The marker counts as a required file,
// so a folder holding all the model files but no marker is still reported as incomplete.
std::vector<std::string> NemotronMultilingualDownload::missingFiles(const fs::path& folder) {
    std::set<std::string> required{std::string(names::metadata), std::string(names::tokenizer),
                                   std::string(names::encoderFile), kCompleteMarker};
    // A bundle whose fetch was cut short must not pass for a loadable model.
    std::error_code ec;
    // Errors go to ec instead of being thrown: for a folder that does not exist the loop body
    // never runs, and the fixed names alone are required.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".mlmodelc") required.insert(it->path().filename().string());
    return ModelCache::incompleteFiles(folder, required);
}

fs::path NemotronMultilingualDownload::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                       const std::optional<fs::path>& to,
                                                       const DownloadProgressHandler& progressHandler,
                                                       std::stop_token stop) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // Must come before the lock, since it throws on invalid input and every later path is derived
    // from it.
    const std::string sub = subPath(languageCode, chunkMs);
    const fs::path root = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repoFolder = root / std::string(RepoInfo::folderName(Repo::nemotronMultilingual));
    const fs::path variant = repoFolder / sub;
    const fs::path metadata = variant / std::string(names::metadata);
    const fs::path tokenizer = variant / std::string(names::tokenizer);
    const fs::path backup = variant / kTokenizerBackup;
    const fs::path marker = variant / kCompleteMarker;

    // Callers of one variant must not see the tokenizer moved aside or a
    // folder half-written by another call; the hub download re-enters this lock.
    ModelFolderLock lock(variant, ModelHub::lockFile(variant), stop);

    const auto hubDownload = [&] {
        std::error_code ec;
        // The old marker goes before the first byte is fetched. If the download is then
        // interrupted, the next call finds no marker and does not take the half-updated folder for
        // a finished one.
        fs::remove(marker, ec);
        ModelHub::downloadSubdirectory(
            Repo::nemotronMultilingual, sub, repoFolder, DownloadConfig::defaultConfig(), progressHandler,
            [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; }, nullptr, stop);
        // Every listed file arrived checked; the marker goes in last, and only
        // when the folder holds what the recogniser needs.
        auto missing = missingFiles(variant);
        // The marker was deleted above and is not written yet, so missingFiles lists it here; left
        // in, it would make every download look incomplete.
        std::erase(missing, std::string(kCompleteMarker));
        if (!missing.empty())
            throw ASRError::processingFailed("Multilingual variant " + sub +
                                             " is incomplete after download; missing or unfinished: " +
                                             joinedVariantFileNames(missing));
        orvanta::platform::files::writeAtomically(marker, "");
        if (NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(tokenizer, metadata))
            throw ASRError::processingFailed("tokenizer.json of multilingual variant " + sub +
                                             " still has a corrupt duplicate '<blank>' entry after download");
    };

    const bool cached = fs::exists(metadata);
    // Tested before completeness, because a folder with every file and its marker can still hold a
    // corrupt tokenizer. A tokenizer that is still corrupt after a download is caught here again
    // on the next call.
    if (cached && NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(tokenizer, metadata)) {
        logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                       " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
        std::error_code ec;
        // Clears a backup left over from an earlier run; its absence is no error. The rename that
        // follows does throw on failure, and then no download has started and the marker is still
        // in place.
        fs::remove(backup, ec);
        fs::rename(tokenizer, backup);
        try {
            hubDownload();
        } catch (const std::exception& e) {
            // The old file goes back, so nothing is lost; the caller still
            // learns that the folder is not fit to use.
            if (!fs::exists(tokenizer, ec)) fs::rename(backup, tokenizer, ec);
            // Does nothing when the old file was just moved back; otherwise it drops the backup
            // beside a newly fetched tokenizer.
            fs::remove(backup, ec);
            logger.warning("Could not re-download tokenizer.json (" + std::string(e.what()) +
                           "); keeping the cached copy");
            throw;
        }
        fs::remove(backup, ec);
        logger.info("Repaired tokenizer.json for " + sub);
        return variant;
    }
    if (cached) {
        // An incomplete folder is not an error: control falls out of this block to the download
        // below.
        if (const auto missing = missingFiles(variant); missing.empty()) {
            logger.info("Using cached multilingual variant at " + variant.string());
            return variant;
        } else {
            logger.warning("Cached multilingual variant at " + variant.string() + " is incomplete (" + joinedVariantFileNames(missing) +
                           "); fetching what it lacks");
        }
    }
    logger.info("Downloading multilingual variant " + sub + " (.mlmodelc only)...");
    hubDownload();
    return variant;
}

SharedNemotronMultilingualModels NemotronMultilingualDownload::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration, const DownloadProgressHandler& progressHandler,
    std::stop_token stop) {
    // The folder lock taken inside this call is released on return, so loading starts without it.
    // If the download throws, nothing is loaded.
    const fs::path variant = downloadVariant(languageCode, chunkMs, to, progressHandler, stop);
    return StreamingNemotronMultilingualAsrManager::preloadShared(variant, configuration);
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                                const std::optional<fs::path>& to,
                                                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return NemotronMultilingualDownload::downloadVariant(languageCode, chunkMs, to, progressHandler, std::move(stop));
}

// The call comes back to this class through preloadShared, not through this method, so the two
// classes do not recurse into each other.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<MLModelConfiguration>& configuration, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return NemotronMultilingualDownload::downloadAndPreloadShared(languageCode, chunkMs, to, configuration, progressHandler,
                                                                  std::move(stop));
}

}  // namespace nimbrel
