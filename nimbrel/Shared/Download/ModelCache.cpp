/*
 * Keeps a model folder on disk in step with one repository revision. A marker file ties the folder
 * to its revision: agreesWithRevision() reads it, and prepareForDownload() wipes a folder that
 * disagrees. adoptLegacyCache() instead rescues an untagged folder by comparing its contents with
 * the listing, so it has to run before prepareForDownload(), which would delete such a folder for
 * any revision but "main". The remaining functions report what is missing, broken or too short,
 * and remove what cannot be used. Listed paths pass through localPath() and then inside() before
 * they touch the disk.
 */
#include "nimbrel/Shared/Download/ModelCache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "nimbrel/Shared/Download/DownloadLog.hpp"
#include "nimbrel/Shared/Download/ModelHub+Internal.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;

namespace {

// The final newline is harmless to the comparison, since agreesWithRevision() trims white space
// from both ends.
void writeMarker(const fs::path& folder, const std::string& revision) {
    files::writeAtomically(folder / ModelCache::kRevisionMarker, revision + "\n");
}

// Whether a local file matches a listed one: same size when listed, and the
// same content identifier. A file without an identifier never matches.
bool hasMatchingContent(const RemoteFile& remote, const fs::path& local) {
    if (!remote.contentID) return false;
    // lstat does not follow links, so a symbolic link fails the regular-file test below and never
    // matches, whatever it points to.
    struct stat st {};
    if (::lstat(local.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        throw files::FileError(local, "cannot inspect", errno);
    }
    if (!S_ISREG(st.st_mode)) return false;
    // A negative listed size means there is no size to compare. Testing the size first spares
    // hashing a file that cannot match.
    if (remote.size >= 0 && remote.size != static_cast<std::int64_t>(st.st_size)) return false;
    const bool lfs = remote.contentID->kind == RemoteFile::ContentID::Kind::lfsSHA256;
    const std::string wanted = orvanta::platform::asciiLowercased(remote.contentID->value);
    // A SHA-256 has 64 hex digits and a git blob SHA-1 has 40. An identifier of any other form can
    // prove nothing, so the file counts as different.
    if (wanted.size() != (lfs ? 64u : 40u) || wanted.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    try {
        const std::string actual = lfs ? orvanta::platform::crypto::sha256FileHex(local)
                                       : orvanta::platform::crypto::gitBlobSha1FileHex(local);
        return actual == wanted;
    } catch (...) {
        // The file can vanish between lstat and hashing; that is a mismatch, while other read
        // errors still reach the caller.
        if (ModelCache::isMissingFile(std::current_exception())) return false;
        throw;
    }
}

// Splits at "/" and drops empty parts, so "a//b/" gives "a" and "b".
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) out.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

void removeIgnoringMissing(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot delete", path, ec);
}

}  // namespace

CompiledModelLayoutError::CompiledModelLayoutError(Code code, fs::path path, std::string description)
    : code_(code), path_(std::move(path)), description_(std::move(description)) {}

std::string ModelCache::localPath(const std::string& listedPath, const std::optional<std::string>& subPath) {
    // The added slash makes the prefix end at a folder boundary: with sub-path "en", "en/x.bin"
    // becomes "x.bin", but "english/x.bin" stays whole.
    if (subPath && listedPath.starts_with(*subPath + "/")) return listedPath.substr(subPath->size() + 1);
    return listedPath;
}

// Tests the text of the path first and then where its links lead. The result is the plain join,
// not the resolved path, so callers that use lstat or delete still act on the entry itself.
std::optional<fs::path> ModelCache::inside(const fs::path& folder, const std::string& relative) {
    if (!files::isSafeRelativePath(relative)) return std::nullopt;
    if (!files::resolveUnder(folder, relative)) return std::nullopt;
    return folder / relative;
}

bool ModelCache::isMissingFile(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CompiledModelLayoutError& e) {
        if (e.code() == CompiledModelLayoutError::Code::fileNoSuchFile) return true;
    } catch (const fs::filesystem_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return true;
    } catch (const files::FileError& e) {
        if (e.errorNumber() == ENOENT) return true;
    } catch (...) {
    }
    // Rethrown a second time because one exception object can be both a known error type and a
    // nested_exception. The handlers above would catch it by its own type and hide the inner
    // error, so each level is tested first by code and then by what it wraps.
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return isMissingFile(nested.nested_ptr());
    } catch (...) {
    }
    return false;
}

bool ModelCache::agreesWithRevision(const fs::path& folder, const std::string& revision) {
    std::optional<std::string> marker;
    try {
        marker = files::readFileIfExists(folder / kRevisionMarker);
    } catch (...) {
    }
    // An unreadable marker is treated like an absent one, and an untagged folder stands for "main"
    // only.
    if (!marker) return revision == "main";
    const auto decoded = orvanta::platform::decodeUtf8(*marker);
    if (!decoded) return false;
    std::u32string_view text = *decoded;
    while (!text.empty() && orvanta::platform::isUnicodeWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && orvanta::platform::isUnicodeWhitespace(text.back())) text.remove_suffix(1);
    return orvanta::platform::encodeUtf8(text) == revision;
}

std::optional<ModelCache::LegacyContents> ModelCache::legacyCacheContents(const fs::path& folder,
                                                                           const std::string& revision) {
    if (revision == "main") return std::nullopt;
    if (modelhub::itemExists(folder / kRevisionMarker)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    // Entries are compared with this link-free path; otherwise a folder reached through a link
    // would make its own contents seem to lie outside.
    const fs::path resolved = fs::canonical(folder);
    LegacyContents contents;
    if (resolved.extension() == ".mlmodelc") contents.bundles.insert("");
    fs::recursive_directory_iterator it(resolved, fs::directory_options::skip_permission_denied, ec);
    if (ec) return contents;
    // A failed increment turns the iterator into the end iterator, so the walk stops and what was
    // collected so far is returned.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        // An entry whose links lead out of the folder is not the folder's to keep or delete.
        std::error_code rc;
        const fs::path real = fs::weakly_canonical(entry, rc);
        if (rc || !files::isInside(resolved, real) || it->is_symlink()) {
            // Links are passed over even when they point back inside; recursion is switched off so
            // that nothing below such an entry is visited.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        const std::string relative = entry.lexically_relative(resolved).generic_string();
        if (entry.extension() == ".mlmodelc") {
            contents.bundles.insert(relative);
            // A bundle is kept or deleted as a unit, so its files are not collected one by one.
            it.disable_recursion_pending();
            continue;
        }
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag")) continue;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            throw files::FileError(entry, "cannot inspect", errno);
        }
        if (S_ISREG(st.st_mode)) contents.files.insert(relative);
    }
    return contents;
}

// Works in two phases: it first sorts listed and found items into verified, stale bundles and
// stale loose files without changing the disk, then deletes and tags. One bad file condemns its
// whole bundle. If "M.mlmodelc/a" matches and "M.mlmodelc/b" does not, all of "M.mlmodelc" goes,
// including the good file.
void ModelCache::adoptLegacyCache(const fs::path& folder, const std::string& revision,
                                  const std::vector<RemoteFile>& listed, const std::optional<std::string>& subPath) {
    const auto legacy = legacyCacheContents(folder, revision);
    if (!legacy) return;
    const bool folderIsBundle = folder.extension() == ".mlmodelc";
    std::set<std::string> expectedBundles, expectedFiles, bundlesToRemove;
    std::vector<fs::path> looseToRemove;
    std::vector<std::pair<fs::path, std::optional<std::string>>> verified;

    for (const RemoteFile& remote : listed) {
        const std::string local = localPath(remote.path, subPath);
        const auto url = inside(folder, local);
        if (!url) continue;  // never touched: it would lead out of the folder
        std::optional<std::string> bundle;
        if (folderIsBundle) {
            bundle = "";
        } else {
            std::string joined;
            // Finds the outermost bundle on the path: "x/M.mlmodelc/w/y.bin" yields
            // "x/M.mlmodelc". A path without one leaves bundle unset, and the file is judged
            // alone.
            for (const auto& part : components(local)) {
                joined += (joined.empty() ? "" : "/") + part;
                if (part.ends_with(".mlmodelc")) {
                    bundle = joined;
                    break;
                }
            }
        }
        if (bundle) expectedBundles.insert(*bundle);
        expectedFiles.insert(local);
        if (hasMatchingContent(remote, *url)) {
            verified.emplace_back(*url, bundle);
        } else if (bundle) {
            // A listed file that is absent also fails the match, so an incomplete bundle is
            // removed as well.
            bundlesToRemove.insert(*bundle);
        } else {
            looseToRemove.push_back(*url);
        }
    }
    // Whatever the listing does not mention is stale too and joins the removals.
    for (const auto& b : legacy->bundles)
        if (!expectedBundles.contains(b)) bundlesToRemove.insert(b);
    for (const auto& f : legacy->files)
        if (!expectedFiles.contains(f))
            if (auto url = inside(folder, f)) looseToRemove.push_back(*url);

    std::vector<fs::path> removals;
    for (const auto& b : bundlesToRemove) {  // a std::set: already sorted
        if (b.empty()) {
            // The empty name stands for the folder itself, so everything goes; the folder is
            // created again before the marker is written.
            removals.push_back(folder);
        } else if (auto url = inside(folder, b)) {
            removals.push_back(*url);
        }
    }
    removals.insert(removals.end(), looseToRemove.begin(), looseToRemove.end());
    for (const auto& loose : looseToRemove) {
        removals.push_back(fs::path(loose).concat(".partial"));
        removals.push_back(fs::path(loose).concat(".partial.etag"));
    }
    for (const auto& [url, bundle] : verified) {
        // This bundle is already in the removals, along with the side files in it.
        if (bundle && bundlesToRemove.contains(*bundle)) continue;
        removals.push_back(fs::path(url).concat(".partial"));
        removals.push_back(fs::path(url).concat(".partial.etag"));
    }
    // The order matters: the marker comes last. If a deletion throws, the folder stays untagged
    // and a later call can adopt it again; with a marker in place, legacyCacheContents() would
    // return none.
    for (const auto& path : removals) removeIgnoringMissing(path);
    files::createPrivateDirectory(folder);
    writeMarker(folder, revision);
}

void ModelCache::prepareForDownload(const fs::path& folder, const std::string& revision) {
    // No marker is needed on this path: either a matching one exists or the revision is "main".
    if (agreesWithRevision(folder, revision)) {
        files::createPrivateDirectory(folder);
        return;
    }
    if (modelhub::itemExists(folder)) fs::remove_all(folder);
    files::createPrivateDirectory(folder);
    if (revision != "main") writeMarker(folder, revision);
}

// Walks down from the top, one component at a time, so that only the entry actually in the way is
// removed and the folders above it keep their contents.
void ModelCache::createDirectoryRobustly(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    fs::path built = folder.is_absolute() ? fs::path("/") : fs::path();
    for (const auto& part : folder.relative_path()) {
        built /= part;
        struct stat st {};
        if (::lstat(built.c_str(), &st) != 0) {
            if (errno != ENOENT) throw files::FileError(built, "cannot inspect", errno);
            // Nothing exists below the first missing component, so the rest of the path can be
            // created in one call.
            files::createPrivateDirectory(folder);
            return;
        }
        if (S_ISDIR(st.st_mode)) continue;
        // A link to a folder serves as a folder. A dangling link, or one to a plain file, falls
        // through and is replaced.
        if (S_ISLNK(st.st_mode) && fs::is_directory(built, ec)) continue;
        downloadLogger().warning("Removing file blocking directory creation: " + built.string());
        fs::remove(built);
        fs::create_directory(built);
        // create_directory applies the process umask, so owner-only access is set explicitly.
        fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace);
    }
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
    std::vector<std::string> out;
    for (const auto& name : requiredFiles) {
        const fs::path path = folder / name;
        if (name.ends_with(".mlmodelc")) {
            try {
                validateCompiledModelLayout(path, name);
            } catch (...) {
                // Any failure of the layout check counts as incomplete, not just a missing folder.
                out.push_back(name);
                continue;
            }
            std::error_code ec;
            bool unfinished = false;
            // A ".partial" file at any depth marks the bundle as unfinished, even when its model
            // file is already there. Errors during the walk end it without marking the bundle.
            for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".partial") {
                    unfinished = true;
                    break;
                }
            if (unfinished) out.push_back(name);
        } else if (!modelhub::itemExists(path)) {
            out.push_back(name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> out;
    for (const auto& name : models)
        if (!modelhub::itemExists(folder / name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

// The two codes matter to isMissingFile(): only the first counts as a missing file, while a plain
// file in the folder's place or an absent model file counts as corrupt. A path whose status cannot
// be read is reported as missing.
void ModelCache::validateCompiledModelLayout(const fs::path& model, const std::string& name) {
    std::error_code ec;
    const auto status = fs::status(model, ec);
    if (!fs::exists(status))
        throw CompiledModelLayoutError(CompiledModelLayoutError::Code::fileNoSuchFile, model,
                                       "Model file not found: " + name);
    if (!fs::is_directory(status))
        throw CompiledModelLayoutError(CompiledModelLayoutError::Code::fileReadCorruptFile, model,
                                       "Model path is not a directory: " + name);
    const fs::path compiled = model / kCompiledModelFile;
    if (!modelhub::itemExists(compiled)) {
        downloadLogger().error(std::string("Missing ") + kCompiledModelFile + " in " + name);
        throw CompiledModelLayoutError(CompiledModelLayoutError::Code::fileReadCorruptFile, compiled,
                                       std::string("Missing ") + kCompiledModelFile + " in model: " + name);
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& folder) {
    if (!modelhub::itemExists(folder)) return;
    std::error_code ec;
    // The error_code overload reports a failed deletion instead of throwing, so the caller can go
    // on and download over the remains.
    fs::remove_all(folder, ec);
    if (!ec) {
        downloadLogger().info("Successfully deleted corrupted cache at " + folder.string());
        return;
    }
    if (ec == std::errc::no_such_file_or_directory) return;
    downloadLogger().warning("Failed to delete cache: " + ec.message());
    downloadLogger().info("Will attempt to overwrite during re-download");
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> out;
    for (const RemoteFile& file : remote) {
        // With no positive listed size there is nothing to fall short of.
        if (file.size <= 0) continue;
        const std::string local = localPath(file.path, subPath);
        // Stays 0 when the file is absent, unreadable or outside the folder, so a listed 10-byte
        // "a.bin" that is missing appears as "a.bin (0/10 bytes)". Files larger than listed are
        // not reported.
        std::int64_t size = 0;
        if (auto url = inside(folder, local)) {
            std::error_code ec;
            const auto bytes = fs::file_size(*url, ec);
            if (!ec) size = static_cast<std::int64_t>(bytes);
        }
        if (size < file.size)
            out.push_back(local + " (" + std::to_string(size) + "/" + std::to_string(file.size) + " bytes)");
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace nimbrel
