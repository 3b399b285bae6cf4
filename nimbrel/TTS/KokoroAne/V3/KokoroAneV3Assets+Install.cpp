/*
 * Installs a pinned Kokoro checkpoint into a cache folder: manifest, selected packages, base model
 * packages, the English vocabulary and a default voice. `ensure` drives it, treating each local
 * file as a candidate that is kept if size and digest agree, and otherwise fetched, checked in
 * memory and written. The base packages have no entry in the manifest's file list, so `baseIndex`
 * takes their paths and digests from a paged hub listing and caches the result. The manifest is
 * written after the rest, so an interrupted run resumes by skipping files that already match.
 * `ensureVoice` can later add further voices to the same root.
 */
#include <set>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/Url.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace crypto = orvanta::platform::crypto;
namespace files = orvanta::platform::files;
namespace http = orvanta::platform::http;
using Assets = KokoroAneV3Assets;
using orvanta::platform::throwIfStopped;

namespace {

// Function-local static: built on first use, with thread-safe initialisation guaranteed by the
// language.
const AppLogger& logger() {
    static const AppLogger log("KokoroAneV3Assets");
    return log;
}

[[noreturn]] void failDownload(std::string reason) {
    throw KokoroAneError(KokoroAneError::DownloadFailed{std::move(reason)});
}

// A revision becomes part of URLs and of the cache path, so it must be a full commit hash. A
// branch name such as "main", a shortened hash or upper-case digits are refused.
bool isLowerHexRevision(std::string_view text) {
    if (text.size() != 40) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string hexSha256(std::string_view bytes) { return crypto::hexEncode(crypto::sha256(crypto::asBytes(bytes))); }

// A local copy is only ever a candidate: missing or unreadable counts as empty.
std::string readOrEmpty(const fs::path& path) {
    try {
        return files::readFileIfExists(path).value_or(std::string());
    } catch (const std::exception&) {
        return {};
    }
}

// Size first, so a short or long copy costs no hashing; the digest is taken
// from the file in bounded chunks rather than from a whole copy in memory.
bool localMatches(const fs::path& path, std::int64_t size, const std::optional<std::string>& sha256,
                  const std::optional<std::string>& gitBlob) {
    std::error_code ec;
    // A negative size is refused before the cast below, where -1 would turn into a huge unsigned
    // number.
    if (!fs::is_regular_file(path, ec) || size < 0) return false;
    const auto actual = fs::file_size(path, ec);
    if (ec || actual != static_cast<std::uintmax_t>(size)) return false;
    try {
        // The SHA-256 wins when both digests are given. With neither, or when hashing throws, the
        // result is false, so the caller downloads the file again instead of failing.
        if (sha256) return crypto::sha256FileHex(path) == *sha256;
        if (gitBlob) return crypto::gitBlobSha1FileHex(path) == *gitBlob;
    } catch (const std::exception&) {
    }
    return false;
}

bool localMatches(const fs::path& path, const Assets::File& file) {
    return localMatches(path, file.bytes, file.sha256, std::nullopt);
}

// Picks the digest the listing offers: the SHA-256 of an LFS entry, otherwise the git blob SHA-1.
// An entry without a size or without a digest cannot be confirmed and counts as no match. The
// order must agree with `Assets::matches`, or a file that passed after download would be fetched
// again on the next run.
bool localMatches(const fs::path& path, const Assets::TreeFile& entry) {
    if (!entry.size) return false;
    if (entry.lfs) return localMatches(path, *entry.size, entry.lfs->oid, std::nullopt);
    if (!entry.oid) return false;
    return localMatches(path, *entry.size, std::nullopt, *entry.oid);
}

// The parent is created first because package members lie several folders deep, for example
// weights/weight.bin inside a package. The atomic write keeps a half-written file from appearing
// under the final name.
void writeInto(const fs::path& target, std::string_view bytes) {
    files::createPrivateDirectory(target.parent_path());
    files::writeAtomically(target, bytes);
}

// The package each base model ships as; the prosody and tail models, and the
// Mandarin noise model, are published compiled.
std::pair<std::string, bool> packageOf(const std::string& model, const std::string& directory) {
    // Maps a manifest model name to its published name. "KokoroTail" gives {"KokoroTail_v2",
    // true}; "KokoroNoise_v2" already carries its suffix and is compiled under "ANE-zh" but a
    // source package under "ANE"; "KokoroAlbert" gives {"KokoroAlbert", false}.
    const std::string name = (model == "KokoroProsody" || model == "KokoroTail") ? model + "_v2" : model;
    const bool compiled =
        name == "KokoroProsody_v2" || name == "KokoroTail_v2" || (directory == "ANE-zh" && name == "KokoroNoise_v2");
    return {name, compiled};
}

// Keeps the named packages' files, checks their paths and that every package
// is whole. Throws downloadFailed.
std::vector<Assets::TreeFile> filterBaseEntries(const std::vector<Assets::TreeFile>& raw,
                                                const Assets::Manifest::Base& base) {
    const std::vector<std::string> prefixes = Assets::packagePrefixes(base);
    std::vector<Assets::TreeFile> kept;
    std::set<std::string> seen;
    for (const auto& entry : raw) {
        // The recursive listing names directories too; they have nothing to download.
        if (entry.type != "file") continue;
        bool named = false;
        // Each prefix ends in "/", so a package cannot pull in a sibling whose name merely starts
        // the same way.
        for (const auto& p : prefixes) named = named || entry.path.starts_with(p);
        // A path listed twice would be fetched and checked twice against
        // possibly different digests; the first listing wins.
        if (named && seen.insert(entry.path).second) kept.push_back(entry);
    }
    // These paths later become both URLs and local file names, and they come from the hub or from
    // the cache file, so they are checked here before either use.
    for (const auto& entry : kept) Assets::validatePath(entry.path);
    for (const auto& p : prefixes) {
        // The members a package must have, by kind. One missing from `seen` means the listing was
        // cut short or the package is published in the other form; failing here stops the install
        // before any base file is fetched.
        static const std::array<std::string_view, 3> compiled{"coremldata.bin", "model.mil", "weights/weight.bin"};
        static const std::array<std::string_view, 3> source{
            "Manifest.json", "Data/com.apple.CoreML/model.mlmodel", "Data/com.apple.CoreML/weights/weight.bin"};
        for (const auto member : p.ends_with(".mlmodelc/") ? compiled : source)
            if (!seen.contains(p + std::string(member))) failDownload("Pinned base packages are incomplete");
    }
    return kept;
}

// Walks the listing of the base directory at the pinned commit, following next-page links until a
// response has none. Entries are returned unfiltered, since a package may be split across pages
// and completeness can be judged only on the whole.
std::vector<Assets::TreeFile> listBase(const Assets::Manifest::Base& base, const Assets::Pins& pins,
                                       std::stop_token stop) {
    const std::string repo(Assets::repositoryId);
    std::string pending = ModelRegistry::apiModels(
        repo, "tree/" + pins.baseRevision + "/" + base.directory + "?recursive=true&limit=1000");
    // Later pages must stay in the listing the first page came from: the
    // repository path as the registry maps it, so a mirrored repository
    // pages as well as the original.
    const std::string listingRoot =
        ModelRegistry::baseURL() + "/api/models/" + ModelRegistry::mapRepoPath(repo) + "/";
    std::set<std::string> requested;
    std::vector<Assets::TreeFile> raw;
    for (;;) {
        // Ends the walk if a link leads back to a page already requested, which would otherwise
        // loop forever.
        if (!requested.insert(pending).second) failDownload("Repeated asset listing page");
        const http::Response response = ModelHub::fetchWithAuth(pending, stop);
        if (response.status != 200) failDownload("Unable to list pinned base packages");
        for (auto& entry : Assets::decodeTreeFiles(response.body)) raw.push_back(std::move(entry));
        const auto next = HubHTTPClient::nextPageURL(response.headers);
        if (!next) return raw;
        // A relative link is resolved against the page it came from. If that fails, the raw text
        // goes on to the prefix test below, which refuses anything that is not an absolute URL in
        // the listing.
        const std::string absolute = http::resolveUrl(pending, *next).value_or(*next);
        // Dot segments would be folded by the client and could climb out of
        // the repository after the prefix test.
        const std::string_view path = std::string_view(absolute).substr(0, absolute.find_first_of("?#"));
        // The request may carry credentials, so a next link outside this repository must stop the
        // walk rather than be followed. The dot tests look at the part before "?" or "#", so a
        // cursor containing dots does no harm.
        if (!absolute.starts_with(listingRoot) || path.find("/../") != std::string_view::npos ||
            path.find("/./") != std::string_view::npos || path.ends_with("/..") || path.ends_with("/."))
            failDownload("Invalid pagination URL");
        pending = absolute;
    }
}

}  // namespace

// In directory "ANE", "KokoroAlbert" gives "ANE/KokoroAlbert.mlpackage/" and "KokoroProsody" gives
// "ANE/KokoroProsody_v2.mlmodelc/". The suffix also tells `filterBaseEntries` which members to
// demand.
std::vector<std::string> Assets::packagePrefixes(const Manifest::Base& base) {
    std::vector<std::string> prefixes;
    for (const auto& model : base.models) {
        const auto [name, compiled] = packageOf(model, base.directory);
        prefixes.push_back(base.directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/"));
    }
    return prefixes;
}

// Returns the base files with the sizes and digests that `ensure` checks them against. The cached
// index goes through the same filter as a fresh listing, so an index lacking a required member is
// listed again.
std::vector<Assets::TreeFile> Assets::baseIndex(const Manifest& manifest, const fs::path& root, const Pins& pins,
                                                std::stop_token stop) {
    const fs::path cacheFile = root / baseIndexFile;
    std::optional<std::vector<TreeFile>> kept;
    if (const std::string cached = readOrEmpty(cacheFile); !cached.empty()) {
        try {
            kept = filterBaseEntries(decodeTreeFiles(cached), manifest.base);
        } catch (const std::exception& e) {
            // A stale or damaged index must not pin every later call to the
            // same failure: list again instead.
            logger().warning("Ignoring cached base index: " + std::string(e.what()));
        }
    }
    if (!kept) {
        // Checked just before the network is needed, so a usable cached index works without
        // reaching this test.
        if (!isLowerHexRevision(pins.baseRevision)) failDownload("ANE-v3 checkpoint pins are not set");
        kept = filterBaseEntries(listBase(manifest.base, pins, stop), manifest.base);
    }
    // Written after filtering, so an incomplete listing does not replace the file on disk.
    files::writeAtomically(cacheFile, encodeTreeFiles(*kept));
    return *kept;
}

// Gives <base>/kokoro-82m-coreml/ANE-v3/<manifest revision>/<language>. With the revision in the
// path, a new pin installs into a fresh folder and leaves the old one alone. The revision is
// checked because it becomes a folder name.
fs::path Assets::cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory, const Pins& pins) {
    if (!isLowerHexRevision(pins.manifestRevision)) failDownload("ANE-v3 checkpoint pins are not set");
    const fs::path base = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    return base / "kokoro-82m-coreml" / "ANE-v3" / pins.manifestRevision / languageCode(variant);
}

// The path is checked before it is joined into the URL. The revision is not checked here: callers
// must pass one they have already validated, as `ensure` and `ensureVoice` do.
std::string Assets::remoteURL(const std::string& path, const std::string& revision) {
    validatePath(path);
    // The pinned commits belong to this repository: no override applies.
    const std::string text =
        ModelRegistry::baseURL() + "/" + std::string(repositoryId) + "/resolve/" + revision + "/" + path;
    if (!http::parseHttpUrl(text)) failDownload("Invalid asset URL");
    return text;
}

std::string Assets::fetch(const std::string& path, const std::string& revision, std::stop_token stop) {
    return ModelHub::fetchFile(remoteURL(path, revision), "Kokoro ANE-v3 " + path, 4, 1.0, stop);
}

// Returns the root folder of a complete install, downloading what is absent or differs. Calling it
// again on a finished install re-hashes the listed files but fetches nothing that still matches. A
// malformed manifest surfaces as `DecodingError`, other refusals mostly as `KokoroAneError`.
fs::path Assets::ensure(KokoroAneVariant variant, const std::optional<fs::path>& directory, const Pins& pins,
                        std::stop_token stop) {
    // The variant goes first, so an unsupported language gets its own error rather than the one
    // about pins.
    validateVariant(variant);
    requirePins(pins, variant);
    const fs::path root = cacheDirectory(variant, directory, pins);
    files::createPrivateDirectory(root);
    // `at` cannot throw here: `requirePins` has just confirmed an entry for this variant. The
    // reference lives as long as the caller's `pins`.
    const std::string& pinnedDigest = pins.manifestDigests.at(variant);
    const std::string remotePrefix = prefix(variant);

    // The raw bytes are hashed before any parsing and kept to the end, because the copy written
    // last must have the same digest as the pin.
    std::string manifestBytes = readOrEmpty(root / manifestFile);
    if (hexSha256(manifestBytes) != pinnedDigest) {
        manifestBytes = fetch(remotePrefix + "/manifest.json", pins.manifestRevision, stop);
        if (hexSha256(manifestBytes) != pinnedDigest) failDownload("Invalid pinned v3 manifest checksum");
    }
    const Manifest manifest = decodeManifest(manifestBytes);
    acceptManifest(manifest, variant, pins);

    // Manifest files come from the manifest revision under the language prefix, unlike the base
    // files below, which come from the base revision with their full repository path.
    for (const File& file : selectedFiles(manifest)) {
        throwIfStopped(stop);
        const fs::path local = root / file.path;
        if (localMatches(local, file)) continue;
        const std::string bytes = fetch(remotePrefix + "/" + file.path, pins.manifestRevision, stop);
        if (!matches(bytes, file)) failDownload("Checksum mismatch: " + file.path);
        writeInto(local, bytes);
    }

    // Length of the directory plus its slash. For "ANE" it is 4, so
    // "ANE/KokoroAlbert.mlpackage/Manifest.json" is stored as
    // base/KokoroAlbert.mlpackage/Manifest.json. Every entry is long enough, since the filter kept
    // only paths starting with that directory.
    const std::size_t cut = manifest.base.directory.size() + 1;
    for (const TreeFile& entry : baseIndex(manifest, root, pins, stop)) {
        throwIfStopped(stop);
        const fs::path local = root / "base" / entry.path.substr(cut);
        if (localMatches(local, entry)) continue;
        const std::string bytes = fetch(entry.path, pins.baseRevision, stop);
        if (!matches(bytes, entry)) failDownload("Checksum mismatch: " + entry.path);
        writeInto(local, bytes);
    }

    // Runs after the manifest files, so if the manifest supplied its own vocab.json, a copy
    // differing from the pin is replaced here.
    if (variant == KokoroAneVariant::english && !localMatches(root / "vocab.json", pins.englishVocab)) {
        const std::string bytes = fetch("ANE/vocab.json", pins.baseRevision, stop);
        if (!matches(bytes, pins.englishVocab)) failDownload("Invalid English vocab checksum");
        files::writeAtomically(root / "vocab.json", bytes);
    }

    ensureVoice(std::string(defaultVoice(variant)), variant, root, pins, stop);

    // Last: a folder holding it is a whole, verified install.
    files::writeAtomically(root / manifestFile, manifestBytes);
    return root;
}

// Returns the path of a usable voice file, downloading it if neither known place holds one. The
// name is validated first because it goes into local paths and URLs unescaped.
fs::path Assets::ensureVoice(const std::string& voice, KokoroAneVariant variant, const fs::path& root,
                             const Pins& pins, std::stop_token stop) {
    validateVoice(voice, variant);
    // The root is where `ensure` puts voices listed in the manifest; voices/ is where this method
    // puts its own downloads. An unreadable or empty file fails the size test, so the search moves
    // on.
    for (const fs::path& candidate : {root / (voice + ".bin"), root / "voices" / (voice + ".bin")})
        if (validVoiceData(readOrEmpty(candidate))) return candidate;

    if (!isLowerHexRevision(pins.baseRevision)) failDownload("ANE-v3 checkpoint pins are not set");
    std::string bytes;
    switch (variant) {
        case KokoroAneVariant::english:
            // The default English voice is fetched as ready binary; the others are JSON and are
            // converted to the same binary layout, so readers see one format.
            if (voice == KokoroAneConstants::defaultVoice) {
                bytes = fetch("ANE/" + voice + ".bin", pins.baseRevision, stop);
            } else {
                bytes = decodeEnglishVoice(fetch("voices/" + voice + ".json", pins.baseRevision, stop));
            }
            break;
        case KokoroAneVariant::mandarin: bytes = fetch("ANE-zh/voices/" + voice + ".bin", pins.baseRevision, stop); break;
        // Japanese is the one variant that gets here: `validateVoice` has already refused Spanish
        // and French.
        default: bytes = fetch("ANE-ja/voices/" + voice + ".bin", pins.baseRevision, stop); break;
    }
    // Checked before writing, so a bad download does not land in voices/ as a candidate for later
    // calls.
    if (!validVoiceData(bytes))
        throw KokoroAneError(KokoroAneError::InvalidVoicePack{"Invalid downloaded voice size"});
    const fs::path target = root / "voices" / (voice + ".bin");
    writeInto(target, bytes);
    return target;
}

}  // namespace nimbrel
