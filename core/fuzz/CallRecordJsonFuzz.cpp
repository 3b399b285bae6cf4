// Reads arbitrary bytes as a call file with the call file reader and with the
// general JSON library; both must agree, the start read alone must be the
// record's, and a record read must write and read back unchanged.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/CallRecordJson.hpp"

namespace {

std::optional<orvanta::CallRecord> readWithJsonLibrary(std::string_view text) {
    const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    try {
        return j.get<orvanta::CallRecord>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = orvanta::decodeCallRecord(text);
    const auto reference = readWithJsonLibrary(text);
    if (record.has_value() != reference.has_value()) std::abort();
    // The start read alone is the record's.
    const auto start = orvanta::callStartOf(text);
    if (!record) return 0;
    if (start != record->startedAt) std::abort();
    const auto written = orvanta::encodeCallRecord(*record);
    if (*record != *reference || !written || written != orvanta::encodeCallRecord(*reference)) std::abort();
    if (orvanta::decodeCallRecord(*written) != record) std::abort();
    (void)record->title();
    return 0;
}
