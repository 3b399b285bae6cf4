/*
 * Turns the raw files of a language pack's constants folder into typed values, refusing those
 * whose size or layout does not fit. Plain float files are checked by element count and copied
 * out; a voice goes from a sanitized name to a path, then through the header parser to per-layer
 * caches and offsets copied from the file's bytes. Format problems found here leave as LoadError,
 * while failures of the file reads keep their own exception type. The methods are static and share
 * only a logger, so no order of calls is needed.
 */
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include <cstring>
#include <limits>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Shared/Safetensors.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
using LoadError = PocketTtsConstantsLoader::LoadError;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// One overload per case of LoadError; std::visit does not compile if a new case is given none.
struct Describe {
    std::string operator()(const LoadError::FileNotFound& c) const { return "file not found: " + c.what; }
    std::string operator()(const LoadError::InvalidSize& c) const {
        return c.label + " (expected " + std::to_string(c.expected) + ", actual " + std::to_string(c.actual) + ")";
    }
    std::string operator()(const LoadError::Malformed& c) const { return c.message; }
    std::string operator()(const LoadError::TokenizerLoadFailed& c) const { return c.description; }
};

[[noreturn]] void invalidSize(std::string label, std::int64_t expected, std::int64_t actual) {
    throw LoadError(LoadError::InvalidSize{std::move(label), expected, actual});
}
[[noreturn]] void malformed(std::string message) { throw LoadError(LoadError::Malformed{std::move(message)}); }

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Little-endian floats; the bytes after the last whole float are ignored.
std::vector<float> floatsOf(std::span<const std::uint8_t> bytes) {
    std::vector<float> values(bytes.size() / 4);
    // The raw bytes are copied without swapping, which gives the right values only on a
    // little-endian host.
    static_assert(std::endian::native == std::endian::little);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// The error_code form of exists does not throw, so a path that cannot be examined counts as
// missing. The error carries the label, not the path. A failure of the read itself is passed on
// unconverted.
std::string readExisting(const fs::path& path, const char* missingLabel) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw LoadError(LoadError::FileNotFound{missingLabel});
    return orvanta::platform::files::readFile(path);
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

std::string listText(const std::set<std::int64_t>& values) {
    return shapeText(std::vector<std::int64_t>(values.begin(), values.end()));
}

// "transformer.layers.<n>.self_attn/cache" or ".../offset".
struct LayerName {
    std::int64_t layer = 0;
    bool isCache = false;
};

// Gives nullopt for other names, which loadVoiceSnapshot then ignores. For
// "transformer.layers.3.self_attn/offset", digits is "3", kind is ".self_attn/offset", and the
// result is layer 3 with isCache false. A negative layer is returned, not ignored, and fails the
// caller's check that layers start at 0.
std::optional<LayerName> parseLayerName(std::string_view name) {
    constexpr std::string_view prefix = "transformer.layers.";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view digits = rest.substr(0, dot);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // At most eighteen digits keep n below 10^18, which fits an int64, so the loop below cannot
    // overflow.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    const std::string_view kind = rest.substr(dot);
    if (kind == ".self_attn/cache") return LayerName{negative ? -n : n, true};
    if (kind == ".self_attn/offset") return LayerName{negative ? -n : n, false};
    return std::nullopt;
}

}  // namespace

std::string LoadError::describe(const Case& c) { return std::visit(Describe{}, c); }

const AppLogger& PocketTtsConstantsLoader::logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

std::vector<float> PocketTtsConstantsLoader::loadBosEmbedding(const fs::path& constantsDir) {
    const std::string data = readExisting(constantsDir / "bos_emb.bin", "bos_emb");
    const auto count = static_cast<std::int64_t>(data.size() / 4);
    if (count != 32) invalidSize("bos_emb", 32, count);
    return floatsOf(bytesOf(data));
}

std::vector<float> PocketTtsConstantsLoader::loadTextEmbedTable(const fs::path& constantsDir) {
    const std::string data = readExisting(constantsDir / "text_embed_table.bin", "text_embed_table");
    const auto count = static_cast<std::int64_t>(data.size() / 4);
    // The expected value in the error is the row width, not a total: any positive multiple of 1024
    // passes, so 4096 floats are 4 rows.
    if (count == 0 || count % 1024 != 0) invalidSize("text_embed_table", 1024, count);
    return floatsOf(bytesOf(data));
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const fs::path& languageRoot) {
    const fs::path c = languageRoot / "constants_bin";
    auto bos = loadBosEmbedding(c);
    auto table = loadTextEmbedTable(c);
    const std::string model = readExisting(c / "tokenizer.model", "tokenizer.model");
    // The optional lets the tokenizer be built inside the try block and moved out after it; once
    // past the catch it holds a value.
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(bytesOf(model));
    } catch (const SentencePieceProto::ParseError& e) {
        throw LoadError(LoadError::TokenizerLoadFailed{e.what()});
    }
    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(c);
    logger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return PocketTtsConstantsBundle{std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

// Absent and wrong are kept apart: a missing file gives nullopt and a debug line, but a present
// file of another length throws, and load fails with it.
std::optional<std::vector<float>> PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(const fs::path& constantsDir) {
    const fs::path file = constantsDir / "bos_before_voice.bin";
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        logger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    const std::string data = orvanta::platform::files::readFile(file);
    const auto count = static_cast<std::int64_t>(data.size() / 4);
    if (count != 1024) invalidSize("bos_before_voice", 1024, count);
    return floatsOf(bytesOf(data));
}

// The result holds positions, not bytes, so a caller needs the same data buffer to read a tensor
// through it.
std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(
    std::span<const std::uint8_t> data, std::string_view fileLabel) {
    const std::string f = std::string(fileLabel) + ".safetensors: ";
    const auto n = static_cast<std::int64_t>(data.size());
    safetensors::Header header;
    try {
        header = safetensors::parseHeader(data, safetensors::NumberRule::truncateFractions);
    } catch (const safetensors::FormatError& e) {
        using K = safetensors::FormatError::Kind;
        const std::string& name = e.entry;
        // invalidSize and malformed never return, so the cases need no break. A helper that could
        // return would let control fall into the next case.
        switch (e.kind) {
        case K::truncatedHeader: invalidSize(f + "too small", 8, n);
        case K::headerLengthTooLarge:
            invalidSize(f + "header length " + std::to_string(e.headerLength) + " exceeds Int.max", int64Max, n);
        case K::headerOverflow: invalidSize(f + "header overflow", n, static_cast<std::int64_t>(e.headerLength));
        case K::headerSyntax: malformed(f + "header JSON parse failed: " + e.causeText);
        case K::headerNotObject: malformed(f + "header is not a JSON object");
        case K::entryMalformed: malformed(f + "malformed entry '" + name + "'");
        case K::entryBadShape: malformed(f + "bad shape for '" + name + "'");
        case K::entryBadOffsets: malformed(f + "bad offsets for '" + name + "'");
        case K::entryNegativeSpan: invalidSize(f + "negative span for '" + name + "'", e.begin, e.end);
        case K::entryPastEnd: invalidSize(f + "tensor '" + name + "' overflows file", n, e.absoluteEnd.value_or(int64Max));
        }
        malformed(f + e.what());
    }

    // Tensors never share bytes; two that do make every copy out of them suspect.
    if (const auto overlap = safetensors::firstOverlap(header))
        malformed(f + "tensors '" + overlap->first + "' and '" + overlap->second + "' overlap");

    std::map<std::string, SafetensorsTensor> tensors;
    for (auto& [name, tensor] : header.tensors) {
        SafetensorsTensor out;
        out.dtype = std::move(tensor.dtype);
        out.shape = std::move(tensor.shape);
        // begin and end count from dataStart, while byteOffset counts from the start of the file:
        // with dataStart 200, a tensor from 16 to 24 gets byteOffset 216 and byteCount 8.
        out.byteOffset = header.dataStart + tensor.begin;
        out.byteCount = tensor.end - tensor.begin;
        tensors.emplace(name, std::move(out));
    }
    return tensors;
}

// The checks lean on each other in this order: equal layer sets, numbering from 0 without gaps,
// the shape of layer 0, then each layer against that shape. The first failure throws, so a
// snapshot comes back complete or not at all. voiceName is used only in messages.
PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::loadVoiceSnapshot(const fs::path& file,
                                                                         std::string_view voiceName) {
    const std::string f = std::string(voiceName) + ".safetensors: ";
    const std::string raw = orvanta::platform::files::readFile(file);
    const auto bytes = bytesOf(raw);
    const auto tensors = parseSafetensors(bytes, voiceName);

    // The pointers refer to entries of tensors, which is not changed after this point, so they
    // stay valid until the return.
    std::map<std::int64_t, const SafetensorsTensor*> caches;
    std::map<std::int64_t, const SafetensorsTensor*> offsets;
    for (const auto& [name, tensor] : tensors) {
        const auto layer = parseLayerName(name);
        if (!layer) continue;
        (layer->isCache ? caches : offsets)[layer->layer] = &tensor;
    }
    if (caches.empty()) invalidSize(f + "no transformer.layers.*.self_attn/cache entries", 1, 0);

    std::set<std::int64_t> cacheLayers;
    std::set<std::int64_t> offsetLayers;
    for (const auto& entry : caches) cacheLayers.insert(entry.first);
    for (const auto& entry : offsets) offsetLayers.insert(entry.first);
    // Equal sets guarantee that offsets.at(k) below finds an entry for each cache layer. Caches 0
    // and 1 with an offset for 0 alone are refused here.
    if (cacheLayers != offsetLayers)
        malformed(f + "cache/offset layer indices differ (caches: " + listText(cacheLayers) +
                  ", offsets: " + listText(offsetLayers) + ")");
    // A std::set is walked in ascending order, so a counter is enough to find gaps. For layers 0,
    // 1, 3 the third step has expected 2 and k 3, and the error names the gap at 2. As caches is
    // not empty, passing also proves that layer 0 exists.
    std::int64_t expected = 0;
    for (const std::int64_t k : cacheLayers) {
        if (k != expected) invalidSize(f + "layer indices not contiguous (gap at " + std::to_string(expected) + ")",
                                       expected, k);
        ++expected;
    }

    // The accepted form is {2, 1, S, 16, 64}. S may differ from file to file and may be 0; it must
    // fit an int because cacheSeqLen is one.
    const auto& shape0 = caches.at(0)->shape;
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[2] < 0 || shape0[3] != 16 ||
        shape0[4] != 64 || shape0[2] > std::numeric_limits<int>::max())
        malformed(f + "unexpected cache shape " + shapeText(shape0));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = static_cast<int>(shape0[2]);
    for (const auto& [k, cache] : caches) {
        const std::string layer = std::to_string(k);
        if (cache->shape != shape0)
            malformed(f + "cache shape mismatch at layer " + layer + " (" + shapeText(cache->shape) + " vs " +
                      shapeText(shape0) + ")");
        if (cache->dtype != "F32") malformed(f + "layer " + layer + " cache dtype " + cache->dtype + " (want F32)");
        // The stored bytes must be exactly the shape's floats: a short tensor
        // would leave the cache half-filled, a long one would carry stray data.
        const auto count = safetensors::elementCount(cache->shape);
        // For S = 125 the shape has 2 * 1 * 125 * 16 * 64 = 256,000 elements, so byteCount must be
        // 1,024,000. A missing count or a product past int64 is refused as well.
        std::int64_t wantBytes = 0;
        if (!count || __builtin_mul_overflow(*count, std::int64_t{4}, &wantBytes) || wantBytes != cache->byteCount)
            invalidSize(f + "layer " + layer + " cache holds " + std::to_string(cache->byteCount) +
                            " bytes, shape needs " + (count ? std::to_string(*count) + " floats" : "too many"),
                        wantBytes, cache->byteCount);

        const SafetensorsTensor* offset = offsets.at(k);
        if (offset->dtype != "I64" || offset->shape != std::vector<std::int64_t>{1})
            malformed(f + "layer " + layer + " offset shape/dtype unexpected (" + shapeText(offset->shape) + ", " +
                      offset->dtype + ")");
        // dtype and shape are only what the header declares, so the span's real length is checked
        // before eight bytes are copied from it.
        if (offset->byteCount != 8)
            malformed(f + "layer " + layer + " offset holds " + std::to_string(offset->byteCount) +
                      " bytes (want 8)");

        PocketTtsVoiceCacheSnapshot::LayerCache entry;
        entry.cache = floatsOf(bytes.subspan(static_cast<std::size_t>(cache->byteOffset),
                                             static_cast<std::size_t>(cache->byteCount)));
        // memcpy works at any byte position, whereas reading through a cast pointer would need an
        // aligned offset.
        std::memcpy(&entry.offset, bytes.data() + offset->byteOffset, 8);
        // caches is ordered by layer and starts at 0, so layers[k] belongs to layer k.
        snapshot.layers.push_back(std::move(entry));
    }
    return snapshot;
}

// Copies accepted code points byte for byte, so non-ASCII letters survive whole. "../my voice-2"
// becomes "myvoice2". Different names can therefore give the same result, and a name with no
// letter, number or "_" gives an empty string, which the caller has to refuse.
std::string PocketTtsConstantsLoader::sanitizedVoiceName(std::string_view name) {
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past what it read and sets c below zero for ill-formed UTF-8. That is
        // why start is saved first and why the continue below cannot loop forever.
        U8_NEXT(name.data(), i, length, c);
        if (c < 0) continue;
        const auto mask = U_GET_GC_MASK(c);
        if (c == '_' || (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// Does not fetch anything: a voice that is not on disk is an error here, and
// PocketTtsResourceDownloader::ensureVoice is the way to download it first.
PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view name, const fs::path& languageRoot) {
    const std::string s = sanitizedVoiceName(name);
    if (s.empty()) throw LoadError(LoadError::FileNotFound{"invalid voice name: " + std::string(name)});
    const fs::path file = languageRoot / "constants_bin" / (s + ".safetensors");
    std::error_code ec;
    if (!fs::exists(file, ec)) throw LoadError(LoadError::FileNotFound{s + ".safetensors"});
    auto snapshot = loadVoiceSnapshot(file, s);
    logger().info("Loaded PocketTTS voice '" + s + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    return PocketTtsVoiceData({}, 0, std::move(snapshot));
}

}  // namespace nimbrel
