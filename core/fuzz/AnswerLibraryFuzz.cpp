// Reads arbitrary bytes as the answer library file, matches and formats what
// was read, then has the store write it back: the file it writes must read
// back as the same items (dates to the whole second, as the file keeps them).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/AnswerLibrary.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    scratch.clear();
    const auto file = scratch / "library.json";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    orvanta::LibraryStore store(file);
    std::vector<orvanta::AnswerItem> items = store.list();
    (void)orvanta::LibraryMatcher::promptBlock(orvanta::LibraryMatcher::relevant("budget par siège", items, 3));
    try {
        store.remove(orvanta::platform::Uuid());
    } catch (const orvanta::LibraryError&) {
        return 0;
    }
    for (auto& item : items) item.createdAt = std::chrono::floor<std::chrono::seconds>(item.createdAt);
    if (orvanta::LibraryStore(file).list() != items) std::abort();
    return 0;
}
