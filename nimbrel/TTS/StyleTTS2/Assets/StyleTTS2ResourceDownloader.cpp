/*
 * Puts on disk the files the synthesiser needs, fetching a set only when something in it is
 * missing. The three model fetches share one path: find the repository folder, return early when
 * the set is complete, download through ModelHub, then test the same set again. The lexicon is a
 * single file whose mere existence counts as cached, so its body is checked before it is written.
 * Exceptions inside a download block come out as DownloadFailed with their text kept, while errors
 * from the folder and cache steps before it pass unchanged. ensureBucket works back from the
 * folder ensureDefaultModels returned to the root the hub needs.
 */
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <system_error>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// Built on first use; the language guarantees a single construction even when first calls overlap.
const AppLogger& logger() {
    static const AppLogger log("StyleTTS2ResourceDownloader");
    return log;
}

constexpr const char* kLexiconFile = "us_lexicon_cache.json";

// The error_code overload turns a failed lookup into false instead of an exception, so a path that
// cannot be examined counts as absent.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// A download that returned without leaving every name whole is a failure.
// Completeness is always the hub's own test (bundles without their graph or
// with a transfer left unfinished count as missing), so an interrupted
// download is fetched again rather than taken as cached.
void requireComplete(const fs::path& folder, const ModelNameSet& names) {
    const auto left = ModelCache::incompleteFiles(folder, names);
    if (!left.empty()) throw std::runtime_error("incomplete after download: " + joined(left));
}

// Called from catch blocks only: the new error replaces the one being handled and keeps just its
// text.
[[noreturn]] void downloadFailed(std::string reason) {
    throw StyleTTS2Error(StyleTTS2Error::DownloadFailed{std::move(reason)});
}

}  // namespace

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    // The throwing overload, called outside the download blocks, so a root that cannot be created
    // surfaces as a filesystem_error.
    if (!present(root)) fs::create_directories(root);
    return root;
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          const DownloadProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    // The hub is given the root while the completeness tests look in this folder, so both must
    // agree on folderName.
    const fs::path repoDirectory = root / std::string(RepoInfo::folderName(Repo::styletts2));
    if (ModelCache::incompleteFiles(repoDirectory, ModelNames::StyleTTS2::requiredModels()).empty()) {
        logger().info("StyleTTS2 default models found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from the model hub\u2026");
    try {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        // Kept inside the try so that an incomplete result is reported as DownloadFailed, just
        // like a transfer error.
        requireComplete(repoDirectory, ModelNames::StyleTTS2::requiredModels());
    } catch (const std::exception& e) {
        downloadFailed(e.what());
    }
    return repoDirectory;
}

void StyleTTS2ResourceDownloader::ensureBucket(int t, const fs::path& repoDirectory) {
    const auto names = ModelNames::StyleTTS2::bucketModels(t);
    // Must come before the count below, where an empty set would look the same as a fully cached
    // one.
    if (names.empty()) throw StyleTTS2Error(StyleTTS2Error::NoBucketAvailable{t});
    const std::size_t missing = ModelCache::incompleteFiles(repoDirectory, names).size();
    if (missing == 0) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(t) + " (" + std::to_string(missing) + " bundles)");

    // The repository folder sits one level per component of its name below the root.
    fs::path destination = repoDirectory;
    // For <root>/styletts2 the loop runs once and gives <root>; a two-part folder name would climb
    // twice. repoDirectory must not end in a separator, because the first parent_path would then
    // only strip that.
    for (const auto& component : fs::path(std::string(RepoInfo::folderName(Repo::styletts2)))) {
        (void)component;
        destination = destination.parent_path();
    }
    try {
        // Size 64 asks the hub for "t64", which limits the fetch to that bucket.
        ModelHub::download(Repo::styletts2, destination, "t" + std::to_string(t), {}, DownloadConfig::defaultConfig());
        requireComplete(repoDirectory, names);
    } catch (const std::exception& e) {
        downloadFailed("bucket T=" + std::to_string(t) + " \u2014 " + e.what());
    }
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path kokoroDirectory = root / std::string(RepoInfo::folderName(Repo::kokoro));
    if (ModelCache::incompleteFiles(kokoroDirectory, ModelNames::G2P::requiredModels()).empty()) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from the model hub\u2026");
    try {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler);
        requireComplete(kokoroDirectory, ModelNames::G2P::requiredModels());
    } catch (const std::exception& e) {
        downloadFailed(std::string("kokoro G2P assets: ") + e.what());
    }
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache() {
    const fs::path kokoroDirectory = defaultCacheRoot() / std::string(RepoInfo::folderName(Repo::kokoro));
    fs::create_directories(kokoroDirectory);
    const fs::path file = kokoroDirectory / kLexiconFile;
    if (present(file)) return kokoroDirectory;
    try {
        const std::string url = ModelRegistry::resolveModel(RepoInfo::remotePath(Repo::kokoro), kLexiconFile, "main");
        // A body that is not a JSON object (an error page served with 200) is
        // never stored: a cached file is not fetched again.
        const auto write = [](const std::string& bytes, const fs::path& destination) {
            // With exceptions switched off, bad JSON comes back as a discarded value, so one check
            // covers both cases: a body of "[1]" parses but is refused as well.
            const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) throw std::runtime_error("the body is not a JSON object");
            AssetDownloader::defaultDataWriter()(bytes, destination);
        };
        AssetDownloader::Descriptor descriptor{kLexiconFile, url, file, true, AssetDownloader::DataMode{write}};
        AssetDownloader::ensure(descriptor, ModelHub::session(), logger());
    } catch (const std::exception& e) {
        downloadFailed(std::string(kLexiconFile) + ": " + e.what());
    }
    return kokoroDirectory;
}

}  // namespace nimbrel
