// Reads arbitrary bytes as a whole call folder: the input is cut at each
// "\n--\n" into up to eight files (the first byte of a piece picks its name:
// a call's UUID name, another ".json" name, or a name the store must not
// read). A store opened on it, then opened again over its own index, must
// list and search what a plain decoding of the files gives.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/CallStore.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::CallRecord;

std::vector<CallRecord> fromFiles(const fs::path& folder) {
    std::vector<CallRecord> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        if (auto r = orvanta::decodeCallRecord(std::string(std::istreambuf_iterator<char>(in), {})))
            out.push_back(std::move(*r));
    }
    std::stable_sort(out.begin(), out.end(), [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const char* const names[] = {"3F2504E0-4F89-11D3-9A0C-0305E82C3301.json", "a.json", ".json", "b.JSON",
                                        "notes.txt", "6B29FC40-CA47-1067-B31D-00DD010662DA.json", ".hidden.json"};
    scratch.clear();
    const fs::path folder = scratch / "Calls";
    fs::create_directories(folder);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int piece = 0; piece < 8 && start < input.size(); ++piece) {
        std::size_t end = input.find("\n--\n", start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view bytes = input.substr(start, end - start);
        start = end + 4;
        if (bytes.empty()) continue;
        const std::string name = std::to_string(piece) + names[static_cast<unsigned char>(bytes[0]) % std::size(names)];
        bytes.remove_prefix(1);
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    const std::vector<CallRecord> expected = fromFiles(folder);
    const auto expectedHits = orvanta::CallSearch::search("tarif délai nordel", expected, 20);
    for (int round = 0; round < 2; ++round) {
        // No settle time: closing never waits, and the second store trusts the first one's index.
        orvanta::CallStore store(folder, std::chrono::milliseconds(0));
        if (store.list(50) != expected) std::abort();
        if (store.search("tarif délai nordel", 50, 20) != expectedHits) std::abort();
        if (!expected.empty()) {
            // Loading goes by the file named after the id, which may hold another call or none.
            std::optional<CallRecord> named;
            std::ifstream in(folder / (expected.front().id.toString() + ".json"), std::ios::binary);
            if (in) named = orvanta::decodeCallRecord(std::string(std::istreambuf_iterator<char>(in), {}));
            if (store.load(expected.front().id) != named) std::abort();
        }
    }
    return 0;
}
