#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace nimbrel {

// The Kokoro asset generations a model store can install.
enum class KokoroAneVersion { legacy, v3 };

inline constexpr std::array<KokoroAneVersion, 2> allKokoroAneVersions{KokoroAneVersion::legacy, KokoroAneVersion::v3};

constexpr std::string_view toRaw(KokoroAneVersion version) noexcept {
    return version == KokoroAneVersion::v3 ? "v3" : "legacy";
}

constexpr std::optional<KokoroAneVersion> kokoroAneVersionFromRaw(std::string_view raw) noexcept {
    for (const KokoroAneVersion v : allKokoroAneVersions)
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

// The version 3 checkpoint: one hub repository at two pinned commits, every
// file checked against a pinned or listed size and digest before it is
// trusted. Stateless; the cache folder is the only record. The installing
// operations block (call them from a worker thread) and stop between files
// when `stop` is requested (platform::CancellationError).
class KokoroAneV3Assets {
public:
    KokoroAneV3Assets() = delete;

    static constexpr std::string_view repositoryId = "Halvena/kokoro-82m-coreml";
    static constexpr std::string_view baseIndexFile = "base-index-v3.json";
    static constexpr std::string_view manifestFile = "manifest.json";
    static constexpr std::size_t voiceDataBytes = 510 * 256 * 4;

    // Decoding of the checkpoint's JSON documents: malformed text, a missing
    // member or a member of the wrong type.
    class DecodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct File {
        std::string path;
        std::int64_t bytes = 0;
        std::string sha256;
        bool operator==(const File&) const = default;
    };

    struct Manifest {
        struct Base {
            std::string repoId;
            std::string revision;
            std::string directory;
            std::vector<std::string> models;
            bool operator==(const Base&) const = default;
        };
        std::int64_t schemaVersion = 0;
        std::string language;
        Base base;
        std::vector<File> files;
        bool operator==(const Manifest&) const = default;
    };

    struct TreeFile {
        struct LFS {
            std::string oid;
            bool operator==(const LFS&) const = default;
        };
        std::string type;
        std::string path;
        std::optional<std::int64_t> size;
        std::optional<std::string> oid;
        std::optional<LFS> lfs;
        bool operator==(const TreeFile&) const = default;
    };

    // The commits and digests that name the published checkpoint. No
    // published checkpoint has been pinned in this build: `published()` holds
    // unset placeholders, and every operation that would install or fetch
    // with them refuses ("ANE-v3 checkpoint pins are not set") instead of
    // trusting whatever the hub serves. Tests and a later release pass real
    // values.
    struct Pins {
        std::string manifestRevision;  // 40 lower-case hex digits
        std::string baseRevision;      // 40 lower-case hex digits
        // SHA-256 of each supported language's manifest, 64 lower-case hex digits.
        std::map<KokoroAneVariant, std::string> manifestDigests;
        File englishVocab;  // path "vocab.json"

        static Pins published();
        // Both revisions and the variant's manifest digest are well formed,
        // and for English the vocabulary pin too.
        bool isSet(KokoroAneVariant variant) const;
    };

    static const std::array<std::string_view, 7>& originalBaseModels();
    static const std::array<std::string_view, 5>& requiredSelectedPackages();

    // Per-language table.
    static std::string languageCode(KokoroAneVariant variant);
    static std::optional<std::string> baseDirectory(KokoroAneVariant variant);
    static std::vector<std::string> voicePrefixes(KokoroAneVariant variant);

    // Pure checks.
    static void validateVariant(KokoroAneVariant variant);
    static void validateVoice(const std::string& voice, KokoroAneVariant variant);
    static void validatePath(const std::string& path);
    static std::string prefix(KokoroAneVariant variant);
    static std::vector<File> selectedFiles(const Manifest& manifest);
    static bool matches(std::string_view bytes, const File& file);
    static bool matches(std::string_view bytes, const TreeFile& entry);
    static bool validVoiceData(std::string_view bytes);
    static std::string decodeEnglishVoice(std::string_view document);

    // The manifest's dependencies are the pinned base of this language;
    // throws downloadFailed "Unexpected v3 checkpoint dependencies".
    static void acceptManifest(const Manifest& manifest, KokoroAneVariant variant, const Pins& pins);

    // JSON forms (DecodingError on failure).
    static Manifest decodeManifest(std::string_view bytes);
    static std::vector<TreeFile> decodeTreeFiles(std::string_view bytes);
    static std::string encodeTreeFiles(const std::vector<TreeFile>& entries);

    // Base package files of an accepted manifest: from root/"base-index-v3.json"
    // when it is there and still valid, else listed from the hub; the cache
    // file is rewritten on success.
    static std::vector<TreeFile> baseIndex(const Manifest& manifest, const std::filesystem::path& root,
                                           const Pins& pins = Pins::published(), std::stop_token stop = {});
    // "<directory>/<package>.<mlpackage|mlmodelc>/" for each base model.
    static std::vector<std::string> packagePrefixes(const Manifest::Base& base);

    // Installation.
    static std::filesystem::path ensure(KokoroAneVariant variant,
                                        const std::optional<std::filesystem::path>& directory = std::nullopt,
                                        const Pins& pins = Pins::published(), std::stop_token stop = {});
    static std::filesystem::path ensureVoice(const std::string& voice, KokoroAneVariant variant,
                                             const std::filesystem::path& root, const Pins& pins = Pins::published(),
                                             std::stop_token stop = {});
    static std::filesystem::path cacheDirectory(KokoroAneVariant variant,
                                                const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                const Pins& pins = Pins::published());
    static std::string remoteURL(const std::string& path, const std::string& revision);
    static std::string fetch(const std::string& path, const std::string& revision, std::stop_token stop = {});

private:
    static void requirePins(const Pins& pins, KokoroAneVariant variant);
};

}  // namespace nimbrel
