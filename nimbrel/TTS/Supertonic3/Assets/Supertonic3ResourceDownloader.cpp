/*
 * Makes sure the model files and the voice style files are on disk and returns their paths. Both
 * operations follow the same path: work out the folder, return at once if the cache is good,
 * otherwise download and check again before trusting the result. Failures of the hub reach the
 * caller as Supertonic3Error. No state is kept between calls, so the disk is examined afresh each
 * time.
 */
#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include <exception>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Foundation/TextPieces.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {
namespace supertonic3_downloader {

const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

// An empty file counts as missing, so a voice file of zero bytes is fetched again. The final test
// of ec is needed because file_size reports failure as the largest unsigned value, which would
// pass the > 0 comparison.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace supertonic3_downloader
}  // namespace

// A folder given by the caller is returned as it is, without being created; the default one is
// created here.
fs::path Supertonic3ResourceDownloader::baseDirectory(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path models = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(models);
    return models;
}

fs::path Supertonic3ResourceDownloader::modelDirectory(const std::optional<fs::path>& directory) {
    return baseDirectory(directory) / std::string(RepoInfo::folderName(Repo::supertonic3));
}

// Checks the variant tag first, before any path is built or folder created. The same list of
// required files then serves both the cache check and the check after a download, so the two
// cannot disagree about what complete means.
fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     const DownloadProgressHandler& progressHandler) {
    using supertonic3_downloader::logger;
    // The rest of a "dyn-"/"ane-" tag becomes part of a file name: only the
    // known quantizations may get that far.
    if (veVariant && (veVariant->starts_with("dyn-") || veVariant->starts_with("ane-")) &&
        !Supertonic3VectorEstimator::fromDownloadVariant(veVariant))
        throw Supertonic3Error(Supertonic3Error::DownloadFailed{"unknown vector estimator variant '" + *veVariant + "'"});

    const fs::path base = baseDirectory(directory);
    const fs::path folder = base / std::string(RepoInfo::folderName(Repo::supertonic3));
    const auto required = ModelNames::Supertonic3::requiredFiles(veVariant);
    if (ModelCache::incompleteFiles(folder, required).empty()) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }

    logger().info("Downloading Supertonic-3 CoreML assets from the model hub\u2026");
    try {
        // The hub is given the base folder, while the checks look in the model folder beneath it;
        // the two must stay in step or a finished download would be reported as incomplete.
        ModelHub::download(Repo::supertonic3, base, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (const Supertonic3Error&) {
        // Must come before the general handler, so that an error already of this type keeps its
        // own kind instead of being wrapped as DownloadFailed.
        throw;
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::DownloadFailed{e.what()});
    }
    // A download that ended normally may still have left a model unfinished.
    const std::vector<std::string> still = ModelCache::incompleteFiles(folder, required);
    if (!still.empty())
        throw Supertonic3Error(Supertonic3Error::DownloadFailed{"incomplete after download: " +
                                                                orvanta::platform::joined(still, ", ")});
    return folder;
}

// Unlike ensureModels, this looks at one voice file and does not ask whether the models are
// present, so a voice can be fetched before or without them.
fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                                           const DownloadProgressHandler& progressHandler) {
    using supertonic3_downloader::logger;
    const fs::path folder = modelDirectory(directory);
    const std::string relative = fileName(voice);
    const std::string raw(toRaw(voice));
    const fs::path file = folder / relative;
    if (supertonic3_downloader::isFile(file)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from the model hub\u2026");
    try {
        // The predicate is true for every path except this voice's file, which keeps the other
        // voices in the directory from being fetched. It compares whole strings, so fileName() has
        // to yield the path in the form the hub passes in.
        ModelHub::downloadSubdirectory(Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaultConfig(),
                                       progressHandler,
                                       [&relative](const std::string& path) { return path != relative; });
    } catch (const std::exception& e) {
        throw Supertonic3Error(Supertonic3Error::DownloadFailed{"voice " + raw + ": " + e.what()});
    }
    // A download that returns normally may still not have produced this file, so its presence is
    // tested again before the path is handed out.
    if (!supertonic3_downloader::isFile(file))
        throw Supertonic3Error(Supertonic3Error::DownloadFailed{"voice " + raw + " missing after download"});
    return file;
}

// Reads the style from disk on each call; a caller that needs it repeatedly should keep the
// result.
Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    const DownloadProgressHandler& progressHandler) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace nimbrel
