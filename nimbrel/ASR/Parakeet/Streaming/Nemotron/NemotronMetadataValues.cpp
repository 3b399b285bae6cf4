/*
 * Reads numbers and shapes from JSON and rejects bad ones with an error that names the key.
 * wholeNumber does the conversion for boundedInteger and shape, which add their own limits.
 * checkShape and checkBounded apply limits to values that are already integers, so a record not
 * read from JSON can be held to them too. Failures of a rule end in invalid(), which does not
 * return; that is why callers dereference an optional right after testing it.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataValues.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <cmath>
#include <limits>

namespace nimbrel {

namespace {
constexpr std::size_t maxShapeRank = 8;
constexpr std::int64_t maxShapeElements = std::int64_t{1} << 28;
}  // namespace

void NemotronMetadataValues::invalid(std::string_view key, const std::string& detail) const {
    throw ASRError::processingFailed(std::string(errorPrefix) + "\"" + std::string(key) + "\" " + detail);
}

std::optional<std::int64_t> NemotronMetadataValues::wholeNumber(std::string_view key, const nlohmann::json& value) const {
    // Tested before is_number_integer(), which is also true for unsigned values; in the other
    // order a number above the signed maximum would skip the range check.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) invalid(key, "is out of range");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        // The bounds sit just inside the int64 limits of about 9.223e18, because casting a double
        // outside them is undefined behaviour.
        if (d < -9.2e18 || d > 9.2e18) invalid(key, "is out of range");
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::int64_t NemotronMetadataValues::boundedInteger(std::string_view key, const nlohmann::json& value, std::int64_t min,
                                                    std::int64_t max, std::string_view what) const {
    const auto number = wholeNumber(key, value);
    if (!number) invalid(key, "must be " + std::string(what));
    if (*number < min || *number > max)
        invalid(key, "must be between " + std::to_string(min) + " and " + std::to_string(max) + ", got " + std::to_string(*number));
    return *number;
}

std::vector<std::int64_t> NemotronMetadataValues::shape(std::string_view key, const nlohmann::json& value) const {
    if (!value.is_array()) invalid(key, "must be an array of integers");
    if (value.empty() || value.size() > maxShapeRank)
        invalid(key, "must have 1 to " + std::to_string(maxShapeRank) + " dimensions, got " + std::to_string(value.size()));
    std::vector<std::int64_t> dims;
    std::int64_t elements = 1;
    for (const auto& item : value) {
        const auto dim = wholeNumber(key, item);
        if (!dim) invalid(key, "must be an array of integers");
        // Also keeps the running product at 1 or more, so neither division in the next check can
        // be by zero.
        if (*dim < 1) invalid(key, "must have dimensions of at least 1, got " + std::to_string(*dim));
        // Checked at each step so the product cannot overflow.
        if (*dim > maxShapeElements / elements) invalid(key, "must describe at most " + std::to_string(maxShapeElements) + " elements");
        elements *= *dim;
        dims.push_back(*dim);
    }
    return dims;
}

void NemotronMetadataValues::checkShape(std::string_view key, const std::vector<std::int64_t>& dims) const {
    if (dims.empty() || dims.size() > maxShapeRank)
        invalid(key, "must have 1 to " + std::to_string(maxShapeRank) + " dimensions, got " + std::to_string(dims.size()));
    std::int64_t elements = 1;
    for (const std::int64_t dim : dims) {
        if (dim < 1) invalid(key, "must have dimensions of at least 1, got " + std::to_string(dim));
        // For {512, 600000} the product is 512 after the first step, and 268435456 / 512 = 524288
        // is below 600000, so the shape is refused before any multiplication.
        if (dim > maxShapeElements / elements) invalid(key, "must describe at most " + std::to_string(maxShapeElements) + " elements");
        elements *= dim;
    }
}

void NemotronMetadataValues::checkBounded(std::string_view key, std::int64_t value, std::int64_t min, std::int64_t max) const {
    if (value < min || value > max)
        invalid(key, "must be from " + std::to_string(min) + " to " + std::to_string(max) + ", got " + std::to_string(value));
}

}  // namespace nimbrel
