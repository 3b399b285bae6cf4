/*
 * Reads a whole safetensors file into memory, indexes its header by tensor name, and copies
 * tensors out as float or int32 vectors on request. The constructor does all the parsing and turns
 * the parser's format errors into ChatterboxError; later calls only look up an entry and copy its
 * byte range. The table reader builds on the float reader and adds the check that the shape agrees
 * with the data.
 */
#include "nimbrel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"

#include <bit>
#include <cstring>
#include <span>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Shared/Safetensors.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Signal/Float16.hpp"

namespace nimbrel {

namespace {

// The format stores numbers in little-endian order and the readers use memcpy without swapping, so
// a big-endian build has to stop here.
static_assert(std::endian::native == std::endian::little, "tensor bytes are copied as they lie");

// Being noreturn, this call can end a switch case or a value-returning function with no break or
// return after it.
[[noreturn]] void chatterboxMalformed(std::string message) {
    throw ChatterboxError::malformedAsset(std::move(message));
}

std::string quotedTensor(std::string_view name) { return "tensor '" + std::string(name) + "'"; }

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) : data_(orvanta::platform::files::readFile(url)) {
    const std::string file = url.filename().string();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size());
    safetensors::Header header;
    try {
        header = safetensors::parseHeader(bytes, safetensors::NumberRule::exact);
    } catch (const safetensors::FormatError& e) {
        using K = safetensors::FormatError::Kind;
        switch (e.kind) {
        case K::truncatedHeader: chatterboxMalformed(file + ": truncated header");
        case K::headerSyntax:
            // The JSON reader's own error goes to the caller as it is.
            if (e.cause) std::rethrow_exception(e.cause);
            // Reached only when the parser supplied no underlying exception to rethrow.
            chatterboxMalformed(file + ": bad JSON header");
        case K::headerLengthTooLarge:
        case K::headerOverflow:
        case K::headerNotObject: chatterboxMalformed(file + ": bad JSON header");
        case K::entryMalformed:
        case K::entryBadShape:
        case K::entryBadOffsets:
        case K::entryNegativeSpan:
        case K::entryPastEnd: chatterboxMalformed(file + ": entry " + e.entry);
        }
        // Every case listed above throws, so this line serves only a kind the switch does not
        // name.
        chatterboxMalformed(file + ": " + e.what());
    }
    dataStart_ = header.dataStart;
    // The header is local and about to be discarded, so the strings and shapes are moved out of
    // it. Offsets stay relative to the data section; readers add dataStart_ themselves.
    for (auto& [name, tensor] : header.tensors)
        entries_.emplace(name, Entry{std::move(tensor.dtype), std::move(tensor.shape), tensor.begin, tensor.end});
}

const SafetensorsFile::Entry& SafetensorsFile::entry(std::string_view name) const {
    // The map's transparent comparator allows a lookup by string_view without building a string.
    // The returned reference points into entries_ and must not outlive this object.
    const auto found = entries_.find(name);
    if (found == entries_.end()) chatterboxMalformed("missing tensor '" + std::string(name) + "'");
    return found->second;
}

std::vector<float> SafetensorsFile::floatValues(std::string_view name) const {
    const Entry& e = entry(name);
    // The parser keeps every range inside the data section.
    const std::int64_t byteCount = e.end - e.begin;
    // With a data section starting at byte 200 and a tensor beginning at 16, the copy starts at
    // byte 216 of the file.
    const char* bytes = data_.data() + dataStart_ + e.begin;
    const std::int64_t width = e.dtype == "F32" ? 4 : 2;
    // A range must hold whole elements: 10 bytes are rejected for F32, since 10 % 4 is 2, but make
    // five F16 values.
    if (byteCount % width != 0)
        chatterboxMalformed(quotedTensor(name) + ": " + std::to_string(byteCount) + " bytes not " +
                            std::to_string(width) + "-aligned");
    if (e.dtype == "F32") {
        std::vector<float> values(static_cast<std::size_t>(byteCount / 4));
        // An empty tensor is valid and gives an empty vector. The copy is skipped because data()
        // may then be null, which memcpy does not allow even for zero bytes.
        if (!values.empty()) std::memcpy(values.data(), bytes, static_cast<std::size_t>(byteCount));
        return values;
    }
    if (e.dtype == "F16") {
        using orvanta::platform::signal::Float16;
        // Half floats are first copied into properly aligned storage, then widened, because the
        // tensor may start at any byte offset in the file.
        std::vector<Float16> halves(static_cast<std::size_t>(byteCount / 2));
        if (!halves.empty()) std::memcpy(halves.data(), bytes, static_cast<std::size_t>(byteCount));
        std::vector<float> values(halves.size());
        orvanta::platform::signal::convertToFloat32(halves, values);
        return values;
    }
    chatterboxMalformed(quotedTensor(name) + ": unsupported dtype " + e.dtype);
}

std::vector<std::int32_t> SafetensorsFile::int32Values(std::string_view name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") chatterboxMalformed(quotedTensor(name) + ": expected I32, got " + e.dtype);
    const std::int64_t byteCount = e.end - e.begin;
    if (byteCount % 4 != 0)
        chatterboxMalformed(quotedTensor(name) + ": " + std::to_string(byteCount) + " bytes not 4-aligned");
    std::vector<std::int32_t> values(static_cast<std::size_t>(byteCount / 4));
    if (!values.empty())
        std::memcpy(values.data(), data_.data() + dataStart_ + e.begin, static_cast<std::size_t>(byteCount));
    return values;
}

ChatterboxTables::Table SafetensorsFile::table(std::string_view name) const {
    const std::vector<std::int64_t>& shape = entry(name).shape;
    // All dimensions but the last fold into rows: shape {2, 3, 4} becomes 6 rows of 4 columns and
    // needs 24 values.
    const std::int64_t cols = shape.empty() ? 1 : shape.back();
    const auto leading = std::span<const std::int64_t>(shape).first(shape.empty() ? 0 : shape.size() - 1);
    const auto rows = safetensors::elementCount(leading);
    std::int64_t total = 0;
    // The test for a missing row count comes first, so rows is dereferenced only when the product
    // could be computed.
    if (!rows || __builtin_mul_overflow(*rows, cols, &total)) chatterboxMalformed(quotedTensor(name) + ": shape overflow");
    std::vector<float> values = floatValues(name);
    // floatValues sizes its result from the byte range alone and ignores the shape, so this is
    // where the two are compared.
    if (static_cast<std::int64_t>(values.size()) != total) chatterboxMalformed(quotedTensor(name) + " shape/data mismatch");
    return ChatterboxTables::Table{*rows, cols, std::move(values)};
}

}  // namespace nimbrel
