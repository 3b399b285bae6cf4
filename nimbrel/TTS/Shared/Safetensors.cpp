/*
 * Reads the header of a safetensors file from bytes in memory and answers questions about the
 * tensors it lists. parseHeader takes the 8-byte length, then the JSON text, then each entry, and
 * throws a FormatError at the first rule broken; later arithmetic relies on earlier checks, so
 * their order matters. The resulting Header holds types, shapes and offsets but no tensor bytes.
 * firstOverlap and elementCount are separate steps that parseHeader does not run.
 */
#include "nimbrel/TTS/Shared/Safetensors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace nimbrel::safetensors {

namespace {

constexpr std::int64_t safetensorsInt64Max = std::numeric_limits<std::int64_t>::max();

std::string safetensorsDescribeKind(FormatError::Kind kind, const std::string& entry) {
    using K = FormatError::Kind;
    switch (kind) {
    case K::truncatedHeader: return "truncated header";
    case K::headerLengthTooLarge: return "header length too large";
    case K::headerOverflow: return "header runs past the end of the file";
    case K::headerSyntax: return "header is not JSON";
    case K::headerNotObject: return "header is not a JSON object";
    case K::entryMalformed: return "malformed entry '" + entry + "'";
    case K::entryBadShape: return "bad shape for '" + entry + "'";
    case K::entryBadOffsets: return "bad offsets for '" + entry + "'";
    case K::entryNegativeSpan: return "negative span for '" + entry + "'";
    case K::entryPastEnd: return "tensor '" + entry + "' runs past the end of the file";
    }
    return "malformed safetensors file";
}

// A JSON number as a 64-bit integer under the rule; nothing when it is not a
// number, is not whole (exact rule) or does not fit.
std::optional<std::int64_t> safetensorsIntegerOf(const nlohmann::json& v, NumberRule rule) {
    // Unsigned comes first because is_number_integer is true for unsigned values as well, and
    // reading a value above the int64 maximum as signed would wrap it.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(safetensorsInt64Max)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double raw = v.get<double>();
        const double d = std::trunc(raw);
        // 2.5 is refused under the exact rule and becomes 2 under the other.
        if (rule == NumberRule::exact && d != raw) return std::nullopt;
        // The limits lie just inside the int64 range of about 9.223e18, since casting a double
        // outside that range is undefined.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace

// The text is built from the members, not from the moved-from parameter; this works because text_
// is declared last and so initialised last.
FormatError::FormatError(Kind k, std::string e) : kind(k), entry(std::move(e)), text_(safetensorsDescribeKind(kind, entry)) {}

Header parseHeader(std::span<const std::uint8_t> file, NumberRule numbers) {
    using K = FormatError::Kind;
    const auto n = static_cast<std::int64_t>(file.size());
    if (n < 8) throw FormatError(K::truncatedHeader);
    std::uint64_t length = 0;
    // The length is little-endian, so the last byte goes in first: 10 01 00 00 00 00 00 00 in hex
    // gives 0x0110, or 272.
    for (int i = 7; i >= 0; --i) length = (length << 8) | file[static_cast<std::size_t>(i)];
    if (length > static_cast<std::uint64_t>(safetensorsInt64Max)) {
        FormatError e(K::headerLengthTooLarge);
        e.headerLength = length;
        throw e;
    }
    const auto headerLength = static_cast<std::int64_t>(length);
    // Checked against the bytes at hand before anything is parsed, so a huge
    // length never turns into a huge allocation.
    if (n - 8 < headerLength) {
        FormatError e(K::headerOverflow);
        e.headerLength = length;
        throw e;
    }

    const auto* text = reinterpret_cast<const char*>(file.data() + 8);
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text, text + headerLength);
    } catch (const nlohmann::json::exception& parseError) {
        FormatError e(K::headerSyntax);
        // Keeps the parser's error alive after this handler ends, so a caller can rethrow it.
        e.cause = std::current_exception();
        e.causeText = parseError.what();
        throw e;
    }
    if (!json.is_object()) throw FormatError(K::headerNotObject);

    Header header;
    // The overflow check above guarantees 8 + headerLength <= n, so this sum cannot overflow and
    // dataLength is never negative.
    header.dataStart = 8 + headerLength;
    const std::int64_t dataLength = n - header.dataStart;
    for (const auto& [name, value] : json.items()) {
        if (name == "__metadata__") continue;
        if (!value.is_object()) throw FormatError(K::entryMalformed, name);
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            throw FormatError(K::entryMalformed, name);

        Tensor tensor;
        tensor.dtype = dtype->get<std::string>();
        tensor.shape.reserve(shape->size());
        for (const auto& d : *shape) {
            const auto dim = safetensorsIntegerOf(d, numbers);
            if (!dim || *dim < 0) throw FormatError(K::entryBadShape, name);
            tensor.shape.push_back(*dim);
        }
        const auto begin = safetensorsIntegerOf((*offsets)[0], numbers);
        const auto end = safetensorsIntegerOf((*offsets)[1], numbers);
        // A negative end needs no test of its own: begin is at least 0 after this line, so the
        // next check catches it.
        if (!begin || !end || *begin < 0) throw FormatError(K::entryBadOffsets, name);
        if (*end < *begin) {
            FormatError e(K::entryNegativeSpan, name);
            e.begin = *begin;
            e.end = *end;
            throw e;
        }
        // The end is exclusive, so end == dataLength passes. With a 208-byte file and a 100-byte
        // header, dataLength is 100; an end of 101 fails and absoluteEnd becomes 209.
        if (*end > dataLength) {
            FormatError e(K::entryPastEnd, name);
            e.begin = *begin;
            e.end = *end;
            std::int64_t absolute = 0;
            if (!__builtin_add_overflow(*end, header.dataStart, &absolute)) e.absoluteEnd = absolute;
            throw e;
        }
        tensor.begin = *begin;
        tensor.end = *end;
        header.tensors.emplace(name, std::move(tensor));
    }
    return header;
}

std::optional<std::pair<std::string, std::string>> firstOverlap(const Header& header) {
    std::vector<std::pair<std::int64_t, const std::string*>> starts;
    for (const auto& [name, tensor] : header.tensors)
        if (tensor.end > tensor.begin) starts.emplace_back(tensor.begin, &name);
    std::sort(starts.begin(), starts.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : *a.second < *b.second; });
    // Comparing neighbours is enough: if every range ends at or before the next start, no two can
    // meet. Ranges 0-8 and 4-12 overlap because 8 > 4, while 0-8 and 8-12 only touch.
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const Tensor& previous = header.tensors.find(*starts[i - 1].second)->second;
        if (previous.end > starts[i].first) return std::pair{*starts[i - 1].second, *starts[i].second};
    }
    return std::nullopt;
}

// An empty shape gives 1, the count of a scalar, and {2, 3, 4} gives 24.
std::optional<std::int64_t> elementCount(std::span<const std::int64_t> shape) {
    std::int64_t count = 1;
    for (const std::int64_t d : shape) {
        if (d < 0 || __builtin_mul_overflow(count, d, &count)) return std::nullopt;
    }
    return count;
}

}  // namespace nimbrel::safetensors
