// Reads arbitrary bytes as the model's answer to a brief request. A brief
// read from it always has something to show, carries the titles of the calls
// it rests on, and writes out as JSON.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/PostCall/BriefService.hpp"
#include "core/PostCall/CallRecord.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<orvanta::CallRecord> basedOn = [] {
        orvanta::CallRecord call;
        call.summary.emplace();
        call.summary->headline = "Renouvellement du contrat Atelier Nord";
        return std::vector<orvanta::CallRecord>{call};
    }();
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const auto before = std::chrono::system_clock::now();
    const auto brief = orvanta::BriefService::parse(answer, basedOn);
    if (!brief) return 0;
    if (brief->headline.empty() && brief->status.empty() && brief->questions.empty()) std::abort();
    if (brief->basedOn != std::vector<std::string>{basedOn.front().title()}) std::abort();
    if (brief->generatedAt < before) std::abort();
    // Throws on text that is not UTF-8: the encoder must never meet any.
    (void)nlohmann::ordered_json(*brief).dump();
    return 0;
}
