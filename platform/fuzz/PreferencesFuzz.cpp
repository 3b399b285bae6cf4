// Reads arbitrary bytes as the preferences file, then reads every kind of
// value and changes one, which copies and writes all that was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Files/Files.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    scratch.clear();
    const auto file = scratch / "preferences.json";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    orvanta::platform::Preferences prefs(file);
    for (const char* key : {"orvanta.settings.v1", "a", "", "x"}) {
        (void)prefs.contains(key);
        (void)prefs.string(key);
        (void)prefs.boolean(key);
        (void)prefs.number(key);
        (void)prefs.integer(key);
        (void)prefs.stringList(key);
        (void)prefs.jsonValue(key);
    }
    try {
        prefs.setBool("fuzz", true);
    } catch (const orvanta::platform::files::FileError&) {
        return 0;
    }
    // What was kept reads back the same.
    orvanta::platform::Preferences again(file);
    if (again.jsonValue("a") != prefs.jsonValue("a") || again.boolean("fuzz") != true) std::abort();
    return 0;
}
