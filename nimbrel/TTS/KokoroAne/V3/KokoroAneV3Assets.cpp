/*
 * Holds the rules of the checkpoint without touching disk or network: which pins are well formed,
 * which languages, voices and paths are allowed, and what a complete manifest contains. JSON text
 * goes through strict readers into plain structs, and structural errors surface as
 * `DecodingError`. Meaning is judged separately, by `acceptManifest` for the dependencies and
 * `selectedFiles` for the file list. Downloaded bytes are then compared through `matches`, or
 * through `validVoiceData` for voices. The functions share no mutable state, so their order
 * matters only in that a manifest must be decoded before it is judged.
 */
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"

namespace nimbrel {

namespace crypto = orvanta::platform::crypto;
using json = nlohmann::json;
using Assets = KokoroAneV3Assets;

namespace {

[[noreturn]] void downloadFailed(std::string reason) {
    throw KokoroAneError(KokoroAneError::DownloadFailed{std::move(reason)});
}

[[noreturn]] void invalidVoicePack(std::string reason) {
    throw KokoroAneError(KokoroAneError::InvalidVoicePack{std::move(reason)});
}

// Upper-case digits are refused because digests are compared as text with the lower-case output of
// the hash helpers.
bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string sha256Hex(std::string_view bytes) { return crypto::hexEncode(crypto::sha256(crypto::asBytes(bytes))); }

// Strict member readers: the documents are ours, so a missing member or a
// member of another JSON type is a broken document, never a default.
const json& member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) throw Assets::DecodingError(std::string("missing member \"") + name + "\"");
    return *it;
}

std::string stringMember(const json& object, const char* name) {
    const json& value = member(object, name);
    if (!value.is_string()) throw Assets::DecodingError(std::string("member \"") + name + "\" is not a string");
    return value.get<std::string>();
}

std::int64_t integerValue(const json& value, const char* name) {
    // The library counts unsigned values as integers, so one above the signed maximum needs its
    // own test: 9223372036854775808 would otherwise wrap to a negative number. A value written as
    // 1.0 is a floating-point number and is refused too.
    if (value.is_number_integer() && !(value.is_number_unsigned() &&
                                       value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
        return value.get<std::int64_t>();
    throw Assets::DecodingError(std::string("member \"") + name + "\" is not a 64-bit integer");
}

const json& objectMember(const json& object, const char* name) {
    const json& value = member(object, name);
    if (!value.is_object()) throw Assets::DecodingError(std::string("member \"") + name + "\" is not an object");
    return value;
}

const json& arrayMember(const json& object, const char* name) {
    const json& value = member(object, name);
    if (!value.is_array()) throw Assets::DecodingError(std::string("member \"") + name + "\" is not an array");
    return value;
}

// Turns the library's parse errors into `DecodingError`, so callers need not know which JSON
// library is in use.
json parse(std::string_view bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::exception& e) {
        throw Assets::DecodingError(e.what());
    }
}

// An absent or null optional member gives nothing; any other type is an error.
const json* optionalMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Checks types, not values: a negative byte count decodes here and is refused later by `matches`.
Assets::File decodeFile(const json& value) {
    if (!value.is_object()) throw Assets::DecodingError("a file entry is not an object");
    Assets::File file;
    file.path = stringMember(value, "path");
    file.bytes = integerValue(member(value, "bytes"), "bytes");
    file.sha256 = stringMember(value, "sha256");
    return file;
}

// Type and path are required; size, oid and lfs may be absent or null. An entry lacking size or
// digest still decodes, but `matches` cannot accept any content for it.
Assets::TreeFile decodeTreeFile(const json& value) {
    if (!value.is_object()) throw Assets::DecodingError("a tree entry is not an object");
    Assets::TreeFile entry;
    entry.type = stringMember(value, "type");
    entry.path = stringMember(value, "path");
    if (const json* size = optionalMember(value, "size")) entry.size = integerValue(*size, "size");
    if (const json* oid = optionalMember(value, "oid")) {
        if (!oid->is_string()) throw Assets::DecodingError("member \"oid\" is not a string");
        entry.oid = oid->get<std::string>();
    }
    // An lfs object without an oid is an error rather than a fallback to the git digest, which
    // would describe the wrong content.
    if (const json* lfs = optionalMember(value, "lfs")) {
        if (!lfs->is_object()) throw Assets::DecodingError("member \"lfs\" is not an object");
        entry.lfs = Assets::TreeFile::LFS{stringMember(*lfs, "oid")};
    }
    return entry;
}

}  // namespace

// Placeholders: no checkpoint has been pinned yet (see the header).
Assets::Pins Assets::Pins::published() { return Pins{}; }

// Looks at form, not at whether the commits or digests exist. Pins for one language can be set
// while another's are missing, since only this variant's digest is looked up.
bool Assets::Pins::isSet(KokoroAneVariant variant) const {
    if (!isLowerHex(manifestRevision, 40) || !isLowerHex(baseRevision, 40)) return false;
    const auto digest = manifestDigests.find(variant);
    if (digest == manifestDigests.end() || !isLowerHex(digest->second, 64)) return false;
    if (variant == KokoroAneVariant::english)
        return englishVocab.path == "vocab.json" && englishVocab.bytes >= 0 && isLowerHex(englishVocab.sha256, 64);
    return true;
}

void Assets::requirePins(const Pins& pins, KokoroAneVariant variant) {
    if (!pins.isSet(variant)) downloadFailed("ANE-v3 checkpoint pins are not set");
}

// Names as the manifest spells them, which is not always how the packages are published;
// `packageOf` does that mapping. `acceptManifest` demands exactly this set.
const std::array<std::string_view, 7>& Assets::originalBaseModels() {
    static constexpr std::array<std::string_view, 7> names{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment",
                                                          "KokoroProsody",  "KokoroNoise_v2",   "KokoroVocoder",
                                                          "KokoroTail"};
    return names;
}

// Paths without the ".mlpackage" suffix; `selectedFiles` adds it when it looks for them.
const std::array<std::string_view, 5>& Assets::requiredSelectedPackages() {
    static constexpr std::array<std::string_view, 5> names{"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                          "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                          "decoder/KokoroDecoderPre_200"};
    return names;
}

std::string Assets::languageCode(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return "en";
        case KokoroAneVariant::mandarin: return "zh";
        case KokoroAneVariant::japanese: return "ja";
        case KokoroAneVariant::spanish: return "es";
        case KokoroAneVariant::french: return "fr";
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // return.
    return "en";
}

// An empty result is what marks a variant as unsupported: `validateVariant` and `validateVoice`
// both decide by it. Adding a language therefore starts here, together with `voicePrefixes`.
std::optional<std::string> Assets::baseDirectory(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english:
        case KokoroAneVariant::japanese: return "ANE";
        case KokoroAneVariant::mandarin: return "ANE-zh";
        default: return std::nullopt;
    }
}

std::vector<std::string> Assets::voicePrefixes(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return {"af_", "am_", "bf_", "bm_"};
        case KokoroAneVariant::mandarin: return {"zf_", "zm_"};
        case KokoroAneVariant::japanese: return {"jf_", "jm_"};
        default: return {};
    }
}

void Assets::validateVariant(KokoroAneVariant variant) {
    if (!baseDirectory(variant))
        throw KokoroAneError(
            KokoroAneError::InputProcessingFailed{"ANE-v3 currently supports English, Japanese and Mandarin"});
}

// The name must start with one of the language's prefixes and use only lower-case letters, digits
// and underscores. For English "bf_a1" passes, "zf_a1" has the wrong prefix and "bf_a/1" has a
// forbidden character. Excluding slashes and dots matters because `ensureVoice` builds file names
// from the result. An empty name fails for lack of a prefix.
void Assets::validateVoice(const std::string& voice, KokoroAneVariant variant) {
    if (!baseDirectory(variant)) invalidVoicePack("Unsupported ANE-v3 language");
    bool prefixed = false;
    for (const auto& p : voicePrefixes(variant)) prefixed = prefixed || voice.starts_with(p);
    bool plain = true;
    for (const char c : voice)
        plain = plain && ((c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'));
    if (!prefixed || !plain)
        invalidVoicePack("Voice '" + voice + "' does not belong to " + std::string(toRaw(variant)));
}

void Assets::validatePath(const std::string& path) {
    // A leading slash would make the path absolute and replace the cache root when joined. "?" and
    // "#" would cut a URL short, "%" could hide an encoded dot or slash, and a backslash is a
    // separator on some platforms.
    bool safe = !path.empty() && path.front() != '/' && path.find_first_of("\\?#%") == std::string::npos;
    for (std::size_t start = 0; safe;) {
        const std::size_t slash = path.find('/', start);
        // On the last piece `slash` is npos, so the count is huge and `substr` clips it to the
        // end. "a/../b" fails at the second piece, "a//b" at an empty one, and "a/" at the empty
        // piece after its final slash.
        const std::string_view piece = std::string_view(path).substr(start, slash - start);
        safe = !piece.empty() && piece != "." && piece != "..";
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (!safe) downloadFailed("Unsafe asset path: " + path);
}

// English sits at the top of the versioned folder, the others one level down: "ANE-v3" against
// "ANE-v3/zh".
std::string Assets::prefix(KokoroAneVariant variant) {
    if (variant == KokoroAneVariant::english) return "ANE-v3";
    return "ANE-v3/" + languageCode(variant);
}

// Narrows the manifest to the files an install needs and refuses a list that is not whole. Paths
// are checked for the entire list, so one bad path rejects the manifest even if that file would
// not be selected.
std::vector<Assets::File> Assets::selectedFiles(const Manifest& manifest) {
    if (manifest.schemaVersion != 1) downloadFailed("Unsupported v3 manifest");
    for (const File& file : manifest.files) validatePath(file.path);

    std::vector<File> selected;
    for (const File& file : manifest.files) {
        const std::string& p = file.path;
        // Kept are package members under fast/ or decoder/, the two named JSON files, and
        // top-level .bin files, which are the voices. Anything else is left out without an error.
        const bool package = (p.starts_with("fast/") || p.starts_with("decoder/")) &&
                             p.find(".mlpackage/") != std::string::npos;
        const bool voice = p.find('/') == std::string::npos && p.ends_with(".bin");
        if (package || p == "fast/native-source.json" || p == "vocab.json" || voice) selected.push_back(file);
    }

    std::set<std::string> paths;
    bool complete = true;
    // `insert` stands on the left of && so that it still runs once `complete` is false. A repeated
    // path makes the manifest incomplete, since two entries could name different digests for one
    // file.
    for (const File& file : selected) complete = paths.insert(file.path).second && complete;
    complete = complete && paths.contains("fast/native-source.json");
    // A package counts as present if its Manifest.json is listed; its other members are not looked
    // for here.
    for (const auto package : requiredSelectedPackages())
        complete = complete && paths.contains(std::string(package) + ".mlpackage/Manifest.json");
    if (!complete) downloadFailed("Incomplete v3 manifest");
    return selected;
}

// The size test comes first and spares hashing bytes of the wrong length. The negative check must
// precede the cast, which would make such a size a huge number.
bool Assets::matches(std::string_view bytes, const File& file) {
    if (file.bytes < 0 || bytes.size() != static_cast<std::uint64_t>(file.bytes)) return false;
    return sha256Hex(bytes) == file.sha256;
}

bool Assets::matches(std::string_view bytes, const TreeFile& entry) {
    if (!entry.size || *entry.size < 0 || bytes.size() != static_cast<std::uint64_t>(*entry.size)) return false;
    // The LFS digest takes precedence because git itself stores only a small pointer file for such
    // entries, so their git digest does not describe the downloaded bytes.
    if (entry.lfs) return sha256Hex(bytes) == entry.lfs->oid;
    if (!entry.oid) return false;
    crypto::Sha1 sha1;
    // Git hashes a header before the content: for 12 bytes it is "blob 12" and one NUL byte. The
    // NUL is appended as a one-character string because a plain literal would stop at it when
    // converted.
    sha1.update("blob " + std::to_string(bytes.size()) + std::string(1, '\0')).update(bytes);
    const auto digest = sha1.finalize();
    return crypto::hexEncode(digest) == *entry.oid;
}

// Accepts exactly 510 rows of 256 four-byte floats, 522240 bytes, none infinite or NaN. The fixed
// size is a multiple of 4, so reading up to i + 3 stays in bounds.
bool Assets::validVoiceData(std::string_view bytes) {
    if (bytes.size() != voiceDataBytes) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Little-endian: the exponent sits in bits 23-30 of the word.
        const auto b2 = static_cast<std::uint8_t>(bytes[i + 2]);
        const auto b3 = static_cast<std::uint8_t>(bytes[i + 3]);
        // An exponent of all ones marks infinity or NaN. Infinity is 0x7F800000, so b3 is 0x7F and
        // b2 has its top bit set: refused. 1.0 is 0x3F800000, where b3 is 0x3F: accepted.
        if ((b3 & 0x7f) == 0x7f && (b2 & 0x80) == 0x80) return false;
    }
    return true;
}

// Converts a JSON voice, an object with members "1" to "510" of 256 numbers each, into the binary
// layout `validVoiceData` accepts. Structural faults throw `DecodingError`; a missing or wrongly
// sized row throws `InvalidVoicePack`. Members with other names must still be number arrays but do
// not reach the output.
std::string Assets::decodeEnglishVoice(std::string_view document) {
    const json root = parse(document);
    if (!root.is_object()) throw DecodingError("an English voice is not a JSON object");
    // Every member must be an array of numbers a 32-bit float can hold.
    std::map<std::string, std::vector<float>> rows;
    for (const auto& [name, value] : root.items()) {
        if (!value.is_array()) throw DecodingError("voice member \"" + name + "\" is not an array");
        std::vector<float> numbers;
        numbers.reserve(value.size());
        for (const json& number : value) {
            if (!number.is_number()) throw DecodingError("voice member \"" + name + "\" holds a non-number");
            const double d = number.get<double>();
            // Tested before the cast, because converting a double beyond the float range is
            // undefined behaviour.
            if (std::fabs(d) > double(std::numeric_limits<float>::max()))
                throw DecodingError("voice member \"" + name + "\" holds a number out of float range");
            numbers.push_back(static_cast<float>(d));
        }
        rows.emplace(name, std::move(numbers));
    }

    std::string out;
    out.reserve(voiceDataBytes);
    // Rows are looked up by number because the map sorts its keys as text, with "10" before "2".
    // Row r starts at byte (r - 1) * 1024, so row 1 is at 0 and row 510 ends at 522240.
    for (int row = 1; row <= 510; ++row) {
        const auto found = rows.find(std::to_string(row));
        bool valid = found != rows.end() && found->second.size() == 256;
        if (valid)
            for (const float v : found->second) valid = valid && std::isfinite(v);
        if (!valid) invalidVoicePack("Invalid English voice row " + std::to_string(row));
        for (const float v : found->second) {
            std::uint32_t word = std::bit_cast<std::uint32_t>(v);
            char le[4];
            // Shifting the bytes out lowest first gives little-endian output whatever the host's
            // byte order: 1.0 becomes 00 00 80 3F.
            for (int k = 0; k < 4; ++k) le[k] = static_cast<char>((word >> (8 * k)) & 0xff);
            out.append(le, 4);
        }
    }
    return out;
}

void Assets::acceptManifest(const Manifest& manifest, KokoroAneVariant variant, const Pins& pins) {
    // Compared as sets, so the order of the models and repeated names do not matter, but a missing
    // or extra model does.
    const std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    const std::set<std::string> expected(originalBaseModels().begin(), originalBaseModels().end());
    // An unsupported variant is refused as well: its empty `baseDirectory` does not equal any
    // string.
    if (manifest.language != languageCode(variant) || manifest.base.repoId != repositoryId ||
        manifest.base.revision != pins.baseRevision || manifest.base.directory != baseDirectory(variant) ||
        models != expected)
        downloadFailed("Unexpected v3 checkpoint dependencies");
}

// Checks structure alone and ignores members it does not know. The caller must still run
// `acceptManifest` and `selectedFiles` before acting on the result.
Assets::Manifest Assets::decodeManifest(std::string_view bytes) {
    const json root = parse(bytes);
    if (!root.is_object()) throw DecodingError("a v3 manifest is not a JSON object");
    Manifest manifest;
    manifest.schemaVersion = integerValue(member(root, "schema_version"), "schema_version");
    manifest.language = stringMember(root, "language");
    const json& base = objectMember(root, "base");
    manifest.base.repoId = stringMember(base, "repo_id");
    manifest.base.revision = stringMember(base, "revision");
    manifest.base.directory = stringMember(base, "directory");
    for (const json& model : arrayMember(base, "models")) {
        if (!model.is_string()) throw DecodingError("a base model name is not a string");
        manifest.base.models.push_back(model.get<std::string>());
    }
    for (const json& file : arrayMember(root, "files")) manifest.files.push_back(decodeFile(file));
    return manifest;
}

// Reads both a hub listing page and the cached index, so the two must keep the same member names.
// One malformed entry rejects the whole document.
std::vector<Assets::TreeFile> Assets::decodeTreeFiles(std::string_view bytes) {
    const json root = parse(bytes);
    if (!root.is_array()) throw DecodingError("a tree listing is not a JSON array");
    std::vector<TreeFile> entries;
    entries.reserve(root.size());
    for (const json& value : root) entries.push_back(decodeTreeFile(value));
    return entries;
}

// Writes the form `decodeTreeFiles` reads. Sizes and digests are included so that later runs can
// check base files without listing the hub again.
std::string Assets::encodeTreeFiles(const std::vector<TreeFile>& entries) {
    json array = json::array();
    for (const TreeFile& entry : entries) {
        // The library reads a braced list of string-keyed pairs as an object, not as an array of
        // arrays. Absent optionals are left out below, so they decode as absent again.
        json object{{"type", entry.type}, {"path", entry.path}};
        if (entry.size) object["size"] = *entry.size;
        if (entry.oid) object["oid"] = *entry.oid;
        if (entry.lfs) object["lfs"] = json{{"oid", entry.lfs->oid}};
        array.push_back(std::move(object));
    }
    return array.dump();
}

}  // namespace nimbrel
