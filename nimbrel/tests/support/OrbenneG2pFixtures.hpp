#pragma once

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <zlib.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

// The Orbenne G2P resource files for tests: small hand-made ones, and the real
// English lexicon converted from Debian's CMU dictionary (festlex-cmu) by
// nimbrel/tools/orbenne_g2p_data.py at test time.
namespace nimbrel::testsupport {

// A raw DEFLATE stream (no zlib header), the lexicon file's format.
inline std::string rawDeflate(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// Writes the two resource files into `folder` under their resource names: the
// lexicon text compressed, the auxiliary JSON as given.
inline void writeOrbenneG2pFiles(const std::filesystem::path& folder, std::string_view lexiconText,
                                 std::string_view auxJson) {
    orvanta::testing::writeFile(folder / OrbenneG2p::lexiconResource, rawDeflate(lexiconText));
    orvanta::testing::writeFile(folder / OrbenneG2p::auxResource, std::string(auxJson));
}

// The folder holding the files converted from the CMU dictionary, made once per process.
inline const std::filesystem::path& cmuOrbenneG2pFolder() {
    static std::mutex mutex;
    static orvanta::testing::TempDir root;
    static bool made = false;
    std::lock_guard lock(mutex);
    if (!made) {
        orvanta::testing::runTool({"/usr/bin/python3",
                                   orvanta::testing::sourcePath("nimbrel/tools/orbenne_g2p_data.py").string(),
                                   root.path().string()});
        made = true;
    }
    return root.path();
}

// The G2P over the converted CMU dictionary, loaded once per process.
inline const OrbenneG2p& cmuOrbenneG2p() {
    static const OrbenneG2p g2p(cmuOrbenneG2pFolder() / OrbenneG2p::lexiconResource,
                                cmuOrbenneG2pFolder() / OrbenneG2p::auxResource);
    return g2p;
}

}  // namespace nimbrel::testsupport
