// Reads arbitrary bytes as a user's Mandarin lexicon file, then phonemizes
// each of its words and a few sentences with it. Loading refuses only with
// the Kokoro error (or the file system's), and a loaded lexicon never makes
// the G2P fail otherwise.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

using nimbrel::MandarinPinyinDict;

MandarinPinyinDict smallDict() {
    MandarinPinyinDict::Phrases phrases{{"你好", {"nǐ", "hǎo"}}, {"银行", {"yín", "háng"}}, {"一个", {"yī", "gè"}}};
    MandarinPinyinDict::Singles singles{
        {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'我', {"wǒ"}}, {U'行', {"xíng", "háng"}}, {U'银', {"yín"}},
        {U'一', {"yī"}},  {U'个', {"gè"}},         {U'中', {"zhōng", "zhòng"}}, {U'文', {"wén"}}, {U'儿', {"ér"}},
    };
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

void phonemize(const nimbrel::MandarinG2P& g2p, std::string_view text) {
    try {
        (void)g2p.phonemize(text);
    } catch (const nimbrel::KokoroAneError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static nimbrel::MandarinG2P g2p(smallDict(), nimbrel::MandarinCustomLexicon());
    const auto file = scratch / "lexicon.txt";
    orvanta::fuzzing::writeFile(file, data, size);
    nimbrel::MandarinCustomLexicon lexicon;
    try {
        lexicon = nimbrel::MandarinCustomLexicon::load(file);
    } catch (const nimbrel::KokoroAneError&) {
        return 0;
    } catch (const std::filesystem::filesystem_error&) {
        return 0;
    }
    g2p.setCustomLexicon(lexicon);
    std::size_t words = 0;
    for (const auto& [word, tokens] : lexicon.entries()) {
        (void)tokens;
        phonemize(g2p, word);
        phonemize(g2p, "我" + word + "你好。");
        if (++words == 16) break;
    }
    phonemize(g2p, "你好，我的银行一个中文。");
    return 0;
}
