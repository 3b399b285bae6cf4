/*
 * Exercises a tokenizer that turns token ids into text and takes the spoken language from tag
 * tokens mixed in with them. A fixture script writes tokenizer.json and metadata.json into a
 * temporary folder; the metadata supplies the tag ids and the tokenizer file the pieces. Decoding,
 * tag lookup by language code and raw piece access are then checked against that pair.
 * Construction throws on an unusable tokenizer file, while the static check for a misplaced
 * "<blank>" entry answers false for files it cannot read. Cases that need a particular vocabulary
 * write small JSON files by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nemotronMultilingualTokenizerTests {

namespace {

using nimbrel::NemotronMultilingualDecoded;
using nimbrel::NemotronMultilingualStreamingConfig;
using nimbrel::NemotronMultilingualTokenizer;
namespace t = orvanta::testing;

// Ids of the fixture's vocabulary (multilingual_fixtures.py).
constexpr std::int64_t bonjour = 1, le = 2, monde = 3, hello = 4, world = 5, suffixS = 6, guten = 7, tag = 8, mark = 9,
                       twoMarks = 10, period = 11;
// Id 52 is listed among the tag ids but has no piece. The blank is the reverse: it has the piece
// "<blank>" but is not a tag.
constexpr std::int64_t tagEn = 40, tagFr = 42, tagDe = 45, tagPtBr = 46, piecelessTag = 52, blank = 51;

// The output path is dir / kind, so a second call with the same kind and dir targets the same
// folder again. Load whatever is needed from the first result before making such a call.
std::filesystem::path makeFolder(const t::TempDir& dir, const std::string& kind = "folder",
                                 const std::vector<std::string>& options = {}) {
    return nimbrel::testsupport::runFixtureScript("multilingual_fixtures.py", kind, dir / kind, options);
}

// The tag ids come from the metadata and not from the constants above, so a tokenizer built here
// depends on both files of the folder agreeing.
NemotronMultilingualTokenizer shippedTokenizer(const std::filesystem::path& folder) {
    const auto config = NemotronMultilingualStreamingConfig::load(folder / "metadata.json");
    return NemotronMultilingualTokenizer(folder / "tokenizer.json", config.langTagTokenIds);
}

TEST(NemotronMultilingualTokenizer, DecodeDropsTagsAndKeepsTheFirstLanguage) {
    t::TempDir dir;
    const auto tokenizer = shippedTokenizer(makeFolder(dir));
    using Ids = std::vector<std::int64_t>;
    // In the first row the leading tagDe sets "de"; the later tagEn is dropped from the text too
    // but does not replace it. In the second, "s" and "." carry no word mark and so attach
    // directly to "monde".
    const struct {
        Ids ids;
        NemotronMultilingualDecoded expected;
    } table[] = {
        {{tagDe, guten, tagEn, tag}, {"guten tag", "de"}},
        {{bonjour, le, monde, suffixS, period}, {"bonjour le mondes.", std::nullopt}},
        // A tag without a piece detects nothing; the next tag does.
        {{piecelessTag, hello, tagFr, world, tagEn}, {"hello world", "fr"}},
        {{tagPtBr}, {"", "pt-BR"}},
        // Marks that join into three spaces come back as one.
        {{hello, mark, twoMarks, world}, {"hello world", std::nullopt}},
        {{hello, twoMarks, twoMarks, world, mark}, {"hello world", std::nullopt}},
        // Unknown ids and the blank: dropped by the base as pieceless or kept as text.
        {{hello, 9999, -3, std::int64_t{1} << 40, world}, {"hello world", std::nullopt}},
        {{}, {"", std::nullopt}},
    };
    // Text and language are compared separately, so a failure shows which half of the result went
    // wrong.
    for (const auto& row : table) {
        const auto decoded = tokenizer.decode(row.ids);
        EXPECT_EQ(decoded.text, row.expected.text) << ::testing::PrintToString(row.ids);
        EXPECT_EQ(decoded.detectedLanguage, row.expected.detectedLanguage) << ::testing::PrintToString(row.ids);
    }
    // Not a tag id: the blank's piece is plain text to this layer.
    EXPECT_EQ(tokenizer.decode(std::vector<std::int64_t>{hello, blank}).text, "hello<blank>");
}

TEST(NemotronMultilingualTokenizer, TagPiecesOutsideBracketsAreTakenAsTheyAre) {
    t::TempDir dir;
    const auto folder = makeFolder(dir);
    // "s" and "." as tags: a bare piece is the language as it stands.
    const NemotronMultilingualTokenizer tokenizer(folder / "tokenizer.json", {suffixS, period, tagFr});
    // "s" is now a tag, so it sets the language and disappears from the text. It comes before
    // "<fr>", so the first tag wins here as well.
    EXPECT_EQ(tokenizer.decode(std::vector<std::int64_t>{suffixS, hello, tagFr}),
              (NemotronMultilingualDecoded{"hello", "s"}));
    EXPECT_EQ(tokenizer.decode(std::vector<std::int64_t>{hello, period}), (NemotronMultilingualDecoded{"hello", "."}));
    EXPECT_EQ(tokenizer.langTagTokenIds(), (std::set<std::int64_t>{suffixS, period, tagFr}));

    // Exactly one pair of brackets is removed, and only when both ends have one: "<<x>>" keeps its
    // inner pair. A lone "<" or ">" cannot count as both ends and stays.
    const struct {
        const char* in;
        const char* out;
    } strip[] = {{"<fr>", "fr"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"<fr", "<fr"}, {"fr>", "fr>"},
                 {"fr", "fr"},   {"", ""},   {"<<x>>", "<x>"}, {"<zh-Hans>", "zh-Hans"}};
    for (const auto& row : strip) EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(row.in), row.out) << row.in;
}

TEST(NemotronMultilingualTokenizer, TagOfALanguageAndRawPieces) {
    t::TempDir dir;
    const auto folder = makeFolder(dir);
    const auto tokenizer = shippedTokenizer(folder);
    // Codes are given without brackets, although the pieces have them: "fr" finds the tag whose
    // piece is "<fr>".
    const struct {
        const char* code;
        std::int64_t id;
    } known[] = {{"en", 40}, {"es", 41}, {"fr", 42}, {"it", 43}, {"pt", 44}, {"de", 45},
                 {"pt-BR", 46}, {"ja", 47}, {"zh-Hans", 48}, {"ko", 49}, {"ru", 50}};
    for (const auto& row : known) EXPECT_EQ(tokenizer.langTagTokenId(row.code), row.id) << row.code;
    // Exact, case-sensitive, and only among the tag ids.
    for (const char* code : {"FR", "pt_BR", "xx", "", "blank", "<fr>"})
        EXPECT_EQ(tokenizer.langTagTokenId(code), std::nullopt) << code;

    const NemotronMultilingualTokenizer untagged(folder / "tokenizer.json", {});
    EXPECT_EQ(untagged.langTagTokenId("fr"), std::nullopt);
    // With no tag ids nothing is a tag: the pieces stay in the text.
    EXPECT_EQ(untagged.decode(std::vector<std::int64_t>{tagFr, hello}), (NemotronMultilingualDecoded{"<fr> hello", std::nullopt}));

    // Two tag ids with the same piece: the smaller one, every time.
    t::TempDir twin;
    // Key 7 comes before 3 in the file and in the list below, so an answer of 3 cannot come from
    // taking the first match in either order.
    t::writeFile(twin / "tokenizer.json", R"({"7": "<fr>", "3": "<fr>", "5": "<de>"})");
    const NemotronMultilingualTokenizer twins(twin / "tokenizer.json", {7, 5, 3});
    EXPECT_EQ(twins.langTagTokenId("fr"), 3);

    // Unlike decode, rawToken returns the piece untouched, with its brackets or its U+2581 word
    // mark.
    EXPECT_EQ(tokenizer.rawToken(tagFr), "<fr>");
    EXPECT_EQ(tokenizer.rawToken(hello), "\u2581hello");
    EXPECT_EQ(tokenizer.rawToken(blank), "<blank>");
    // Being a tag id does not give 52 a raw piece. The last value would become 0 if it were
    // narrowed to 32 bits, so the lookup has to use the full 64-bit id.
    for (const std::int64_t unknown : {std::int64_t{-1}, std::int64_t{52}, std::int64_t{1} << 32})
        EXPECT_EQ(tokenizer.rawToken(unknown), std::nullopt) << unknown;
}

TEST(NemotronMultilingualTokenizer, ConstructionFailsWithTheBaseTokenizer) {
    t::TempDir dir;
    // Three ways to fail: no file, valid JSON that is not an object, and JSON cut off in the
    // middle. The exception type is left open.
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir / "missing.json", {}));
    t::writeFile(dir / "array.json", "[\"a\"]");
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir / "array.json", {}));
    t::writeFile(dir / "broken.json", "{\"1\": ");
    EXPECT_ANY_THROW(NemotronMultilingualTokenizer(dir / "broken.json", {}));
}

TEST(NemotronMultilingualTokenizer, CorruptBlankEntry) {
    t::TempDir dir;
    const auto check = [](const std::filesystem::path& folder) {
        return NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(folder / "tokenizer.json", folder / "metadata.json");
    };
    // The entry is corrupt when "<blank>" sits under an id other than the metadata's blank id.
    EXPECT_FALSE(check(makeFolder(dir, "folder")));
    EXPECT_TRUE(check(makeFolder(dir, "corrupt-blank")));
    EXPECT_FALSE(check(makeFolder(dir, "blank-named-key")));

    // The blank id comes from the metadata: moved there, the shipped entry is the stray one.
    const auto moved = makeFolder(dir, "folder", {"blank_idx=12"});
    EXPECT_TRUE(check(moved));

    // Signed keys are read as numbers.
    const auto write = [&](const std::string& name, const std::string& tokenizer, const std::string& metadata) {
        // Each case gets its own subfolder, so files from one case cannot leak into the next.
        const auto folder = dir / name;
        std::filesystem::create_directories(folder);
        t::writeFile(folder / "tokenizer.json", tokenizer);
        t::writeFile(folder / "metadata.json", metadata);
        return folder;
    };
    // "+7" reads as 7, which is the blank id, so nothing is stray.
    EXPECT_FALSE(check(write("plus", R"({"+7": "<blank>", "1": "a"})", R"({"blank_idx": 7})")));
    // "-7" is a different id from 7, so it is stray even though the correct entry is present as
    // well.
    EXPECT_TRUE(check(write("minus", R"({"-7": "<blank>", "7": "<blank>"})", R"({"blank_idx": 7})")));
    // This key does not fit in 64 bits; it is passed over and not reported as stray.
    EXPECT_FALSE(check(write("huge", R"({"99999999999999999999": "<blank>", "7": "<blank>"})", R"({"blank_idx": 7})")));

    // Whatever cannot be read answers false, never throws.
    const auto corrupt = makeFolder(dir, "corrupt-blank");
    // Each call pairs one missing file with one from the corrupt folder, whose complete pair gives
    // true. The false answer therefore comes from the missing file.
    EXPECT_FALSE(NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(corrupt / "tokenizer.json", dir / "none.json"));
    EXPECT_FALSE(NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(dir / "none.json", corrupt / "metadata.json"));
    // The first three rows spoil the metadata, the others the tokenizer. A blank_idx of the wrong
    // type does not fall back to a default, and one value that is not a string discards the whole
    // vocabulary, even with a stray entry ahead of it.
    const struct {
        const char* name;
        const char* tokenizer;
        const char* metadata;
    } unreadable[] = {
        {"bad-metadata-json", R"({"12": "<blank>"})", "{"},
        {"metadata-array", R"({"12": "<blank>"})", "[]"},
        {"damaged-metadata", R"({"12": "<blank>"})", R"({"blank_idx": "7"})"},
        {"tokenizer-not-json", "{\"12\": \"<blank>\"", "{}"},
        {"tokenizer-array", R"(["<blank>", "<blank>"])", "{}"},
        {"tokenizer-mixed", R"({"12": "<blank>", "13": 4})", "{}"},
        {"tokenizer-nested", R"({"12": "<blank>", "13": {"a": "b"}})", "{}"},
    };
    for (const auto& row : unreadable) EXPECT_FALSE(check(write(row.name, row.tokenizer, row.metadata))) << row.name;
    // Sanity of the last rows: the same stray entry in a readable pair is found.
    EXPECT_TRUE(check(write("readable", R"({"12": "<blank>", "13": "b"})", "{}")));
}

}  // namespace

}  // namespace nemotronMultilingualTokenizerTests
