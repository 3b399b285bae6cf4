#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace MandarinPinyinDictTests {

using namespace nimbrel;
using Dict = MandarinPinyinDict;
using nimbrel::testsupport::errorText;
using Readings = std::vector<std::string>;

std::string readings(const Readings& list) {
    std::string out(1, static_cast<char>(list.size()));
    for (const auto& r : list) out += static_cast<char>(r.size()) + r;
    return out;
}

std::string single(std::uint32_t codePoint, const Readings& list) {
    std::string out;
    for (int b = 0; b < 4; ++b) out += static_cast<char>((codePoint >> (8 * b)) & 0xFF);
    return out + readings(list);
}

std::string phrase(const std::string& key, const Readings& list) {
    return std::string{static_cast<char>(key.size() & 0xFF), static_cast<char>(key.size() >> 8)} + key +
           readings(list);
}

TEST(MandarinPinyinDict, ParsesRecordsWithLastDuplicateWinning) {
    const auto singles = Dict::parseSingles(single(0x884C, {"xíng", "háng"}) + single(0x4F60, {"nǐ"}) +
                                            single(0x4F60, {"nì"}) + single(0x20, {}) + single(0xD800, {""}));
    EXPECT_EQ(singles.at(0x884C), (Readings{"xíng", "háng"}));
    EXPECT_EQ(singles.at(0x4F60), Readings{"nì"});
    EXPECT_TRUE(singles.at(0x20).empty());
    EXPECT_EQ(singles.at(0xD800), Readings{""});

    const auto phrases = Dict::parsePhrases(phrase("银行", {"yín", "háng"}) + phrase("银行", {"yín", "xíng"}) +
                                            phrase("空", {}) + phrase("", {"a"}));
    EXPECT_EQ(phrases.at("银行"), (Readings{"yín", "xíng"}));
    EXPECT_TRUE(phrases.at("空").empty());
    EXPECT_EQ(phrases.at(""), Readings{"a"});

    const Dict dict(Dict::parsePhrases(phrase("文件系统", {"wén", "jiàn", "xì", "tǒng"})), {});
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);
    const Dict none(Dict::parsePhrases(""), Dict::parseSingles(""));
    EXPECT_EQ(none.maxPhraseCharCount(), 1);
    EXPECT_TRUE(none.phrases().empty());
    EXPECT_TRUE(none.singles().empty());
}

TEST(MandarinPinyinDict, MalformedRecordsNameThePartAtFault) {
    const std::string good = single(0x4E00, {"yī"});
    const struct {
        bool singles;
        std::string bytes;
        const char* part;
    } rows[] = {
        {true, good + std::string(4, '\1'), "singles"},
        {true, good + std::string(1, '\1'), "singles"},
        {true, single(0x4E00, {"yī", "yí"}).substr(0, 9), "singles pinyin"},
        {true, single(0x4E00, {"yī"}).substr(0, 7), "singles pinyin payload"},
        {true, single(0x4E00, {"\xC3\x28"}), "singles pinyin utf8"},
        {true, single(0x4E00, {"\xED\xA0\x80"}), "singles pinyin utf8"},
        {false, std::string(2, '\0'), "phrases"},
        {false, std::string{'\x05', '\0', 'a', 'b'}, "phrases payload"},
        {false, std::string{'\x02', '\0', 'a', 'b'}, "phrases payload"},
        {false, phrase("\xFF\xFE", {"a"}), "phrases utf8"},
        {false, phrase("好", {"hǎo", "hào"}).substr(0, 11), "phrases pinyin"},
        {false, phrase("好", {"hǎo"}).substr(0, 8), "phrases pinyin payload"},
        {false, phrase("好", {"\xC0\xAF"}), "phrases pinyin utf8"},
    };
    for (const auto& r : rows) {
        const std::string expected = std::string("Mandarin G2P dict ") + r.part + " is truncated";
        EXPECT_EQ(errorText([&] { r.singles ? (void)Dict::parseSingles(r.bytes) : (void)Dict::parsePhrases(r.bytes); }),
                  expected)
            << r.part;
    }
    EXPECT_THROW(Dict::parseSingles(good + "\1"), Dict::LoadError);
}

TEST(MandarinPinyinDict, EveryCutOfAValidFileIsReadOnlyAtRecordEnds) {
    const std::vector<std::string> singleRecords = {single(0x884C, {"xíng", "háng"}), single(0x4E00, {}),
                                                    single(0x597D, {"", "hǎo"})};
    const std::vector<std::string> phraseRecords = {phrase("银行", {"yín", "háng"}), phrase("", {}),
                                                    phrase("你好", {"nǐ", ""})};
    for (const bool singles : {true, false}) {
        const auto& records = singles ? singleRecords : phraseRecords;
        std::string whole;
        std::set<std::size_t> ends = {0};
        for (const auto& r : records) ends.insert((whole += r).size());
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            const std::string_view bytes(whole.data(), cut);
            bool read = true;
            try {
                singles ? (void)Dict::parseSingles(bytes) : (void)Dict::parsePhrases(bytes);
            } catch (const Dict::LoadError&) {
                read = false;
            }
            EXPECT_EQ(read, ends.contains(cut)) << (singles ? "singles cut at " : "phrases cut at ") << cut;
        }
    }
}

TEST(MandarinPinyinDict, LoadReadsBothFilesAndPassesFileErrorsThrough) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::writeFile(dir / "pinyin_single.bin", single(0x597D, {"hǎo", "hào"}));
    orvanta::testing::writeFile(dir / "pinyin_phrases.bin", phrase("你好", {"nǐ", "hǎo"}));
    const Dict dict = Dict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles().at(0x597D).front(), "hǎo");
    EXPECT_EQ(dict.phrases().at("你好").size(), 2U);
    EXPECT_EQ(dict.maxPhraseCharCount(), 2);
    const std::string missing = errorText([&] { Dict::load(dir / "nothing.bin", dir / "pinyin_phrases.bin"); });
    EXPECT_EQ(missing.find("Mandarin G2P dict"), std::string::npos) << missing;
    EXPECT_NE(missing, "no error");
}

char32_t firstScalar(const std::string& character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (lead < 0x80) return lead;
    std::uint32_t value = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
    for (std::size_t k = 1; k < character.size() && (static_cast<unsigned char>(character[k]) & 0xC0) == 0x80; ++k)
        value = (value << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    return value;
}

// Looks words up as the pipeline does (longest phrase, else the first reading
// of each character), then runs erhua merging, tone sandhi and the encoder.
std::string readAloud(const Dict& dict, const std::string& text) {
    const std::vector<std::string> chars = mandarinCharacters(text);
    std::vector<MandarinPinyinNormalizer::Syllable> syllables;
    std::vector<std::string> pending;
    for (std::size_t i = 0; i < chars.size();) {
        std::optional<std::pair<std::size_t, Readings>> hit;
        for (std::size_t n = std::min<std::size_t>(chars.size() - i, static_cast<std::size_t>(dict.maxPhraseCharCount()));
             n >= 2 && !hit; --n) {
            std::string word;
            for (std::size_t j = i; j < i + n; ++j) word += chars[j];
            if (const auto p = dict.phrases().find(word); p != dict.phrases().end()) hit.emplace(n, p->second);
        }
        if (!hit) {
            const char32_t scalar = firstScalar(chars[i]);
            const auto s = dict.singles().find(scalar);
            if (s == dict.singles().end() || s->second.empty()) return "no reading for " + chars[i];
            hit.emplace(1, Readings{s->second.front()});
        }
        const std::vector<std::string> word(chars.begin() + static_cast<std::ptrdiff_t>(i),
                                            chars.begin() + static_cast<std::ptrdiff_t>(i + hit->first));
        std::vector<MandarinPinyinNormalizer::Syllable> read;
        for (const auto& r : hit->second) read.push_back(MandarinPinyinNormalizer::normalize(r));
        if (read.size() == word.size() && read.back().base == "er" && MandarinErhua::isSuffix(word, pending))
            read.back().isErhuaSuffix = true;
        syllables.insert(syllables.end(), read.begin(), read.end());
        pending.insert(pending.end(), word.begin(), word.end());
        i += hit->first;
    }
    MandarinErhua::merge(syllables);
    MandarinToneSandhi::apply(syllables);
    std::string out;
    for (const auto& s : syllables) out += MandarinBopomofoMap::encode(s.base, s.tone, s.erhua).value_or("?");
    return out;
}

// The single-character table of Debian's go-pinyin package and the phrase
// list of mandarin_pinyin_dict.py, converted at test time.
TEST(MandarinPinyinDict, RealReadingsGivePolyphonesSandhiAndErhua) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/mandarin_pinyin_dict.py").string(),
                               dir.path().string()});
    const Dict dict = Dict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
    EXPECT_GT(dict.singles().size(), 40000U);
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);

    // Polyphones keep every reading in file order, the default first.
    EXPECT_EQ(dict.singles().at(U'行'), (Readings{"xíng", "háng", "héng", "xìng", "hàng"}));
    EXPECT_EQ(dict.singles().at(U'重').front(), "zhòng");
    EXPECT_EQ(dict.singles().at(U'长'), (Readings{"zhǎng", "cháng"}));
    EXPECT_EQ(dict.phrases().at("银行"), (Readings{"yín", "háng"}));
    EXPECT_EQ(dict.phrases().at("重庆"), (Readings{"chóng", "qìng"}));

    const struct {
        const char* text;
        const char* expected;
    } rows[] = {
        // Phrases choose the reading of a polyphone.
        {"银行", "阴2ㄏㄤ2"},
        {"行走", "ㄒ应2ㄗㄡ3"},
        {"重庆", "ㄔ中2ㄑ应4"},
        {"长城", "ㄔㄤ2ㄔㄥ2"},
        {"长大", "ㄓㄤ3ㄉㄚ4"},
        {"音乐", "阴1月4"},
        // Runs of third tones: all but the last become second tones.
        {"你好", "ㄋㄧ2ㄏㄠ3"},
        {"展览馆", "ㄓㄢ2ㄌㄢ2ㄍ万3"},
        {"老鼠", "ㄌㄠ2ㄕㄨ3"},
        {"手表", "ㄕㄡ2ㄅ要3"},
        {"我很好", "我2ㄏㄣ2ㄏㄠ3"},
        {"可以管理", "ㄎㄜ2ㄧ2ㄍ万2ㄌㄧ3"},
        // 一 and 不 change before the next tone.
        {"一天", "ㄧ4ㄊ言1"},
        {"一起", "ㄧ4ㄑㄧ3"},
        {"一样", "ㄧ2阳4"},
        {"一般", "ㄧ4ㄅㄢ1"},
        {"不是", "ㄅㄨ2ㄕ十4"},
        {"不要", "ㄅㄨ2要4"},
        {"不好", "ㄅㄨ4ㄏㄠ3"},
        {"不同", "ㄅㄨ4ㄊ中2"},
        // Erhua merges unless the word is listed as a full 儿 syllable.
        {"玩儿", "万ㄦ2"},
        {"花儿", "ㄏ穵1ㄦ2"},
        {"女儿", "ㄋㄩ3ㄦ2"},
        {"婴儿", "应1ㄦ2"},
        {"一会儿", "ㄧ2ㄏ为ㄦ4"},
        {"小孩儿", "ㄒ要3ㄏㄞㄦ2"},
        {"文件系统", "文2ㄐ言4ㄒㄧ4ㄊ中3"},
    };
    for (const auto& r : rows) EXPECT_EQ(readAloud(dict, r.text), r.expected) << r.text;
}

}  // namespace MandarinPinyinDictTests
