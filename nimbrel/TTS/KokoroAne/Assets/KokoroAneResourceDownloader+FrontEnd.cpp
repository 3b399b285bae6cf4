/*
 * Fetches the pronunciation data that the language front ends read and puts it in the local cache.
 * G2P models and lexicon files go to one shared folder under the models root, while Mandarin and
 * Japanese data goes to subfolders of the repository folder the caller passes in. An entry already
 * on disk is what stops a fetch, so a file written here gets its final name only once its whole
 * body has arrived; lexicons and Japanese files also have their content checked on each call. Data
 * that synthesis can do without comes back as an empty optional with a log line, while failures of
 * the rest are thrown.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/ModelFiles.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;

namespace {

constexpr std::string_view englishLexiconFile = "us_lexicon_cache.json";

// Uses the repository's local folder name, which is looked up separately from the hub path used in
// URLs.
fs::path sharedFolder(const fs::path& root) { return root / std::string(RepoInfo::folderName(Repo::kokoro)); }

std::string kokoroRepositoryPath() { return std::string(RepoInfo::remotePath(Repo::kokoro)); }

// A lexicon file is one JSON object, read whole; a cut-off download or an
// error page is not.
bool isWholeJsonObject(std::string_view bytes) {
    // The first character is tested because accept() passes any valid JSON value: "[1]" is valid
    // but no object, so it fails here. accept() then parses to the end without building a
    // document, so a body cut off at {"a": 1 fails too.
    const auto first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && bytes[first] == '{' && nlohmann::json::accept(bytes);
}

bool isWholeJsonObjectFile(const fs::path& path) {
    // A file that cannot be read counts as not whole, so the caller fetches it again instead of
    // failing.
    try {
        return isWholeJsonObject(files::readFile(path));
    } catch (const std::exception&) {
        return false;
    }
}

std::string errorText(const std::exception& e) { return e.what(); }

}  // namespace

void KokoroAneResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = sharedFolder(root);
    const auto& required = ModelNames::G2P::requiredModels();
    // One missing entry is enough to request the whole set; with all of them present the call ends
    // without using the network.
    if (std::all_of(required.begin(), required.end(), [&](const std::string& n) { return isPresent(folder / n); }))
        return;
    logger().info("Downloading shared kokoro G2P assets from the model hub...");
    // Takes the models root, not the shared folder: the repository's own folder name is added
    // below it. downloadSubdirectory in the next function is given the shared folder itself.
    ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(), progressHandler);
}

void KokoroAneResourceDownloader::ensureMultilingualG2PAssets(const std::optional<fs::path>& directory,
                                                              const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = sharedFolder(root);
    const auto& required = ModelNames::MultilingualG2P::requiredModels();
    std::vector<std::string> names(required.begin(), required.end());
    // Sorted so that downloads and log lines come in one fixed order, whatever order the set
    // iterates in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // A compiled model folder is whole when it holds its graph.
        if (isPresent(folder / name / std::string(orvanta::platform::ml::modelGraphFileName))) continue;
        logger().info("Downloading " + name + " from the model hub...");
        // An exception here ends the loop, but folders finished earlier stay and are skipped on
        // the next call, which resumes at the first one without a graph.
        ModelHub::downloadSubdirectory(Repo::kokoro, name, folder, DownloadConfig::defaultConfig(), progressHandler);
    }
}

fs::path KokoroAneResourceDownloader::ensureLexiconCache(const std::string& name,
                                                         const std::optional<fs::path>& directory) {
    // Only a plain file name of the shared folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw KokoroAneError(KokoroAneError::DownloadFailed{"Invalid lexicon cache name: " + name});
    const fs::path root = modelsRoot(directory);
    const fs::path folder = sharedFolder(root);
    // Must come before the download, which writes straight into this folder.
    files::createPrivateDirectory(folder);
    const fs::path destination = folder / name;

    // Stays true when nothing is cached, so a file that another caller puts there in the meantime
    // is kept rather than fetched twice.
    bool skipIfExists = true;
    if (isPresent(destination)) {
        if (isWholeJsonObjectFile(destination)) return destination;
        logger().warning("Cached " + name + " is not a whole JSON object; fetching it again");
        std::error_code ec;
        // The error is ignored on purpose: if the bad file cannot be removed it is still there,
        // and skipIfExists = false makes the download go ahead anyway instead of accepting it.
        fs::remove(destination, ec);
        skipIfExists = false;
    }

    AssetDownloader::Descriptor descriptor;
    descriptor.description = name;
    descriptor.remoteURL = hubFileURL(kokoroRepositoryPath(), name);
    descriptor.destinationURL = destination;
    descriptor.skipIfExists = skipIfExists;
    // The body is checked in memory before the default writer runs, so a bad one throws with
    // nothing written. The name is captured by value, so the stored function does not depend on
    // the caller's string.
    descriptor.transferMode = AssetDownloader::DataMode{[name](const std::string& bytes, const fs::path& to) {
        if (!isWholeJsonObject(bytes))
            throw KokoroAneError(KokoroAneError::DownloadFailed{name + " from the model hub is not a whole JSON object"});
        AssetDownloader::defaultDataWriter()(bytes, to);
    }};
    AssetDownloader::ensure(descriptor, HubHTTPClient::session(), logger());
    return destination;
}

// Turns every failure of ensureLexiconCache, including one from finding the cache root, into a
// warning and an empty result, because English can run without the lexicon. Returns the folder,
// not the file, hence parent_path().
std::optional<fs::path> KokoroAneResourceDownloader::ensureEnglishLexicon(const std::optional<fs::path>& directory) {
    try {
        return ensureLexiconCache(std::string(englishLexiconFile), directory).parent_path();
    } catch (const std::exception& e) {
        logger().warning("English lexicon cache unavailable (" + errorText(e) + ") \u2014 falling back to BART G2P only");
    } catch (...) {
        logger().warning("English lexicon cache unavailable (unknown error) \u2014 falling back to BART G2P only");
    }
    return std::nullopt;
}

// Fetches each missing dictionary in turn and stores it under its local name, which is set
// separately from its name on the hub. The first failure is thrown; files already stored stay and
// are skipped on the next call.
fs::path KokoroAneResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory,
                                                        const DownloadProgressHandler& /*progressHandler*/) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pSubdir);
    if (!isPresent(folder)) files::createPrivateDirectory(folder);
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {KokoroAneConstants::g2pPinyinPhrasesFile, KokoroAneConstants::g2pPinyinPhrasesRemoteFile},
        {KokoroAneConstants::g2pPinyinSingleFile, KokoroAneConstants::g2pPinyinSingleRemoteFile},
    };
    const std::string remoteFolder = std::string(KokoroAneConstants::g2pRemoteSubdir);
    for (const auto& [local, remote] : pairs) {
        const fs::path destination = folder / std::string(local);
        if (isPresent(destination)) continue;
        logger().info("Downloading Mandarin G2P asset '" + std::string(remote) + "' from " + std::string(KokoroAneConstants::g2pRemoteRepo) +
                      "/" + remoteFolder + "/...");
        const std::string url = hubFileURL(KokoroAneConstants::g2pRemoteRepo, remoteFolder + "/" + std::string(remote));
        const std::string body = directFetch(url, "Mandarin G2P asset " + std::string(remote));
        // Written only after directFetch has returned the complete body. The presence test above
        // looks at nothing but the name, so a half-written file here would be taken as finished
        // from then on.
        files::writeAtomically(destination, body);
        logger().info("Cached " + std::string(local) + " (" + sizeInKB(body.size()) + " KB)");
    }
    return folder;
}

// All or nothing: the folder is returned only when the three tables are all there, since the
// caller gets no word on which one is missing. One failed fetch gives an empty result, but tables
// already stored remain, so a later call asks only for the rest.
std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pSubdir);
    if (!isPresent(folder)) {
        // Without the folder no table can be stored, so this failure also means running without
        // HMM instead of stopping Mandarin synthesis.
        try {
            files::createPrivateDirectory(folder);
        } catch (const std::exception& e) {
            logger().warning("Could not create jieba HMM cache dir: " + errorText(e));
            return std::nullopt;
        }
    }
    const std::string_view names[] = {KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile, KokoroAneConstants::jiebaHmmEmitFile};
    const std::string remoteFolder = std::string(KokoroAneConstants::g2pRemoteSubdir);
    for (const std::string_view nameView : names) {
        const std::string name(nameView);
        const fs::path destination = folder / name;
        if (isPresent(destination)) continue;
        logger().info("Downloading jieba HMM asset '" + name + "' from " + std::string(KokoroAneConstants::g2pRemoteRepo) + "/" +
                      remoteFolder + "/...");
        try {
            const std::string url = hubFileURL(KokoroAneConstants::g2pRemoteRepo, remoteFolder + "/" + name);
            const std::string body = directFetch(url, "jieba HMM asset " + name);
            files::writeAtomically(destination, body);
            logger().info("Cached " + name + " (" + sizeInKB(body.size()) + " KB)");
        } catch (const std::exception& e) {
            logger().warning("Jieba HMM asset '" + name + "' unavailable (" + errorText(e) +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

// Gets the two text files first and looks for the model bundle last, so the folder is returned
// only when all three are in place. Each failure is logged at info level, as dictionary-only
// Mandarin is a normal way to run.
std::optional<fs::path> KokoroAneResourceDownloader::ensureMandarinG2pw(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pwSubdir);
    if (!isPresent(folder)) {
        try {
            files::createPrivateDirectory(folder);
        } catch (const std::exception& e) {
            logger().info("g2pW assets unavailable (could not create cache dir: " + errorText(e) + ")");
            return std::nullopt;
        }
    }
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::g2pwVocabRemoteFile},
        {KokoroAneConstants::g2pwPolyphonicCharsFile, KokoroAneConstants::g2pwPolyphonicCharsRemoteFile},
    };
    for (const auto& [localView, remoteView] : pairs) {
        const std::string local(localView), remote(remoteView);
        const fs::path destination = folder / local;
        if (isPresent(destination)) continue;
        try {
            const std::string url = hubFileURL(KokoroAneConstants::g2pRemoteRepo, std::string(KokoroAneConstants::g2pwRemoteSubdir) + "/" + remote);
            const std::string body = directFetch(url, "Mandarin g2pW asset " + remote);
            files::writeAtomically(destination, body);
            logger().info("Cached " + local + " (" + sizeInKB(body.size()) + " KB)");
        } catch (const std::exception& e) {
            logger().info("g2pW asset '" + local + "' unavailable (" + errorText(e) + ")" +
                          " \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    // Only looked for, as it has to be put there by other means. When it is absent the two files
    // above stay cached, and a later call succeeds as soon as the bundle appears.
    const fs::path bundle = folder / std::string(KokoroAneConstants::g2pwModelBundle);
    if (isPresent(bundle)) return folder;
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
}

// Validates every cached file on each call, unlike the Mandarin functions, which accept a file by
// its presence. A valid file is skipped, a rejected one is replaced, and the first failed download
// or validation is thrown.
fs::path KokoroAneResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / std::string(KokoroAneConstants::g2pSubdir);
    if (!isPresent(folder)) files::createPrivateDirectory(folder);
    const std::string remoteFolder = std::string(KokoroAneConstants::japaneseG2PRemoteSubdir);
    for (const std::string_view nameView : KokoroAneConstants::japaneseG2PFiles) {
        const std::string name(nameView);
        const fs::path destination = folder / name;
        bool skipIfExists = true;
        if (isPresent(destination)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, destination);
                // Reached only when validateAsset did not throw; a rejected file goes on through
                // the catch block to the download below.
                continue;
            } catch (const std::exception& e) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + errorText(e) +
                                 "); re-downloading");
                std::error_code ec;
                fs::remove(destination, ec);
                // Removal may have failed without notice, so the download is told to replace
                // whatever still has this name.
                skipIfExists = false;
            }
        }
        logger().info("Downloading Japanese G2P asset '" + name + "' from " + std::string(KokoroAneConstants::g2pRemoteRepo) + "/" +
                      remoteFolder + "/...");
        AssetDownloader::Descriptor descriptor;
        descriptor.description = "Japanese G2P asset " + name;
        descriptor.remoteURL = hubFileURL(KokoroAneConstants::g2pRemoteRepo, remoteFolder + "/" + name);
        descriptor.destinationURL = destination;
        descriptor.skipIfExists = skipIfExists;
        // Checked before it replaces anything, so a bad body is never kept.
        descriptor.transferMode = AssetDownloader::FileMode{[name](const fs::path& temporary, const fs::path& to) {
            JapaneseMecabDictionary::validateAsset(name, temporary);
            AssetDownloader::defaultFileMover()(temporary, to);
        }};
        AssetDownloader::ensure(descriptor, HubHTTPClient::session(), logger());
    }
    return folder;
}

}  // namespace nimbrel
