// Scans arbitrary bytes as a ".env" text, and as the ".env" file of a folder.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/EnvFile.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once and reused by later runs, which write over the same file. Truncating on open keeps
    // the end of a longer earlier input out of a shorter one.
    static const orvanta::fuzzing::ScratchFolder scratch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)orvanta::EnvFile::anthropicKey(text);

    const auto file = scratch / ".env";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
    ::chmod(file.c_str(), 0600);
    (void)orvanta::EnvFile::anthropicKey(std::vector{scratch.path()});
    (void)orvanta::EnvFile::workspaceID(std::vector{scratch.path()});
    return 0;
}
