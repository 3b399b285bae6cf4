#pragma once

// Checked reading of "metadata.json" values, shared by the English and the
// multilingual Nemotron configurations. Included by .cpp files only: it
// brings in nlohmann/json.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// A damaged value must not silently turn into another geometry: each reader
// throws ASRError processingFailed `<errorPrefix>"<key>" <what is wrong>`.
struct NemotronMetadataValues {
    std::string_view errorPrefix;

    [[noreturn]] void invalid(std::string_view key, const std::string& detail) const;
    // An integer, or a whole number written with a fraction; nothing for any
    // other JSON value (strings, booleans, null, fractions).
    std::optional<std::int64_t> wholeNumber(std::string_view key, const nlohmann::json& value) const;
    // `what` names the expected form in the error ("an integer", ...).
    std::int64_t boundedInteger(std::string_view key, const nlohmann::json& value, std::int64_t min, std::int64_t max,
                                std::string_view what = "an integer") const;
    // 1 to 8 dimensions of at least 1, at most 2^28 elements (1 GiB of float32).
    std::vector<std::int64_t> shape(std::string_view key, const nlohmann::json& value) const;
    // The same rule for a shape already in a configuration record.
    void checkShape(std::string_view key, const std::vector<std::int64_t>& dims) const;
    // A value of a configuration record within [min, max].
    void checkBounded(std::string_view key, std::int64_t value, std::int64_t min, std::int64_t max) const;
};

}  // namespace nimbrel
