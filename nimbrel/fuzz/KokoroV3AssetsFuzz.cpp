// Reads arbitrary bytes as each JSON document of the version 3 Kokoro
// checkpoint: a language manifest (then the files it selects and the check of
// its dependencies), the cached base package index "base-index-v3.json"
// through the loader that trusts or replaces it, and an English voice. Each
// refuses only with DecodingError or KokoroAneError; every path it keeps is
// relative and stays inside its folder, and a decoded voice is a whole table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "nimbrel/fuzz/QuietLogs.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

using Assets = nimbrel::KokoroAneV3Assets;

bool safePath(const std::string& path) {
    try {
        Assets::validatePath(path);
        return true;
    } catch (const nimbrel::KokoroAneError&) {
        return false;
    }
}

// The accepted English manifest whose base packages the cached index lists.
Assets::Manifest englishManifest() {
    Assets::Manifest manifest;
    manifest.schemaVersion = 1;
    manifest.language = "en";
    manifest.base.repoId = std::string(Assets::repositoryId);
    manifest.base.revision = std::string(40, 'b');
    manifest.base.directory = "ANE";
    for (const auto model : Assets::originalBaseModels()) manifest.base.models.emplace_back(model);
    return manifest;
}

void manifestDocument(std::string_view bytes) {
    try {
        const auto manifest = Assets::decodeManifest(bytes);
        for (const auto& file : Assets::selectedFiles(manifest))
            if (!safePath(file.path)) std::abort();
        (void)Assets::packagePrefixes(manifest.base);
        Assets::Pins pins;
        pins.baseRevision = manifest.base.revision;
        for (const auto variant : nimbrel::allKokoroAneVariants) {
            try {
                Assets::acceptManifest(manifest, variant, pins);
            } catch (const nimbrel::KokoroAneError&) {
            }
        }
    } catch (const Assets::DecodingError&) {
    } catch (const nimbrel::KokoroAneError&) {
    }
}

void cachedBaseIndex(std::string_view bytes, const orvanta::fuzzing::ScratchFolder& scratch) {
    static const Assets::Manifest manifest = englishManifest();
    std::ofstream(scratch / Assets::baseIndexFile, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    try {
        // Without pins a refused cache cannot be listed again: only the cache is read.
        const auto entries = Assets::baseIndex(manifest, scratch.path(), Assets::Pins{});
        const auto prefixes = Assets::packagePrefixes(manifest.base);
        for (const auto& entry : entries) {
            bool named = false;
            for (const auto& prefix : prefixes) named = named || entry.path.starts_with(prefix);
            if (entry.type != "file" || !named || !safePath(entry.path)) std::abort();
        }
    } catch (const nimbrel::KokoroAneError&) {
    }
}

void englishVoice(std::string_view bytes) {
    try {
        const std::string voice = Assets::decodeEnglishVoice(bytes);
        if (!Assets::validVoiceData(voice)) std::abort();
    } catch (const Assets::DecodingError&) {
    } catch (const nimbrel::KokoroAneError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    nimbrel::fuzzing::quietLogs();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    manifestDocument(bytes);
    cachedBaseIndex(bytes, scratch);
    englishVoice(bytes);
    return 0;
}
