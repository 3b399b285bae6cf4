#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/Shared/Download/RemoteFile.hpp"

namespace nimbrel {

// A compiled model folder that is missing or not laid out as the model
// runtime expects (the codes of the platform's file errors).
class CompiledModelLayoutError : public std::exception {
public:
    enum class Code { fileNoSuchFile = 4, fileReadCorruptFile = 259 };
    CompiledModelLayoutError(Code code, std::filesystem::path path, std::string description);
    Code code() const noexcept { return code_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Code code_;
    std::filesystem::path path_;
    std::string description_;
};

// File-system operations on one model folder: the revision marker,
// completeness tests, the compiled-model layout check, adoption of an
// untagged folder, repair and purge. Paths that come from a listing or from
// the folder's own contents are used only while they stay inside the folder.
// Callers serialise operations on one folder (ModelHub holds its lock).
struct ModelCache {
    static constexpr const char* kRevisionMarker = ".nimbrel-revision";
    // What makes a compiled model folder complete (the ONNX graph here).
    static constexpr const char* kCompiledModelFile = "model.onnx";

    struct LegacyContents {
        std::set<std::string> bundles;  // compiled model folders; "" is the folder itself
        std::set<std::string> files;    // regular files outside them, side files left out
        bool operator==(const LegacyContents&) const = default;
    };

    // Whether the folder's marker agrees with `revision` ("main" needs no marker).
    static bool agreesWithRevision(const std::filesystem::path& folder, const std::string& revision);

    // None for "main", a tagged folder, or no folder.
    static std::optional<LegacyContents> legacyCacheContents(const std::filesystem::path& folder,
                                                             const std::string& revision);
    // Keeps the files that match the listing (size and content id), deletes
    // the rest and the side files, then tags the folder.
    static void adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                                 const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);
    // Creates the folder, wiping it first when its marker disagrees.
    static void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);
    // Creates the folder path, replacing plain files that block it.
    static void createDirectoryRobustly(const std::filesystem::path& folder);

    // Required names that are missing, or compiled models that are broken or unfinished; sorted.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles);
    // Names with nothing at folder + name; sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const std::set<std::string>& models);
    // Throws CompiledModelLayoutError unless `model` is a folder holding the compiled model file.
    static void validateCompiledModelLayout(const std::filesystem::path& model, const std::string& name);
    // Deletes the folder; never throws (failures are logged).
    static void purgeCorruptedCache(const std::filesystem::path& folder);
    // "local path (local size/listed size bytes)" for files smaller than listed; sorted.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);
    // A no-such-file error, also when nested.
    static bool isMissingFile(const std::exception_ptr& error);

    // The listed path below the sub-path (the prefix removed when present).
    static std::string localPath(const std::string& listedPath, const std::optional<std::string>& subPath);
    // folder / relative when that stays inside the folder (links included), else none.
    static std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::string& relative);
};

}  // namespace nimbrel
