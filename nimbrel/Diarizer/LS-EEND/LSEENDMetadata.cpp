/*
 * Reads, checks and writes the model's geometry record and derives the sizes that other code
 * allocates from. Parsing goes from JSON text through from_json, which matches keys in snake or
 * camel case against one field table, and ends in validate(), so a record decoded this way has
 * passed all the checks. A record filled in by hand has not, which is why the derived sizes are
 * written to stay defined for any values. Errors in the JSON's shape surface as nlohmann
 * exceptions, bad values as LSEENDError.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace nimbrel {

namespace {

using IntField = std::int64_t LSEENDMetadata::*;

// Shares its indices with intFields below, so a new field must take the same position in both
// tables. An integer field also needs an entry in ranges, or validate() will not bound it.
constexpr std::array<std::string_view, 16> fieldNames{
    "chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate", "maxNspks", "hopLength", "winLength", "nMels",
    "contextSize", "subsampling", "convDelay", "nUnits", "nHeads", "encNLayers", "decNLayers", "convKernelSize"};

// The integer fields by their place in fieldNames (index 1 is the float).
constexpr std::array<IntField, 16> intFields{
    &LSEENDMetadata::chunkSize, nullptr, &LSEENDMetadata::maxSpeakers, &LSEENDMetadata::sampleRate, &LSEENDMetadata::maxNspks,
    &LSEENDMetadata::hopLength, &LSEENDMetadata::winLength, &LSEENDMetadata::nMels, &LSEENDMetadata::contextSize,
    &LSEENDMetadata::subsampling, &LSEENDMetadata::convDelay, &LSEENDMetadata::nUnits, &LSEENDMetadata::nHeads,
    &LSEENDMetadata::encNLayers, &LSEENDMetadata::decNLayers, &LSEENDMetadata::convKernelSize};

// Bounds far above any released model and far below anything that would make
// the state or input tensors large. Zero is allowed only where the geometry
// says so (no context, no delay).
struct Range {
    IntField field;
    const char* name;
    std::int64_t min;
    std::int64_t max;
};
constexpr std::array<Range, 15> ranges{{
    {&LSEENDMetadata::chunkSize, "chunkSize", 1, 10'000},
    {&LSEENDMetadata::maxSpeakers, "maxSpeakers", 1, 256},
    {&LSEENDMetadata::sampleRate, "sampleRate", 1'000, 384'000},
    {&LSEENDMetadata::maxNspks, "maxNspks", 1, 256},
    {&LSEENDMetadata::hopLength, "hopLength", 1, 65'536},
    {&LSEENDMetadata::winLength, "winLength", 1, 65'536},
    {&LSEENDMetadata::nMels, "nMels", 1, 1'024},
    {&LSEENDMetadata::contextSize, "contextSize", 0, 10'000},
    {&LSEENDMetadata::subsampling, "subsampling", 1, 1'024},
    {&LSEENDMetadata::convDelay, "convDelay", 0, 10'000},
    {&LSEENDMetadata::nUnits, "nUnits", 1, 16'384},
    {&LSEENDMetadata::nHeads, "nHeads", 1, 1'024},
    {&LSEENDMetadata::encNLayers, "encNLayers", 1, 256},
    {&LSEENDMetadata::decNLayers, "decNLayers", 1, 256},
    {&LSEENDMetadata::convKernelSize, "convKernelSize", 1, 1'024},
}};

// Per tensor, in float elements: 2^26 is 256 MiB.
constexpr std::int64_t maxTensorElements = std::int64_t{1} << 26;

[[noreturn]] void invalid(const std::string& detail) {
    throw LSEENDError(LSEENDError::InitializationFailed{"Invalid LS-EEND metadata: " + detail});
}

// Product of the dimensions, refused past maxTensorElements (checked at each
// step, so it cannot overflow).
void checkTensor(const char* tensor, std::initializer_list<std::int64_t> dims) {
    // Comparing with the limit divided by d tests the product before it is formed: with 2^20
    // elements so far and d = 100, the limit allows 671088, so the tensor is refused. A zero
    // dimension is accepted and makes the product 0, as for cnnWindow when convDelay is 0.
    // Dimensions must not be negative, which the range checks ensure.
    std::int64_t elements = 1;
    for (auto d : dims) {
        if (d != 0 && elements > maxTensorElements / d) {
            invalid(std::string(tensor) + " would need more than " + std::to_string(maxTensorElements) + " elements");
        }
        elements *= d;
    }
    if (elements > maxTensorElements) invalid(std::string(tensor) + " would need more than " + std::to_string(maxTensorElements) + " elements");
}

// "enc_n_layers" -> "encNLayers": an underscore followed by a letter goes and
// the letter is upper-cased; anything else is kept.
std::string fromSnakeCase(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The cast to unsigned char matters because std::isalpha is undefined for negative values.
        // Keys already in camel case come through unchanged, and the underscore in "a_1" stays
        // because a digit follows it.
        const unsigned char next = i + 1 < key.size() ? static_cast<unsigned char>(key[i + 1]) : 0;
        if (key[i] == '_' && std::isalpha(next)) {
            out += static_cast<char>(std::toupper(next));
            ++i;
        } else {
            out += key[i];
        }
    }
    return out;
}

[[noreturn]] void wrongKind(std::string_view field, const char* kind, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(302, "\"" + std::string(field) + "\" must be " + kind, &value);
}

std::int64_t integerValue(std::string_view field, const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Without this check a value above the signed maximum would wrap: 18446744073709551615
        // would be read as -1.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongKind(field, "a 64-bit integer", value);
        }
        return value.get<std::int64_t>();
    }
    // Exporters sometimes write whole numbers as 10.0; a fraction is refused.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The limits lie just inside the 64-bit range, which ends near 9.223e18, so the cast is
        // always defined. 10.0 becomes 10, while 10.5 fails the trunc comparison and falls through
        // to the error.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    wrongKind(field, "an integer", value);
}

// A template so that both JSON flavours share it: ordered_json keeps the order of fieldNames,
// plain json sorts its keys. The camel-case keys written here are accepted again by from_json.
template <typename Json>
void encode(Json& json, const LSEENDMetadata& m) {
    json = Json::object();
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        const std::string key(fieldNames[i]);
        if (intFields[i] == nullptr) json[key] = m.frameDurationSeconds;
        else json[key] = m.*intFields[i];
    }
}

}  // namespace

// Each output frame advances subsampling mel frames, and the window reaches contextSize frames to
// both sides of the first and last one. For chunkSize 10, subsampling 10 and contextSize 7 that is
// 9 * 10 + 15 = 105 frames.
std::int64_t LSEENDMetadata::melFrames() const noexcept {
    // Unsigned arithmetic: wraps rather than being undefined for unchecked records.
    const auto value = (static_cast<std::uint64_t>(chunkSize) - 1) * static_cast<std::uint64_t>(subsampling) +
                       2 * static_cast<std::uint64_t>(contextSize) + 1;
    return static_cast<std::int64_t>(value);
}

// The smallest power of two that is at least winLength: 400 gives 512, and 512 stays 512. The
// second loop condition stops the doubling before it could overflow for an unchecked record.
std::int64_t LSEENDMetadata::nFFT() const noexcept {
    if (winLength <= 0) return 0;
    std::int64_t n = 1;
    while (n < winLength && n <= std::numeric_limits<std::int64_t>::max() / 2) n *= 2;
    return n;
}

std::int64_t LSEENDMetadata::headDim() const noexcept {
    // Both special cases guard the division: zero heads would divide by zero, and the minimum
    // 64-bit value divided by -1 overflows. Otherwise the division truncates, so 250 units over 4
    // heads give 62.
    if (nHeads == 0) return 0;
    if (nHeads == -1) return nUnits == std::numeric_limits<std::int64_t>::min() ? 0 : -nUnits;
    return nUnits / nHeads;
}

void LSEENDMetadata::validate() const {
    // The ranges go first because the size calculations further down rely on bounded, non-negative
    // factors.
    for (const auto& range : ranges) {
        const auto value = this->*range.field;
        if (value < range.min || value > range.max) {
            invalid(std::string(range.name) + " must be between " + std::to_string(range.min) + " and " + std::to_string(range.max) +
                    ", got " + std::to_string(value));
        }
    }
    // NaN fails the isfinite test, so it is refused along with the infinities that from_json
    // stores for oversized numbers.
    if (!std::isfinite(frameDurationSeconds) || !(frameDurationSeconds > 0) || frameDurationSeconds > 60) {
        invalid("frameDurationSeconds must be above 0 and at most 60, got " + std::to_string(frameDurationSeconds));
    }
    // More heads than units would make headDim() zero and leave the retention tensors empty.
    if (nHeads > nUnits) {
        invalid("nHeads must not exceed nUnits, got nHeads " + std::to_string(nHeads) + " and nUnits " + std::to_string(nUnits));
    }
    // Fields can each be in range and still be too large together: nUnits 16384 with one head
    // gives a dim of 16384, and dim * dim is 2^28 elements, four times the limit.
    const std::int64_t dim = headDim();
    checkTensor("encRetKv", {encNLayers, 1, nHeads, dim, dim});
    checkTensor("encConvCache", {encNLayers, 1, convKernelSize, nUnits});
    checkTensor("cnnWindow", {1, nUnits, 2 * convDelay});
    checkTensor("decRetKv", {decNLayers, maxNspks, nHeads, dim, dim});
    checkTensor("the mel input", {melFrames(), nMels});
    checkTensor("the probability output", {chunkSize, maxSpeakers});
}

// Malformed text throws nlohmann's parse_error; get then goes through from_json and its
// validation.
LSEENDMetadata LSEENDMetadata::fromConfigText(std::string_view text) {
    return nlohmann::json::parse(text).get<LSEENDMetadata>();
}

void to_json(nlohmann::json& json, const LSEENDMetadata& metadata) { encode(json, metadata); }
void to_json(nlohmann::ordered_json& json, const LSEENDMetadata& metadata) { encode(json, metadata); }

void from_json(const nlohmann::json& json, LSEENDMetadata& metadata) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "LS-EEND metadata must be an object", &json);
    // Decoding goes into a local record that is assigned only at the end, so a failure leaves the
    // caller's metadata untouched.
    LSEENDMetadata decoded;
    std::bitset<fieldNames.size()> seen;
    for (const auto& [key, value] : json.items()) {
        const std::string name = fromSnakeCase(key);
        for (std::size_t i = 0; i < fieldNames.size(); ++i) {
            // Keys that match no field are ignored. If both spellings of a field are present, the
            // later one in iteration order wins; plain json sorts its keys, so "chunk_size" comes
            // after "chunkSize" and overrides it.
            if (fieldNames[i] != name) continue;
            if (intFields[i] == nullptr) {
                if (!value.is_number()) wrongKind(name, "a number", value);
                // Out-of-range doubles become infinite here and validate() refuses them.
                const double d = value.get<double>();
                // Converting a double beyond float's range is undefined, so a value such as 1e300
                // is mapped to infinity explicitly.
                decoded.frameDurationSeconds = std::fabs(d) > std::numeric_limits<float>::max()
                                                   ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d > 0 ? 1 : -1))
                                                   : static_cast<float>(d);
            } else {
                decoded.*intFields[i] = integerValue(name, value);
            }
            seen.set(i);
        }
    }
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        // Every field is required. The first one missing in table order is reported, with the
        // error type and id that nlohmann uses for an absent key.
        if (!seen.test(i)) throw nlohmann::json::out_of_range::create(403, "key '" + std::string(fieldNames[i]) + "' not found", &json);
    }
    decoded.validate();
    metadata = decoded;
}

}  // namespace nimbrel
