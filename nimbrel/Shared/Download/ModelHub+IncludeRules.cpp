/*
 * Decides which repository paths a listing takes in, and extends listings that turn out too short.
 * The include rule is a predicate the tree lister asks about directories and files alike, so a
 * directory has to pass before anything below it can be reached. The two helpers run further
 * listings with narrower predicates and merge the results: one looks for required names at the
 * repository root, the other for whatever an untagged folder already holds on disk.
 */
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub+Internal.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

bool bundleLike(const std::string& path) {
    return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
           path.find(".mlmodelc/") != std::string::npos || path.find(".mlpackage/") != std::string::npos;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

HFTreeLister::Include ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                const std::vector<std::string>& patterns) {
    // Captured by copy, since the returned rule is used after the arguments of this call are gone.
    return [subPath, patterns](const std::string& path, bool isDirectory) {
        const auto beginsWithPattern = [&](const std::string& text) {
            for (const auto& p : patterns)
                if (text.starts_with(p)) return true;
            return false;
        };
        // The reverse test lets the walk pass through parents: for the pattern "a/b/", directory
        // "a" becomes "a/", which the pattern begins with, so "a" is entered although it matches
        // nothing itself.
        const auto patternBeginsWith = [&](const std::string& text) {
            for (const auto& p : patterns)
                if (p.starts_with(text)) return true;
            return false;
        };
        const std::string asFolder = path + "/";
        if (isDirectory) {
            if (!subPath) return patterns.empty() || beginsWithPattern(path) || patternBeginsWith(asFolder);
            // Must come before the sub-path test, which would let in every bundle below it. With
            // sub-path "v2" and pattern "v2/Enc.mlmodelc/", the directory "v2/Dec.mlmodelc" is
            // refused here.
            if (bundleLike(path) && !patterns.empty()) return beginsWithPattern(asFolder) || patternBeginsWith(asFolder);
            if (path == *subPath || path.starts_with(*subPath + "/")) return true;
            return beginsWithPattern(path) || patternBeginsWith(asFolder);
        }
        if (!subPath) {
            if (patterns.empty() || beginsWithPattern(path) || path.ends_with(".json") || path.ends_with(".txt")) return true;
            // A pattern written as a folder also admits a plain file of that name: "x.bin/" takes
            // the file "x.bin".
            for (const auto& p : patterns)
                if (p == asFolder) return true;
            return false;
        }
        if (!path.starts_with(*subPath + "/")) return false;
        // Files inside a bundle get no pass for their extension, so the .json of a bundle nobody
        // asked for stays out.
        if (bundleLike(path)) return patterns.empty() || beginsWithPattern(path);
        return patterns.empty() || beginsWithPattern(path) || path.ends_with(".json") || path.ends_with(".model") ||
               path.ends_with(".bin");
    };
}

namespace modelhub {

void completeFromRoot(std::vector<RemoteFile>& listing, const std::set<std::string>& requiredNames,
                      const std::string& remotePath, const std::string& revision, const HFTreeLister::Fetch& fetch) {
    std::set<std::string> listedNames;
    // Only last components are compared, so a required "a/vocab.json" counts as listed when any
    // folder in the listing has a vocab.json.
    for (const auto& f : listing) listedNames.insert(lastComponent(f.path));
    std::set<std::string> missing;
    for (const auto& name : requiredNames) {
        // Bundles are folders, and this pass adds plain files only.
        if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
        const std::string last = lastComponent(name);
        if (!listedNames.contains(last)) missing.insert(last);
    }
    if (missing.empty()) return;
    auto found = HFTreeLister::listTree(remotePath, revision, "", [&](const std::string& path, bool isDirectory) {
        // Refusing each directory keeps the walk at the root level.
        return !isDirectory && missing.contains(lastComponent(path));
    }, fetch);
    listing.insert(listing.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& listing, const fs::path& folder, Repo repo,
                                               const std::string& revision, const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles, const HFTreeLister::Fetch& fetch) {
    const auto legacy = ModelCache::legacyCacheContents(folder, revision);
    // Without legacy contents there is nothing more to verify, and no second listing is requested.
    if (!legacy) return listing;
    const std::string remote(RepoInfo::remotePath(repo));
    const auto relative = [&](const std::string& path) { return ModelCache::localPath(path, subPath); };
    std::vector<RemoteFile> legacyListing = HFTreeLister::listTree(
        remote, revision, subPath.value_or(""),
        [&](const std::string& path, bool isDirectory) {
            const std::string q = relative(path);
            // An empty bundle name stands for the folder itself and takes everything. The last
            // test opens the parents of a bundle: for "a/b.mlmodelc", directory "a" passes.
            for (const auto& b : legacy->bundles)
                if (b.empty() || b == q || q.starts_with(b + "/") || (isDirectory && b.starts_with(q + "/"))) return true;
            if (legacy->files.contains(q)) return true;
            if (isDirectory)
                for (const auto& f : legacy->files)
                    if (f.starts_with(q + "/")) return true;
            return false;
        },
        fetch);

    std::set<std::string> remoteNames;
    for (const auto& f : listing) remoteNames.insert(relative(f.path));
    for (const auto& f : legacyListing) remoteNames.insert(relative(f.path));
    std::set<std::string> missingLoose;
    // Names with a slash are left out, because the root pass below compares whole paths and finds
    // root-level files only.
    for (const auto& f : legacy->files)
        if (f.find('/') == std::string::npos && !remoteNames.contains(f)) missingLoose.insert(f);
    if (includeRepoRootFiles && subPath && !missingLoose.empty()) {
        auto root = HFTreeLister::listTree(remote, revision, "", [&](const std::string& path, bool isDirectory) {
            return !isDirectory && missingLoose.contains(path);
        }, fetch);
        legacyListing.insert(legacyListing.end(), std::make_move_iterator(root.begin()), std::make_move_iterator(root.end()));
    }

    std::vector<RemoteFile> result = listing;
    std::set<std::string> seen;
    for (const auto& f : result) seen.insert(f.path);
    // The original entries come first and win; a path found again by the legacy or root listing is
    // dropped.
    for (auto& f : legacyListing)
        if (seen.insert(f.path).second) result.push_back(std::move(f));
    return result;
}

}  // namespace modelhub

}  // namespace nimbrel
