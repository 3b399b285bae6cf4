// Reads arbitrary bytes as Mandarin text for the Kokoro Mandarin front end:
// the grammar normaliser, then the G2P over a small pinyin dictionary, once
// with a small segmentation model and once with a user lexicon. It fails only
// with the Kokoro error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/fuzz/GrammarsLoaded.hpp"

namespace {

using nimbrel::MandarinCustomLexicon;
using nimbrel::MandarinJiebaHmmTables;
using nimbrel::MandarinPinyinDict;

// Each call builds a fresh dictionary, so the two G2P objects share no tables. 行 shows why phrases
// matter: 银行 reads it háng and 一行人 reads it xíng, while the single character lists both.
MandarinPinyinDict smallDict() {
    MandarinPinyinDict::Phrases phrases{
        {"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}, {"玩儿", {"wán", "ér"}},   {"女儿", {"nǚ", "ér"}},
        {"银行", {"yín", "háng"}}, {"一行人", {"yī", "xíng", "rén"}}, {"不要", {"bù", "yào"}}, {"一个", {"yī", "gè"}},
    };
    // 空 is present with an empty reading list, unlike a character that is absent. 玩, 女 and 银 have
    // no entry here and are known only through their phrases.
    MandarinPinyinDict::Singles singles{
        {U'你', {"nǐ"}},  {U'好', {"hǎo", "hào"}}, {U'世', {"shì"}},  {U'界', {"jiè"}}, {U'一', {"yī"}},
        {U'些', {"xiē"}}, {U'行', {"xíng", "háng"}}, {U'我', {"wǒ"}}, {U'很', {"hěn"}}, {U'儿', {"ér"}},
        {U'中', {"zhōng", "zhòng"}}, {U'文', {"wén"}}, {U'嗯', {"ńg"}}, {U'空', {}}, {U'三', {"sān"}},
        {U'他', {"tā"}},  {U'人', {"rén"}}, {U'不', {"bù"}}, {U'要', {"yào"}}, {U'个', {"gè"}}, {U'二', {"èr"}},
        {U'十', {"shí"}}, {U'百', {"bǎi"}}, {U'零', {"líng"}}, {U'点', {"diǎn"}}, {U'五', {"wǔ"}},
    };
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

nimbrel::MandarinJiebaHmm smallHmm() {
    const MandarinJiebaHmmTables::Row start{-0.26, -1e30, -1e30, -1.47};
    // Finite values are natural logs, and each row's probabilities add up to about 1: exp(-0.92) +
    // exp(-0.51) is 0.40 + 0.60. The -1e30 cells rule a transition out while staying finite when
    // summed.
    const std::array<MandarinJiebaHmmTables::Row, 4> trans{{{-1e30, -0.92, -0.51, -1e30},
                                                            {-1e30, -1.26, -0.33, -1e30},
                                                            {-0.59, -1e30, -1e30, -0.81},
                                                            {-0.72, -1e30, -1e30, -0.67}}};
    // Columns follow the state order of the start row. For 中文, states 0 then 2 score -0.26 - 4.0 -
    // 0.51 - 4.0 = -8.77, against -15.14 for state 3 twice, so the pair favours one word.
    MandarinJiebaHmmTables::Emissions emit{
        {U'我', {-5.0, -9.0, -8.0, -3.0}}, {U'很', {-6.0, -9.0, -7.0, -4.0}}, {U'中', {-4.0, -8.0, -9.0, -6.0}},
        {U'文', {-8.0, -9.0, -4.0, -7.0}}, {U'他', {-5.5, -9.0, -8.0, -3.5}}, {U'些', {-9.0, -8.0, -3.0, -6.0}},
    };
    return nimbrel::MandarinJiebaHmm(MandarinJiebaHmmTables(start, trans, std::move(emit)));
}

MandarinCustomLexicon smallLexicon() {
    // The entries mix shapes: five tokens for the two characters of 行行, the same syllable in both
    // cases, and words starting with a Latin letter or a comma.
    return MandarinCustomLexicon::fromTokenStrings({{"中文", {"zhong1", "wen2"}},
                                                    {"行行", {"@ㄓㄤ3", "hang2", "HANG2", "@ㄏㄤ2", "@,"}},
                                                    {"a你", {"ni4", "ni4"}},
                                                    {",你", {"ni4", "ni4"}}});
}

// Any other exception type escapes to the fuzzer and counts as a crash.
void phonemize(const nimbrel::MandarinG2P& g2p, std::string_view text) {
    try {
        (void)g2p.phonemize(text);
    } catch (const nimbrel::KokoroAneError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nimbrel::fuzzing::loadGrammars(nimbrel::NemoTextNormalizer::Language::mandarin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both objects are built on the first input and reused, outside any try, so an exception from
    // their tables ends the run.
    static const nimbrel::MandarinG2P segmented(smallDict(), smallHmm(), nullptr);
    static const nimbrel::MandarinG2P withLexicon(smallDict(), smallLexicon());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalized =
        nimbrel::NemoTextNormalizer::normalize(text, nimbrel::NemoTextNormalizer::Language::mandarin);
    (void)nimbrel::MandarinG2P::looksLikeHanzi(normalized);
    phonemize(segmented, normalized);
    // This pass takes the raw text, so digits and symbols the grammars would rewrite reach the
    // lexicon matching as they are.
    phonemize(withLexicon, text);
    return 0;
}
