// Reads arbitrary bytes as the files of the dictation history: up to four
// entry files separated by NUL bytes (no JSON holds one), then a search
// query. Listing is newest first; an entry read saves into a fresh history
// and reads back unchanged; search finds only listed entries; pruning leaves
// nothing older than its cut.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/Dictation/DictationStore.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

// Cuts the input at NUL bytes into at most five views, which point into the input and copy
// nothing. "a\0b" gives "a" and "b", and an empty input gives one empty piece. The fifth piece
// also ends at the next NUL, so whatever follows it is dropped.
std::vector<std::string_view> pieces(std::string_view input) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto end = input.find('\0', start);
        out.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos || out.size() == 5) return out;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const auto calendar = orvanta::platform::Calendar::utc();
    // The folder is static and outlives a run, so files left by the previous input would be listed
    // with this one's and make a failure impossible to replay.
    scratch.clear();
    const auto input = pieces(std::string_view(reinterpret_cast<const char*>(data), size));
    // The last piece is the query only when there are at least two: "a\0b\0c" gives files a and b
    // and query c, while a lone piece is a file and the query stays empty.
    const std::string_view query = input.size() > 1 ? input.back() : std::string_view();
    const std::size_t files = input.size() > 1 ? input.size() - 1 : input.size();

    const orvanta::DictationStore history(scratch / "history");
    for (std::size_t i = 0; i < files; ++i)
        std::ofstream(history.directory() / ("entry-" + std::to_string(i) + ".json"), std::ios::binary)
            .write(input[i].data(), static_cast<std::streamsize>(input[i].size()));

    // Minus one converts to the largest std::size_t, so the limit cannot shorten the list.
    const auto listed = history.list(static_cast<std::size_t>(-1));
    std::map<std::string, orvanta::DictationEntry> byId;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0 && listed[i - 1].date < listed[i].date) std::abort();
        if (orvanta::DictationEntry::fromJson(listed[i].toJson()) != listed[i]) std::abort();
        (void)listed[i].wordCount();
        // Two files can carry the same id. The map keeps the one listed last, and its size is the
        // number of entries the copy must hold.
        byId.insert_or_assign(listed[i].id.toString(), listed[i]);
    }

    orvanta::DictationStore copy(scratch / "copy");
    for (const auto& [id, entry] : byId)
        if (!copy.save(entry)) std::abort();
    std::map<std::string, orvanta::DictationEntry> copied;
    for (const auto& entry : copy.list(static_cast<std::size_t>(-1))) copied.insert_or_assign(entry.id.toString(), entry);
    // Compared as maps by id, so the order in which entries of equal date are listed does not
    // matter.
    if (copied != byId) std::abort();

    for (const auto& found : history.search(query, 10)) {
        bool known = false;
        for (const auto& entry : listed) known = known || entry == found;
        if (!known) std::abort();
    }

    // A fixed moment rather than the real clock, so that an input gives the same result on each
    // run.
    const auto now = sys_days{2024y / June / 1} + 9h;
    (void)copy.todayStats(now, calendar);
    // The last byte picks 1 to 60 days: 59 gives 60 and 60 gives 1. An empty input has no last
    // byte to read, hence the fallback.
    const int days = size > 0 ? 1 + data[size - 1] % 60 : 1;
    const std::size_t pruned = copy.prune(days, now);
    const auto cut = now - seconds(static_cast<long long>(days) * 86400);
    const auto left = copy.list(static_cast<std::size_t>(-1));
    // Pruning must account for what it removed: with 3 saved entries and 1 left, it has to report
    // 2.
    if (left.size() + pruned != byId.size()) std::abort();
    for (const auto& entry : left)
        if (entry.date < cut) std::abort();
    return 0;
}
