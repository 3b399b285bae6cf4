/*
 * Gets a variant's model repository and its voice files into the local cache. ensureModels comes
 * first: it has old stage bundles repaired, then downloads the repository if a required entry is
 * missing, and returns the folder that callers pass to ensureVoicePack. A voice is looked for on
 * disk, then on the hub as a raw file, then for one repository as JSON that is converted to the
 * raw form. Only raw files are stored, so later loads deal with a single format.
 */
#include <unicode/uchar.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;

namespace {

// Letters and numbers of any script and "_": never a path separator or a dot.
std::string sanitisedVoiceName(const std::string& voice) {
    std::u32string kept;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(voice)) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if ((mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || c == U'_') kept.push_back(c);
    }
    return orvanta::platform::encodeUtf8(kept);
}

// Carries the name as the caller gave it, before sanitising, and the variant's known voices for
// the message. That list is not consulted before a fetch, so an unlisted voice is still tried on
// the hub.
KokoroAneError voiceNotFound(const std::string& voice, KokoroAneVariant variant) {
    const auto known = knownVoices(variant);
    return KokoroAneError(KokoroAneError::VoiceNotFound{voice, variant, std::vector<std::string>(known.begin(), known.end())});
}

}  // namespace

fs::path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / std::string(RepoInfo::folderName(repo(variant)));
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const Repo repository = repo(variant);
    const fs::path folder = root / std::string(RepoInfo::folderName(repository));
    const ModelNameSet required = ModelNames::getRequiredModelNames(repository);

    // Must run before the presence check below, which goes by name alone and would accept an old
    // bundle. The repair may itself download the repository, and then the check finds everything
    // in place.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(repository, root, folder, progressHandler);

    const std::string name(toRaw(variant));
    if (std::all_of(required.begin(), required.end(), [&](const std::string& n) { return isPresent(folder / n); })) {
        logger().info("Kokoro models (" + name + ") found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Kokoro models (" + name + ") from the model hub...");
    ModelHub::download(repository, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

fs::path KokoroAneResourceDownloader::ensureVoicePack(const std::string& voice, const fs::path& repoDirectory,
                                                      KokoroAneVariant variant) {
    const std::string name = sanitisedVoiceName(voice);
    if (name.empty()) throw KokoroAneError(KokoroAneError::DownloadFailed{"Invalid voice name: " + voice});
    const std::string fileName = name + ".bin";
    // The same relative path serves on disk and in the hub URL, so both must follow the variant's
    // layout.
    const std::string relative = useVoicesSubdir(variant) ? "voices/" + fileName : fileName;
    const fs::path destination = repoDirectory / relative;
    const std::string variantName(toRaw(variant));

    if (isPresent(destination)) {
        // A voice file that is not the raw form fails every load; fetch it
        // again rather than keep it.
        std::error_code ec;
        // A folder or a link to nothing counts as present but is no regular file; it gets size 0,
        // fails the comparison and is replaced.
        const auto size = fs::is_regular_file(destination, ec) ? fs::file_size(destination, ec) : 0;
        if (!ec && size == KokoroAneVoicePack::rawByteCount) return destination;
        logger().warning("Cached voice pack '" + name + "' (" + variantName + ") is not a " +
                         std::to_string(KokoroAneVoicePack::rawByteCount) + "-byte voice file; fetching it again");
        // remove_all also clears a folder of this name. This overload throws, so an entry that
        // cannot be removed ends the call here.
        fs::remove_all(destination);
    }
    files::createPrivateDirectory(destination.parent_path());

    logger().info("Downloading voice pack '" + name + "' (" + variantName + ") from the model hub...");
    const Repo repository = repo(variant);
    const std::string remote(RepoInfo::remotePath(repository));
    std::optional<std::string> body;
    try {
        const std::string url = hubFileURL(remote, std::string(RepoInfo::subPath(repository).value_or("")) + "/" + relative);
        std::string fetched = directFetch(url, name + " voice pack");
        // A body of another size leaves `body` empty, which leads to the JSON form just as a
        // failed fetch does.
        if (fetched.size() == KokoroAneVoicePack::rawByteCount) body = std::move(fetched);
    } catch (const std::exception&) {
        // Unreachable or refused: try the other form.
    }
    if (body) {
        files::writeAtomically(destination, *body);
        logger().info("Downloaded voice pack '" + name + "' (" + sizeInKB(body->size()) + " KB)");
        return destination;
    }

    // Only this repository has the JSON form; for the others a missing raw file is final.
    if (repository != Repo::kokoroAne) throw voiceNotFound(voice, variant);
    const std::string jsonPath = "voices/" + name + ".json";
    std::string json;
    std::string raw;
    try {
        json = directFetch(hubFileURL(remote, jsonPath), name + " voice pack (json)");
        raw = KokoroAneVoicePack::loadFromJSON(json).binaryData();
    } catch (const std::exception&) {
        throw voiceNotFound(voice, variant);
    }
    // Outside the try block, so a disk error reaches the caller as itself and is not reported as a
    // missing voice. The 510 KB in the log line is the raw size, 522,240 / 1024.
    files::writeAtomically(destination, raw);
    logger().info("Converted voice pack '" + name + "' from " + jsonPath + " (" + sizeInKB(json.size()) +
                  " KB \u2192 510 KB)");
    return destination;
}

}  // namespace nimbrel
