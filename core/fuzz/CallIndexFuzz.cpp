// Reads arbitrary bytes as the call store's index file (calls.sqlite3) beside
// a small folder of calls. A first byte of 0 takes the rest as the whole
// file; otherwise the rest patches a sound index of the same folder (2-byte
// offset, 1-byte length, bytes; repeated), which reaches deeper into the
// tables than random files do. Listing, searching, saving and deleting must
// not crash, and what the store answers must be what the files hold.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/CallStore.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::CallRecord;

CallRecord call(int n, const char* text) {
    CallRecord r;
    r.id = orvanta::platform::Uuid::random();
    r.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'740'000'000 + 3600 * n));
    r.duration = 60;
    r.lines = {{orvanta::Speaker::other, text, 1}, {orvanta::Speaker::me, "Nordel contrat tarif", 4}};
    if (n % 2 == 0) {
        orvanta::CallSummary s;
        s.headline = std::string("Suivi ") + text;
        s.summary = {"délai de livraison", "tarif révisé"};
        r.summary = s;
    }
    return r;
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a listing must give: the folder's readable calls, newest first.
std::vector<CallRecord> fromFiles(const fs::path& folder) {
    std::vector<CallRecord> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".json")
            if (auto r = orvanta::decodeCallRecord(readFile(entry.path()))) out.push_back(std::move(*r));
    std::stable_sort(out.begin(), out.end(), [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    return out;
}

struct Fixture {
    orvanta::fuzzing::ScratchFolder scratch;
    fs::path folder = scratch / "Calls";
    fs::path index = scratch / "Calls.index" / "calls.sqlite3";
    CallRecord victim = call(9, "victime effacée");
    std::string sound;

    Fixture() {
        fs::create_directories(folder);
        const char* texts[] = {"Délai confirmé", "remise de 15 %", "Привет договор"};
        for (int i = 0; i < 3; ++i) {
            const CallRecord r = call(i, texts[i]);
            writeFile(folder / (r.id.toString() + ".json"), *orvanta::encodeCallRecord(r));
        }
        writeVictim();
        // Settled files, so that the sound index's rows are trusted.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        {
            orvanta::CallStore store(folder);
            if (store.search("tarif", 100, 10).empty()) std::abort();
        }
        sound = readFile(index);
        if (sound.empty()) std::abort();
    }

    void writeVictim() const { writeFile(folder / (victim.id.toString() + ".json"), *orvanta::encodeCallRecord(victim)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    if (size == 0) return 0;
    std::string file;
    if (data[0] == 0) {
        file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        file = fixture.sound;
        for (std::size_t at = 1; at + 3 <= size;) {
            const std::size_t offset = (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) * 4 % file.size();
            std::size_t length = data[at + 2];
            at += 3;
            length = std::min({length, size - at, file.size() - offset});
            file.replace(offset, length, reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
    }
    std::error_code ignored;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(fixture.index.string() + suffix, ignored);
    writeFile(fixture.index, file);
    fixture.writeVictim();

    const std::vector<CallRecord> expected = fromFiles(fixture.folder);
    {
        // No settle time: the files count as settled at once and closing never waits.
        orvanta::CallStore store(fixture.folder, std::chrono::milliseconds(0));
        if (store.list(10) != expected) std::abort();
        const auto hits = store.search("tarif délai", 100, 10);
        if (hits != orvanta::CallSearch::search("tarif délai", expected, 10)) std::abort();
        const CallRecord added = call(20, "nouvel appel kubernetes");
        if (!store.save(added)) std::abort();
        if (store.search("kubernetes", 100, 10).size() != 1) std::abort();
        store.deleteCall(added.id);
        store.deleteCall(fixture.victim.id);
        if (!store.search("kubernetes victime", 100, 10).empty()) std::abort();
        if (store.list(10) != fromFiles(fixture.folder)) std::abort();
    }
    return 0;
}
