/*
 * Makes sure that PocketTTS model packs, encoders, voices and helper files are in the local cache,
 * and fetches what is missing. Each ensure method looks on disk first and downloads only if that
 * check fails. Model folders are tested for completeness and fetched as a subdirectory; single
 * files are tested for presence alone and go through fetchFile, which checks the response before
 * writing, so a bad file must not be left under its final name. Helper files that a cached pack
 * can do without are handled so that their failure is logged and the pack is still returned.
 */
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/Download/RetryPolicy.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Foundation/TextPieces.hpp"
#include "platform/Http/Url.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;

namespace {
namespace pocket_dl {

// PocketTtsConstantsLoader looks for the same literal name, so the two have to change together.
constexpr std::string_view kBosBeforeVoice = "bos_before_voice.bin";
// 1024 floats; 32,768 floats for both projection matrices.
constexpr std::size_t kBosBeforeVoiceBytes = 1024 * 4;
// This makes 131,072 bytes. fetchFile tests for equality, so a longer file is refused just like a
// shorter one.
constexpr std::size_t kProjectionBytes = 32'768 * 4;

DownloadConfig downloadConfig() {
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1'048'576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

bool is24Layer(PocketTtsLanguage language) { return transformerLayers(language) == 24; }


// symlink_status does not follow links, so a link counts as present even if its target is gone:
// the ensure methods do not download over it, and the variant removal still deletes it.
bool onDisk(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The repository path of a file in a pack's "constants_bin" folder.
std::string constantsPath(PocketTtsLanguage language, std::string_view file) {
    return repoSubdirectory(language) + "/" + std::string(ModelNames::PocketTTS::constantsBinDir) + "/" + std::string(file);
}

}  // namespace pocket_dl
}  // namespace

const AppLogger& PocketTtsResourceDownloader::logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// Packs, the shared encoder and encoder_recover_pinv.bin all live under this folder, so calls
// meant to share a cache must pass the same directory.
fs::path PocketTtsResourceDownloader::repositoryDirectory(const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    // Keeps what follows the first slash: "owner/name-coreml" gives "name-coreml", and the loop
    // below leaves "name". Without a slash, find returns npos, npos + 1 wraps to 0, and the whole
    // text is kept.
    std::string folder(RepoInfo::remotePath(Repo::pocketTts).substr(RepoInfo::remotePath(Repo::pocketTts).find('/') + 1));
    for (auto at = folder.find("-coreml"); at != std::string::npos; at = folder.find("-coreml"))
        folder.erase(at, std::string_view("-coreml").size());
    return root / "Models" / folder;
}

fs::path PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage language,
                                                   const std::optional<fs::path>& directory) {
    return repositoryDirectory(directory) / repoSubdirectory(language);
}

// Returns the language folder, or throws if required models are still missing at the end. A
// complete pack takes the first branch and only has small files backfilled. Otherwise the pack is
// downloaded, checked, and downloaded at most once more after broken models are deleted.
// Completeness is judged from the disk, so a download that ends without an error is not taken as
// proof.
fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   const DownloadProgressHandler& progressHandler,
                                                   std::stop_token stop) {
    const fs::path repoDir = repositoryDirectory(directory);
    const fs::path root = repoDir / repoSubdirectory(language);
    const std::string raw(toRaw(language));
    const std::string subdirectory = repoSubdirectory(language);
    const ModelNameSet required = ModelNames::PocketTTS::requiredModels(precision, placement);

    // A model folder left half-written by an interrupted download must not
    // pass for a cached one: it would fail every load and never be repaired.
    if (ModelCache::incompleteFiles(root, required).empty()) {
        logger().info("PocketTTS " + raw + " (" + std::string(toRaw(precision)) + ") models found in cache");
        removeUnusedFlowlmVariant(root, precision);
        // Shipped voices work without this file, so an error becomes a warning and the cached pack
        // is still returned.
        try {
            ensureBosBeforeVoice(language, root, stop);
        } catch (...) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " +
                             describe(std::current_exception()) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        // Both helpers are noexcept and log their own failures, so neither keeps the cached pack
        // from being returned.
        if (pocket_dl::is24Layer(language)) {
            ensureSpeakerProjWeight(language, root, stop);
            tryEnsureEncoderRecoverPinv(repoDir, stop);
        }
        return root;
    }

    logger().info("Downloading PocketTTS " + raw + " (" + std::string(toRaw(precision)) +
                  ") language pack from the model hub (" + subdirectory + ")...");
    // May run twice below. Removing the other variant is part of each run, so the completeness
    // check that follows sees the folder in its final state.
    const auto download = [&] {
        ModelHub::downloadSubdirectory(
            Repo::pocketTts, subdirectory, repoDir, pocket_dl::downloadConfig(), progressHandler,
            [&required](const std::string& path) { return shouldSkipAsset(path, required); }, nullptr, stop);
        removeUnusedFlowlmVariant(root, precision);
    };
    download();

    // A model the download resumed into a broken state is cleared and fetched
    // once more. The state model is never on the hub: it is left as it is.
    std::vector<std::string> incomplete = ModelCache::incompleteFiles(root, required);
    // If only the state model is missing, refetch stays empty and the second download is skipped,
    // while incomplete still holds the name for the checks below.
    std::vector<std::string> refetch;
    for (const auto& name : incomplete)
        if (name != ModelNames::PocketTTS::pocketStateFile) refetch.push_back(name);
    if (!refetch.empty()) {
        logger().warning("PocketTTS " + raw + " pack incomplete after download (" + orvanta::platform::joined(refetch, ", ") +
                         "); clearing and re-downloading once...");
        // Model folders are deleted so that the second download does not resume on top of the
        // broken contents. Deletion errors can be ignored because completeness is checked again
        // afterwards.
        for (const auto& name : refetch) {
            std::error_code ignored;
            if (name.ends_with(".mlmodelc")) fs::remove_all(root / name, ignored);
        }
        download();
        incomplete = ModelCache::incompleteFiles(root, required);
    }

    // Comes before the general check below, which would also throw but could not tell the user
    // where to install the model.
    if (placement == PocketTtsModelPlacement::aneState &&
        std::find(incomplete.begin(), incomplete.end(), std::string(ModelNames::PocketTTS::pocketStateFile)) != incomplete.end()) {
        // The hub does not publish this model; it is installed by hand, and
        // nothing vouches for what is installed (no digest to check against).
        throw PocketTTSError::modelNotFound(
            std::string(ModelNames::PocketTTS::pocketStateFile) +
            " is required for the .aneState placement but is not published upstream. Install the multifunction "
            "state model (built as pocket_flowlm_mf_state.mlmodelc) at " +
            (root / std::string(ModelNames::PocketTTS::pocketStateFile)).string() + ".");
    }
    if (!incomplete.empty())
        throw PocketTTSError::modelNotFound(orvanta::platform::joined(incomplete, ", ") + " (PocketTTS " + raw +
                                            " pack incomplete after download)");
    // This file sits at the top of the repository folder, outside the language's subdirectory, so
    // the download above did not bring it.
    if (pocket_dl::is24Layer(language)) tryEnsureEncoderRecoverPinv(repoDir, stop);
    return root;
}

// True means that the path is not downloaded. If required holds only "a.mlmodelc", then
// "lang/a.mlmodelc/w.bin" is fetched, "lang/b.mlmodelc/w.bin" is skipped, and
// "lang/constants_bin/x.bin" passes every test and is fetched.
bool PocketTtsResourceDownloader::shouldSkipAsset(std::string_view repositoryPath,
                                                  const std::set<std::string>& required) {
    std::vector<std::string_view> components;
    // The test is <= and not <, so the loop runs once even for an empty path; components is then
    // never empty and back() below is valid. A trailing slash gives an empty last component.
    for (std::size_t start = 0; start <= repositoryPath.size();) {
        const std::size_t end = std::min(repositoryPath.find('/', start), repositoryPath.size());
        components.push_back(repositoryPath.substr(start, end - start));
        start = end + 1;
    }
    const std::string_view last = components.back();
    if (last == ".DS_Store" || last == "verify.wav") return true;
    // The first test matches a package's own entry, the second the files inside one.
    if (repositoryPath.ends_with(".mlpackage") || repositoryPath.find(".mlpackage/") != std::string_view::npos)
        return true;
    // The first compiled model folder in the path decides, and the break ends the search, so a
    // folder nested inside a required one is not tested by itself.
    for (const std::string_view component : components) {
        if (component.empty() || !component.ends_with(".mlmodelc")) continue;
        if (!required.contains(std::string(component))) return true;
        break;
    }
    // Whole components are compared, so "constants" is dropped while "constants_bin" is not.
    for (const std::string_view component : components)
        if (component == "constants") return true;
    return false;
}

// Deletes the step model of the precision that is not kept: fp16 removes flowlmStepV2File, any
// other value removes flowlmStepFile. A failure to delete is logged and not passed on, so the
// caller carries on with the pack.
void PocketTtsResourceDownloader::removeUnusedFlowlmVariant(const fs::path& languageRoot, PocketTtsPrecision keeping) {
    const std::string name(keeping == PocketTtsPrecision::fp16 ? ModelNames::PocketTTS::flowlmStepV2File
                                                               : ModelNames::PocketTTS::flowlmStepFile);
    const fs::path path = languageRoot / name;
    if (!pocket_dl::onDisk(path)) return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + ec.message());
    else
        logger().info("Removed unused PocketTTS variant on disk: " + name);
}

// Holds the body in memory and writes it only after the status, content and size checks have
// passed, so a refused response leaves destination untouched. Without an announcement the fetch
// shows only as a debug line. Without expectedBytes the size is not checked, and the caller has to
// judge the content itself, as ensureVoice does. Returns the number of bytes written.
std::size_t PocketTtsResourceDownloader::fetchFile(const std::string& label, const std::string& repositoryPath,
                                                   const fs::path& destination,
                                                   const std::optional<std::string>& announcement,
                                                   std::optional<std::size_t> expectedBytes, std::stop_token stop) {
    // Throws ModelRegistry::Error when the text is not a URL.
    const std::string url = ModelRegistry::resolveModel(
        RepoInfo::remotePath(Repo::pocketTts), orvanta::platform::http::percentEncodedPath(repositoryPath), "main");
    if (announcement) logger().info(*announcement);
    logger().debug("Fetching " + label + " from " + url);
    orvanta::platform::http::Response response = ModelHub::fetchWithAuth(url, stop);
    if (!response.ok()) throw AssetDownloader::Error(label, response.status);
    // An error page served with a success status, or nothing at all, is never
    // one of these files; keeping it would break every later load unrepaired.
    const std::string contentType = orvanta::platform::asciiLowercased(response.headers.find("Content-Type").value_or(""));
    if (response.body.empty() || contentType.starts_with("text/html") || HubHTTPClient::looksLikeHTML(response.body))
        throw AssetDownloader::Error(label, response.status);
    // The hub gives no digest for these files; their fixed size is what can be checked.
    if (expectedBytes && response.body.size() != *expectedBytes)
        throw DownloadError(DownloadError::InvalidArtifact{
            label, "size mismatch (expected " + std::to_string(*expectedBytes) + " bytes, got " +
                       std::to_string(response.body.size()) + ")"});
    // An interrupted write must not leave a partial file under the final name, since the presence
    // checks would take it for a finished download.
    files::writeAtomically(destination, response.body);
    return response.body.size();
}

// Passes failures on; ensureModels turns them into a warning. The 4096 bytes demanded are the 1024
// floats that loadBosBeforeVoiceIfPresent insists on, so a file accepted here has the length
// expected there.
void PocketTtsResourceDownloader::ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot,
                                                       std::stop_token stop) {
    const std::string raw(toRaw(language));
    const fs::path constants = languageRoot / std::string(ModelNames::PocketTTS::constantsBinDir);
    const fs::path destination = constants / std::string(pocket_dl::kBosBeforeVoice);
    if (pocket_dl::onDisk(destination)) return;
    fs::create_directories(constants);
    const std::size_t bytes =
        fetchFile(std::string(pocket_dl::kBosBeforeVoice) + " (" + raw + ")",
                  pocket_dl::constantsPath(language, pocket_dl::kBosBeforeVoice),
                  destination, "Backfilling bos_before_voice.bin for cached " + raw + " pack...",
                  pocket_dl::kBosBeforeVoiceBytes, stop);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

// The catch-all covers the folder creation and the fetch, so a failure ends as a debug line and
// the caller is not told.
void PocketTtsResourceDownloader::ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot,
                                                          std::stop_token stop) noexcept {
    const std::string raw(toRaw(language));
    try {
        const fs::path constants = languageRoot / std::string(ModelNames::PocketTTS::constantsBinDir);
        const fs::path destination = constants / std::string(ModelNames::PocketTTS::speakerProjWeightFile);
        if (pocket_dl::onDisk(destination)) return;
        fs::create_directories(constants);
        const std::size_t bytes =
            fetchFile(std::string(ModelNames::PocketTTS::speakerProjWeightFile) + " (" + raw + ")",
                      pocket_dl::constantsPath(language, ModelNames::PocketTTS::speakerProjWeightFile),
                      destination, std::nullopt, pocket_dl::kProjectionBytes, stop);
        logger().info("Backfilled speaker_proj_weight.bin for " + raw + " (" + std::to_string(bytes) + " bytes)");
    } catch (...) {
        logger().debug("No speaker_proj_weight.bin for " + raw + " (" + describe(std::current_exception()) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

// Stored once per repository folder and not per language, so a copy fetched for one pack serves
// the others. The bare name is also the full repository path, as the file sits at the top level
// there too.
void PocketTtsResourceDownloader::ensureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stop) {
    const fs::path destination = repoDir / std::string(ModelNames::PocketTTS::encoderRecoverPinvFile);
    if (pocket_dl::onDisk(destination)) return;
    fs::create_directories(repoDir);
    const std::string name(ModelNames::PocketTTS::encoderRecoverPinvFile);
    const std::size_t bytes = fetchFile(name, name, destination,
                                        "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...",
                                        pocket_dl::kProjectionBytes, stop);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

// Lets ensureModels ask for the file without putting the pack at risk. Where a failure has to
// reach the caller, ensureEncoderRecoverPinv is the one to call.
void PocketTtsResourceDownloader::tryEnsureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stop) noexcept {
    try {
        ensureEncoderRecoverPinv(repoDir, stop);
    } catch (...) {
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describe(std::current_exception()) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; other "
                         "paths are unaffected.");
    }
}

// Makes a single download attempt and throws if the encoder is still incomplete, whereas
// ensurePackMimiEncoder clears the folder, tries again and reports failure by nullopt.
fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory,
                                                        std::stop_token stop) {
    const fs::path repoDir = repositoryDirectory(directory);
    const std::string name(ModelNames::PocketTTS::mimiEncoderFile);
    const fs::path encoder = repoDir / name;
    // Complete, not merely present: a half-downloaded encoder is fetched again.
    if (ModelCache::incompleteFiles(repoDir, {name}).empty()) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::downloadSubdirectory(Repo::pocketTts, name, repoDir, pocket_dl::downloadConfig(), {}, {}, nullptr, stop);
    if (ModelCache::incompleteFiles(repoDir, {name}).empty()) return encoder;
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

// nullopt tells the caller to fall back to the shared encoder. It is returned when two downloads
// leave the encoder incomplete and when anything other than a cancellation is thrown.
std::optional<fs::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                           const std::optional<fs::path>& directory,
                                                                           std::stop_token stop) {
    const std::string raw(toRaw(language));
    try {
        const fs::path repoDir = repositoryDirectory(directory);
        const std::string relative = repoSubdirectory(language) + "/" + std::string(ModelNames::PocketTTS::mimiEncoderV3File);
        const fs::path encoder = repoDir / relative;
        const DownloadConfig config = pocket_dl::downloadConfig();
        // Looks at the disk anew on each call, so the same test serves before and after each
        // download.
        const auto complete = [&] { return ModelCache::incompleteFiles(repoDir, {relative}).empty(); };
        if (complete()) return encoder;

        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + raw + " voice cloning...");
        ModelHub::downloadSubdirectory(Repo::pocketTts, relative, repoDir, config, {}, {}, nullptr, stop);
        if (complete()) return encoder;

        logger().warning("Per-language Mimi encoder bundle for " + raw +
                         " is corrupt after resume; clearing and re-downloading once...");
        // The error of the removal can be dropped, because the check after the second download
        // decides whether the encoder is usable.
        std::error_code ignored;
        fs::remove_all(encoder, ignored);
        ModelHub::downloadSubdirectory(Repo::pocketTts, relative, repoDir, config, {}, {}, nullptr, stop);
        if (complete()) return encoder;

        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw +
                         "; falling back to the shared encoder + reprojection.");
        return std::nullopt;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancelled call must not come back as nullopt, or the caller would go on with the
        // fallback encoder as if nothing had been stopped.
        if (RetryPolicy::isCancellation(error)) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + raw + ": " + describe(error) +
                         ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

// language picks the remote path and languageRoot the local one, and nothing here compares them,
// so languageRoot has to be the folder of that same language.
PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view name, PocketTtsLanguage language,
                                                            const fs::path& languageRoot, std::stop_token stop) {
    // Letters, numbers and "_" only: no separator or dot can reach the path.
    const std::string s = PocketTtsConstantsLoader::sanitizedVoiceName(name);
    if (s.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(name));
    const fs::path constants = languageRoot / std::string(ModelNames::PocketTTS::constantsBinDir);
    // A second barrier after the sanitizing: an empty result, or a file that is not directly
    // inside constants, is refused as an invalid name.
    const auto file = ModelCache::inside(constants, s + ".safetensors");
    if (!file || file->parent_path() != constants)
        throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(name));
    // loadVoice is given the original name and sanitizes it again with the same function, so it
    // arrives at the same file name.
    if (pocket_dl::onDisk(*file)) return PocketTtsConstantsLoader::loadVoice(name, languageRoot);

    const std::string raw(toRaw(language));
    // No expected size is passed, because it depends on the number of layers and the cache length;
    // loadVoice below checks the content instead.
    const std::size_t bytes = fetchFile(
        s + " voice prompt (" + raw + ")", pocket_dl::constantsPath(language, s + ".safetensors"),
        *file, "Downloading voice '" + s + "' for " + raw + " from the model hub (" + s + ".safetensors)...",
        std::nullopt, stop);
    // Whole kilobytes, rounded down: 10,000 bytes are logged as 9 KB.
    logger().info("Downloaded voice '" + s + "' (" + std::to_string(bytes / 1024) + " KB)");
    try {
        return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
    } catch (...) {
        // A fetched file that is no voice would otherwise be taken from the
        // cache, and fail, on every later call.
        std::error_code ignored;
        // An error of the removal is dropped so that the loading error is the one the caller sees.
        // Only a file fetched by this call is deleted; one that was already on disk took the
        // earlier return.
        fs::remove(*file, ignored);
        throw;
    }
}

}  // namespace nimbrel
