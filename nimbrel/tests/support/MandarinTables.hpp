#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <mutex>

namespace nimbrel::testsupport {

// The Mandarin front end's real data, converted once per process from
// Debian packages: "pinyin_single.bin" and "pinyin_phrases.bin"
// (mandarin_pinyin_dict.py: go-pinyin's readings and its phrase list) and the
// "jieba_hmm_*.bin" tables (mandarin_jieba_reference.py: python3-jieba's
// finalseg tables). Returns the folder holding them.
inline std::filesystem::path mandarinTables() {
    static std::mutex mutex;
    static orvanta::testing::TempDir root;
    static bool made = false;
    std::lock_guard lock(mutex);
    if (!made) {
        for (const char* script : {"mandarin_pinyin_dict.py", "mandarin_jieba_reference.py"}) {
            orvanta::testing::runTool({"/usr/bin/python3",
                                       orvanta::testing::sourcePath(std::string("nimbrel/tests/support/") + script).string(),
                                       root.path().string()});
        }
        made = true;
    }
    return root.path();
}

// The front end on those tables, without a polyphone model, built once.
inline const MandarinG2P& mandarinG2p() {
    static const MandarinG2P instance = [] {
        const auto dir = mandarinTables();
        return MandarinG2P(MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin"),
                           MandarinJiebaHmm(MandarinJiebaHmmTables::load(dir)), nullptr);
    }();
    return instance;
}

}  // namespace nimbrel::testsupport
