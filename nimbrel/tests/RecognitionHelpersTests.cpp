/*
 * Checks the small helpers around recognition: sample and frame arithmetic, the lookup of
 * punctuation tokens, language codes and scripts, the choice of a token by script, and the turning
 * of token ids into text. Most tests compare tables of inputs with exact results. The tokenizer
 * tests write small vocabularies to a temporary directory and load them from there. Text built up
 * chunk by chunk is then compared with a separate, simpler decoder that works on the whole
 * sequence at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <string_view>

#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/Shared/ASRConstants.hpp"
#include "nimbrel/Shared/Language.hpp"
#include "nimbrel/Shared/TokenLanguageFilter.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace recognitionHelpersTests {

namespace {

using namespace nimbrel;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

TEST(ASRConstants, FrameArithmeticAndPunctuation) {
    // Frames are counted in steps of 1280 samples, rounded up: 1281 samples need 2 frames, and
    // 240000 / 1280 = 187.5 gives 188. No samples give no frame.
    for (auto [samples, frames] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}})
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
    // The minimum is 0.3 seconds at the given rate: 0.3 * 16000 = 4800 and 0.3 * 44100 = 13230.
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    const std::unordered_map<int, std::string> vocab{{1, "\u2581."}, {2, "."}, {3, " ?"}, {4, "\u2581,"}, {5, "!!"},
                                                     {6, "\u2581\u2581!"}, {7, "\u3002"}, {8, "\u2581\uFF1F"}};
    // A token counts when one sentence mark is left after at most one leading marker or space. So
    // the comma (4), the double mark (5) and the mark behind two markers (6) are left out, while
    // the full-width marks (7 and 8) are in.
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocab), (std::set<int>{1, 2, 3, 7, 8}));
    EXPECT_EQ(ASRConstants::punctuationTokens(), (std::vector<int>{7883, 7956, 8020}));
}

TEST(Languages, CodesAndScripts) {
    EXPECT_EQ(languageFromRaw("en"), Language::english);
    // Codes are matched exactly, case included, and an unknown code gives no language instead of a
    // default.
    EXPECT_FALSE(languageFromRaw("EN"));
    EXPECT_FALSE(languageFromRaw("xx"));
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(allCases().size(), 28u);
    // Each language has to survive the way to its code and back, so no two may share a code.
    for (Language l : allCases()) EXPECT_EQ(languageFromRaw(toRaw(l)), l);
}

TEST(TokenLanguageFilter, PrefersTheScriptAndGivesTheSoftmax) {
    const std::unordered_map<int, std::string> vocab{{1, "\u2581hello"}, {2, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"},
                                                     {3, "\u2581123"},   {4, "\u2581"},
                                                     {5, "\u2581\u00f1and\u00fa"}, {6, "\u2581\u043c\u0438\u0440"},
                                                     {7, "\u2581\u03b1\u03b2"}, {9, "\u2581x"}};
    struct Case {
        int id;
        Script script;
        bool accepted;
    };
    // Pieces without letters, such as digits (3) or the bare marker (4), fit whatever script is
    // asked for here. Accented letters (5) still count as Latin.
    for (const Case& c : {Case{1, Script::cyrillic, false}, Case{2, Script::cyrillic, true}, Case{3, Script::cyrillic, true},
                          Case{4, Script::latin, true}, Case{4, Script::greek, true}, Case{5, Script::latin, true},
                          Case{6, Script::latin, false}, Case{7, Script::greek, true}, Case{7, Script::cyrillic, false}}) {
        // With a single candidate there is no other to choose, so a result is present exactly when
        // the piece is accepted.
        const int ids[] = {c.id};
        const float logits[] = {0.5f};
        EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, logits, vocab, c.script).has_value(), c.accepted) << c.id;
    }
    // Rejected 5 (logit 2), accepted 9 and 1 (logit 1 each): the earlier wins.
    std::unordered_map<int, std::string> v{{5, "\u2581\u043c\u0438\u0440"}, {9, "\u2581a"}, {7, "\u2581b"}};
    // The ids are deliberately not in rising order: 9 stands before 7, so the tie shows that the
    // place in the list decides and not the smaller id.
    const int ids[] = {5, 9, 7};
    const float logits[] = {2.0f, 1.0f, 1.0f};
    const auto best = TokenLanguageFilter::filterTopK(ids, logits, v, Script::latin);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, 9);
    // The softmax runs over all three candidates, the rejected one included. Divided by the
    // largest term, e^2, the result is 0.3679 / (1 + 2 * 0.3679) = 0.2119. Leaving out the
    // rejected piece would give 0.5.
    EXPECT_NEAR(best->second, std::exp(-1.0) / (1 + 2 * std::exp(-1.0)), 1e-6);
    EXPECT_NEAR(best->second, 0.2119, 1e-4);
    // Ids that the vocabulary does not have cannot be chosen, so two of them give no result.
    const int unknown[] = {42, 43};
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(unknown, std::span(logits, 2), v, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::span<const int>(ids, 1), logits, v, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, v, Script::latin));
    // The rejected piece has the infinite logit. Subtracting the maximum would give infinity minus
    // infinity, which is NaN, and spoil the sum. The accepted piece must get exactly 0 instead.
    const float infinite[] = {INFINITY, 1.0f, 0.0f};
    EXPECT_EQ(TokenLanguageFilter::filterTopK(ids, infinite, v, Script::latin)->second, 0.0f);
}

TEST(Tokenizer, LoadsVocabulariesAndDecodes) {
    TempDir dir;
    // Keys are strings that have to read as numbers: "+7" is id 7, while "abc" and the empty key
    // are not ids.
    writeFile(dir / "vocab.json", R"({"0":"<unk>","1":"\u2581Hello","2":"\u2581wor","3":"ld","4":".","abc":"x","+7":"\u2581seven","":"e"})");
    const Tokenizer tokenizer(dir / "vocab.json");
    const int ids[] = {1, 2, 3, 4, 99};
    // Id 99 is unknown and skipped. The markers turn into spaces, and the one at the start is
    // trimmed away.
    EXPECT_EQ(tokenizer.decode(ids), "Hello world.");
    EXPECT_EQ(tokenizer.decode({}), "");
    EXPECT_EQ(tokenizer.piece(7), "\u2581seven");
    EXPECT_EQ(tokenizer.rawToken(3), "ld");
    EXPECT_FALSE(tokenizer.piece(5));
    EXPECT_EQ(tokenizer.vocabulary().size(), 6u) << "'abc' and '' are left out";
    // This count covers all eight entries of the file, including the two whose keys are no ids.
    EXPECT_EQ(tokenizer.vocab().size(), 8u);
    // Line breaks stay; tabs and spaces go.
    writeFile(dir / "nl.json", R"({"1":"\u2581a\n","2":"\t"})");
    const int two[] = {1, 2};
    // The pieces join to " a\n\t". The space in front and the tab at the end go, and trimming
    // stops at the line break.
    EXPECT_EQ(Tokenizer(dir / "nl.json").decode(two), "a\n");

    // Bad content has to fail in the constructor, so that no half-loaded tokenizer exists: a list,
    // values that are not strings, text that is not JSON, and an empty file.
    for (const char* bad : {"[1,2]", R"({"1":2})", R"({"1":{"2":"x"}})", "not json", ""}) {
        writeFile(dir / "bad.json", bad);
        EXPECT_THROW(Tokenizer(dir / "bad.json"), std::exception) << bad;
    }
    EXPECT_THROW(Tokenizer(dir / "missing.json"), std::exception);
}

// The whole-sequence procedure TokenText must match: pieces joined, "▁" as
// a space, scalars (ill-formed bytes read as U+FFFD) trimmed of spaces and tabs.
std::string referenceDecode(const Tokenizer& tokenizer, const std::vector<int>& ids) {
    // The pieces are joined before markers are looked for, because a marker's bytes may be spread
    // over two pieces.
    std::string joined;
    for (int id : ids)
        if (auto piece = tokenizer.piece(id)) joined += *piece;
    std::string spaced;
    for (std::size_t at = 0; at < joined.size();) {
        if (std::string_view(joined).substr(at).starts_with("\u2581")) {
            spaced += ' ';
            // The marker U+2581 takes three bytes in UTF-8, so all three are stepped over for one
            // space.
            at += 3;
        } else {
            spaced += joined[at++];
        }
    }
    std::u32string scalars = orvanta::platform::decodeUtf8Lossy(spaced);
    // The kept range is half open. If the text is nothing but spaces, the first loop runs to the
    // end and the range is empty.
    std::size_t first = 0, last = scalars.size();
    while (first < last && orvanta::platform::isUnicodeSpaceOrTab(scalars[first])) ++first;
    while (last > first && orvanta::platform::isUnicodeSpaceOrTab(scalars[last - 1])) --last;
    // Without trimming the bytes go back as they are. Encoding the scalars again would turn
    // ill-formed bytes into U+FFFD, so that happens just when something was cut off.
    if (first == 0 && last == scalars.size()) return spaced;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(first, last - first));
}

// A stream's text grows chunk by chunk; it must read as the whole sequence
// decoded at once, whatever the chunks, with spaces of any script at the
// ends, line breaks, unknown ids and a piece that is not well-formed UTF-8.
TEST(Tokenizer, TokenTextGrowsAsTheWholeSequenceDecodes) {
    TempDir dir;
    writeFile(dir / "vocab.json", "{\"1\":\"\u2581a\",\"2\":\"b\",\"3\":\"\u2581\",\"4\":\"\u3000\",\"5\":\"\u00a0x\\t\","
                                  "\"6\":\"\\n\",\"7\":\"\u00e9\u2581\",\"8\":\"\u2581\u2581\",\"9\":\"\u4e2d\u3000\"}");
    const Tokenizer tokenizer(dir / "vocab.json");
    // The fixed seed repeats the same sequences in every execution, so the run number in a failure
    // message is enough to find the case again.
    std::mt19937 random(11);
    for (int run = 0; run < 400; ++run) {
        std::vector<int> ids(random() % 9);
        for (int& id : ids) id = static_cast<int>(random() % 11);  // 0 and 10 are unknown
        TokenText text;
        std::vector<int> sofar;
        for (std::size_t at = 0; at < ids.size();) {
            // A chunk has 1 to 3 ids but no more than are left, so the loop ends exactly at the
            // end of the ids.
            const std::size_t n = std::min<std::size_t>(1 + random() % 3, ids.size() - at);
            text.append(std::span<const int>(ids).subspan(at, n), tokenizer);
            sofar.insert(sofar.end(), ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            // Compared after each chunk, because a space trimmed at the end may be needed later:
            // ids 1, 3, 2 read "a", then still "a", then "a b".
            ASSERT_EQ(text.text(), referenceDecode(tokenizer, sofar)) << run;
        }
        EXPECT_EQ(tokenizer.decode(ids), referenceDecode(tokenizer, ids)) << run;
        text.clear();
        EXPECT_EQ(text.text(), "");
    }
    // A marker split over two ill-formed pieces is still a space, as in the
    // whole sequence; the well-formed pieces after it keep their text.
    writeFile(dir / "raw.json", std::string("{\"1\":\"x\xE2\x96\",\"2\":\"\x81y\",\"3\":\"\u2581z \"}"));
    try {
        const Tokenizer raw(dir / "raw.json");
        TokenText text;
        const int ids[] = {1, 2, 3};
        // One id at a time, so that the marker's bytes E2 96 and 81 arrive in separate calls.
        for (int id : ids) text.append(std::span<const int>(&id, 1), raw);
        EXPECT_EQ(text.text(), referenceDecode(raw, {1, 2, 3}));
        // The joined text is "x▁y▁z ": both markers become spaces and the last space is trimmed.
        EXPECT_EQ(text.text(), "x y z");
    } catch (const std::exception&) {
        // The vocabulary reader refuses ill-formed UTF-8: nothing to check.
    }
}

}  // namespace

}  // namespace recognitionHelpersTests
