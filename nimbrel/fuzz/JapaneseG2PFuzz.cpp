// Reads arbitrary bytes as Japanese text for the Kokoro Japanese front end:
// half-width folding, the grammar normaliser, the kana normalisation, then
// the G2P (lattice tokenizer, readings, word joins, kana to phonemes) over a
// small dictionary written once. It fails only with the Kokoro error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "platform/fuzz/ScratchFolder.hpp"
#include "nimbrel/fuzz/GrammarsLoaded.hpp"

namespace {

std::unique_ptr<nimbrel::JapaneseG2P> makeG2P(const orvanta::fuzzing::ScratchFolder& scratch) {
    nimbrel::testing::japanese::TinyDictionary tiny;
    tiny.words = {
        {"今日", 0, 0, 100, "名詞,キョー,キョウ"},   {"は", 1, 1, 100, "助詞,ワ,ハ"},
        {"東", 0, 0, 100, "名詞,ヒガシ,ヒガシ"},     {"口", 2, 2, 100, "名詞,*,グチ"},
        {"東京", 0, 0, 50, "名詞,トーキョー,トウキョウ"}, {"行く", 3, 3, 200, "動詞,イク,イク"},
        {"に", 1, 1, 100, "助詞,ニ,ニ"},              {"日本", 0, 0, 80, "名詞,ニッポン,ニッポン"},
        {"日本", 0, 2, 90, "名詞,ニホン,ニホン"},     {"語", 2, 0, 100, "名詞,ゴ,ゴ"},
        {"ー", 1, 1, 500, "記号,ー,ー"},              {"。", 3, 3, 10, "記号,*,*"},
    };
    tiny.costs = {{{0, 1}, -200}, {{1, 3}, 150}, {{2, 0}, 300}};
    tiny.wordList = {"東口", "日本語"};
    tiny.write(scratch.path());
    return std::make_unique<nimbrel::JapaneseG2P>(scratch.path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nimbrel::fuzzing::loadGrammars(nimbrel::NemoTextNormalizer::Language::japanese);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const std::unique_ptr<nimbrel::JapaneseG2P> g2p = makeG2P(scratch);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)nimbrel::JapaneseCutlet::normalize(text);
    (void)g2p->tokenizer().tokenize(text);
    const std::string normalized = nimbrel::JapaneseCutlet::throughNormalizer(text);
    for (const std::string_view input : {text, std::string_view(normalized)}) {
        try {
            (void)g2p->phonemize(input);
        } catch (const nimbrel::KokoroAneError&) {
        }
    }
    return 0;
}
