/*
 * Checks the loader that turns voice, embedding and tokenizer files on disk into PocketTTS data,
 * and the errors it raises for bad input. Each test builds its own files in a temporary folder,
 * either through a fixture script that writes voice files with a named defect or through small
 * byte writers, then calls the loader and compares values or the error's kind, text and numbers.
 * Header parsing is also tried on buffers in memory, without files. The last test checks the
 * consistency rules of the voice data itself.
 */
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace PocketTtsConstantsLoaderTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Loader = PocketTtsConstantsLoader;
using LoadError = Loader::LoadError;
using orvanta::testing::TempDir;

// The value a size error reports as its limit when a header length does not fit a signed 64-bit
// integer.
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Runs the Python fixture script to write one voice file, replacing what an earlier call left at
// that path. `kase` picks the variant or defect. The default of three layers and sequence length 3
// matters to the callers: the expected messages name layers 0 to 2 and a cache of 2 * 3 * 1024 =
// 6144 floats.
fs::path writeVoice(const fs::path& file, const std::string& kase, int layers = 3, int seq = 3) {
    fs::create_directories(file.parent_path());
    orvanta::testing::runFixtureScript(
        orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_fixtures.py"),
        {"voice", file.string(), "layers=" + std::to_string(layers), "seq=" + std::to_string(seq), "case=" + kase});
    return file;
}

// Fills the file with whole copies of `value` and leaves up to three zero bytes at the end when
// `count` is no multiple of four. For example, 130 bytes hold 32 floats and two spare bytes. The
// stream is a temporary, so the file is closed before the function returns and a loader can read
// it at once.
void writeBytes(const fs::path& file, std::size_t count, float value = 0.25f) {
    fs::create_directories(file.parent_path());
    std::vector<char> bytes(count);
    // Written as i + 4 <= count because count - 4 would wrap around for an empty file.
    for (std::size_t i = 0; i + 4 <= count; i += 4) std::memcpy(bytes.data() + i, &value, 4);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(count));
}

// Returns a copy of the error's kind, since the exception itself is gone once the handler ends.
// Exceptions of other types pass through to the test. If nothing is thrown, the failure is
// recorded without stopping the caller, which then gets a Malformed value with a recognisable
// message to compare against.
template <typename Fn>
LoadError::Case errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const LoadError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no LoadError";
    return LoadError::Malformed{"<none>"};
}

// The three variants must load to the same data, so differences in how the header is written do
// not reach the result.
TEST(PocketTtsConstantsLoader, LoadsBuiltInVoiceFromSafetensors) {
    TempDir root;
    for (const std::string kase : {"valid", "metadata", "leading_zero"}) {
        writeVoice(root / "constants_bin" / "alba.safetensors", kase, 3, 3);
        const PocketTtsVoiceData voice = Loader::loadVoice("alba", root.path());
        EXPECT_TRUE(voice.audioPrompt.empty());
        EXPECT_EQ(voice.promptLength, 0);
        ASSERT_TRUE(voice.cacheSnapshot) << kase;
        const auto& snapshot = *voice.cacheSnapshot;
        EXPECT_EQ(snapshot.cacheSeqLen, 3);
        ASSERT_EQ(snapshot.layers.size(), 3u) << kase;
        for (std::size_t l = 0; l < 3; ++l) {
            const auto& cache = snapshot.layers[l].cache;
            // Each layer holds 6144 floats that count up from ten thousand times its index, so
            // layer 1 runs from 10000 to 16143. Checking both ends shows that a layer got its own
            // bytes, from the first to the last. These integers are small enough for a float to
            // hold exactly.
            ASSERT_EQ(cache.size(), 2u * 3 * 1024);
            EXPECT_EQ(cache.front(), static_cast<float>(l * 10000)) << kase;
            EXPECT_EQ(cache.back(), static_cast<float>(l * 10000 + cache.size() - 1)) << kase;
            EXPECT_EQ(snapshot.layers[l].offset, static_cast<std::int64_t>(100 + l));
        }
        EXPECT_EQ(voice.validationError(), std::nullopt);
    }
}

// Every row rewrites the same file with one defect and expects one exact complaint. `invalidSize`
// says which error kind must carry it: InvalidSize, with two numbers beside the label, or
// Malformed, with a message only.
TEST(PocketTtsConstantsLoader, DamagedVoiceFilesFailClearly) {
    TempDir root;
    const fs::path file = root / "constants_bin" / "v.safetensors";
    // Read at the time of the call, because each row produces a file of a different size.
    const auto sizeOf = [&] { return static_cast<std::int64_t>(fs::file_size(file)); };
    const std::string cache0 = "transformer.layers.0.self_attn/cache";
    struct Row {
        std::string kase;
        // Exact text, or the start of it when `prefixOnly`.
        std::string text;
        bool invalidSize;
        bool prefixOnly = false;
    };
    const std::vector<Row> rows = {
        {"truncated", "v.safetensors: tensor '" + cache0 + "' overflows file", true},
        {"past_end", "v.safetensors: tensor '" + cache0 + "' overflows file", true},
        {"huge_offsets", "v.safetensors: tensor '" + cache0 + "' overflows file", true},
        {"header_2gb", "v.safetensors: header overflow", true},
        {"header_max", "v.safetensors: header length 18446744073709551615 exceeds Int.max", true},
        {"gap", "v.safetensors: layer indices not contiguous (gap at 2)", true},
        {"short_cache", "v.safetensors: layer 2 cache holds 24572 bytes, shape needs 6144 floats", true},
        {"not_json", "v.safetensors: header JSON parse failed: ", false, true},
        {"not_object", "v.safetensors: header is not a JSON object", false},
        {"three_offsets", "v.safetensors: malformed entry '" + cache0 + "'", false},
        {"string_shape", "v.safetensors: bad shape for '" + cache0 + "'", false},
        {"overlap", "v.safetensors: tensors '" + cache0 + "' and 'transformer.layers.0.self_attn/offset' overlap",
         false},
        {"unpaired", "v.safetensors: cache/offset layer indices differ (caches: [0, 1, 2], offsets: [0, 1])", false},
        {"bad_shape", "v.safetensors: unexpected cache shape [2, 1, 3, 8, 128]", false},
        {"f16", "v.safetensors: layer 0 cache dtype F16 (want F32)", false},
        {"unknown_dtype", "v.safetensors: layer 1 cache dtype Q4 (want F32)", false},
        {"short_offset", "v.safetensors: layer 0 offset holds 4 bytes (want 8)", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kase);
        writeVoice(file, row.kase);
        const LoadError::Case error = errorOf([&] { Loader::loadVoice("v", root.path()); });
        std::string text;
        if (row.invalidSize) {
            const auto* e = std::get_if<LoadError::InvalidSize>(&error);
            // A fatal assertion leaves the whole test, so a wrong error kind also stops the rows
            // after it. It has to be fatal, as the pointer is used next.
            ASSERT_NE(e, nullptr);
            text = e->label;
            if (row.kase == "header_2gb") {
                EXPECT_EQ(e->expected, sizeOf());
                EXPECT_EQ(e->actual, std::int64_t{1} << 31);
            } else if (row.kase == "header_max") {
                // The length 2^64 - 1 cannot be held in the signed fields, so it appears only in
                // the label. The numbers are the largest signed value and the file size.
                EXPECT_EQ(e->expected, int64Max);
                EXPECT_EQ(e->actual, sizeOf());
            } else if (row.kase == "truncated") {
                EXPECT_EQ(e->expected, sizeOf());
                // `actual` is the end the tensor claims, here ten bytes past the end of the file.
                EXPECT_EQ(e->actual, sizeOf() + 10);
            } else if (row.kase == "gap") {
                // These are layer indices, not sizes: 2 should come next but 3 was found.
                EXPECT_EQ(e->expected, 2);
                EXPECT_EQ(e->actual, 3);
            } else if (row.kase == "short_cache") {
                // 6144 floats of four bytes make 24576; the file is one float short.
                EXPECT_EQ(e->expected, 24576);
                EXPECT_EQ(e->actual, 24572);
            } else if (row.kase == "huge_offsets") {
                EXPECT_EQ(e->expected, sizeOf());
            }
        } else {
            const auto* e = std::get_if<LoadError::Malformed>(&error);
            ASSERT_NE(e, nullptr);
            text = e->message;
        }
        // The text after the colon in the JSON failure is left open, so only its start is
        // compared.
        if (row.prefixOnly)
            EXPECT_TRUE(text.starts_with(row.text)) << text;
        else
            EXPECT_EQ(text, row.text);
    }
}

TEST(PocketTtsConstantsLoader, HandWrittenHeaders) {
    // Builds a file image in memory: an eight-byte length, the header text, then `dataBytes` zero
    // bytes as tensor data.
    const auto parse = [](const std::string& header, std::size_t dataBytes = 16) {
        std::vector<std::uint8_t> bytes(8);
        std::uint64_t n = header.size();
        // The length is stored lowest byte first. A header of 300 bytes would give 44, 1 and then
        // six zeros.
        for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.resize(bytes.size() + dataBytes);
        return Loader::parseSafetensors(bytes, "alba");
    };
    {
        // Seven bytes cannot even hold the length field, so the size check must come before it is
        // read.
        const auto e = errorOf([] { Loader::parseSafetensors(std::vector<std::uint8_t>(7), "alba"); });
        const auto* s = std::get_if<LoadError::InvalidSize>(&e);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->label, "alba.safetensors: too small");
        EXPECT_EQ(s->expected, 8);
        EXPECT_EQ(s->actual, 7);
    }
    {
        // The end lies before the start. The error reports the start as `expected` and the end as
        // `actual`.
        const auto e = errorOf([&] { parse(R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[8,4]}})"); });
        const auto* s = std::get_if<LoadError::InvalidSize>(&e);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->label, "alba.safetensors: negative span for 't'");
        EXPECT_EQ(s->expected, 8);
        EXPECT_EQ(s->actual, 4);
    }
    // The span from -4 to 4 has a positive length, so the start's sign has to be checked apart
    // from the span. A number given as a string gets the same message.
    for (const std::string bad : {R"({"t":{"dtype":"F32","shape":[1],"data_offsets":[-4,4]}})",
                                  R"({"t":{"dtype":"F32","shape":[1],"data_offsets":["0",4]}})"}) {
        const auto e = errorOf([&] { parse(bad); });
        const auto* m = std::get_if<LoadError::Malformed>(&e);
        ASSERT_NE(m, nullptr) << bad;
        EXPECT_EQ(m->message, "alba.safetensors: bad offsets for 't'");
    }
    // Absolute offsets count from the start of the file; fractions truncate.
    const std::string header = R"({"b":{"dtype":"F32","shape":[2.9],"data_offsets":[8,16]},)"
                               R"("a":{"dtype":"X","shape":[],"data_offsets":[0,8]},"__metadata__":{"k":"v"}})";
    // "b" is listed first though its data comes second, and "__metadata__" yields no tensor. The
    // dtype "X" is accepted here because parsing only records it; it is loadVoice that rejects a
    // cache that is not F32.
    const auto tensors = parse(header);
    ASSERT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors.at("b").byteOffset, static_cast<std::int64_t>(8 + header.size() + 8));
    EXPECT_EQ(tensors.at("b").byteCount, 8);
    EXPECT_EQ(tensors.at("b").shape, std::vector<std::int64_t>{2});
    EXPECT_EQ(tensors.at("a").dtype, "X");
}

// Characters outside letters, digits and underscores are dropped from a name before the path is
// built, so "../al/ba" becomes "alba" and stays within the voice folder.
TEST(PocketTtsConstantsLoader, VoiceNamesAreSanitised) {
    TempDir root;
    writeVoice(root / "constants_bin" / "alba.safetensors", "valid", 1, 1);
    EXPECT_TRUE(Loader::loadVoice("alba!", root.path()).cacheSnapshot);
    EXPECT_TRUE(Loader::loadVoice("../al/ba", root.path()).cacheSnapshot);
    // The blank and the dot go, while the accented letter and the non-ASCII digit stay.
    EXPECT_EQ(Loader::sanitizedVoiceName("é_1 ٣x.y"), "é_1٣xy");

    // Nothing is left of this name, so the error quotes it as the caller gave it instead of naming
    // a file.
    auto e = errorOf([&] { Loader::loadVoice("!?./", root.path()); });
    ASSERT_TRUE(std::holds_alternative<LoadError::FileNotFound>(e));
    EXPECT_EQ(std::get<LoadError::FileNotFound>(e).what, "invalid voice name: !?./");
    e = errorOf([&] { Loader::loadVoice("bob", root.path()); });
    ASSERT_TRUE(std::holds_alternative<LoadError::FileNotFound>(e));
    EXPECT_EQ(std::get<LoadError::FileNotFound>(e).what, "bob.safetensors");
}

TEST(PocketTtsConstantsLoader, FloatFilesAreSizeChecked) {
    TempDir dir;
    const fs::path c = dir.path();
    const auto sizeError = [](auto fn) {
        const auto e = errorOf(fn);
        const auto* s = std::get_if<LoadError::InvalidSize>(&e);
        return s ? *s : LoadError::InvalidSize{"<other>", 0, 0};
    };

    auto e = errorOf([&] { Loader::loadBosEmbedding(c); });
    ASSERT_TRUE(std::holds_alternative<LoadError::FileNotFound>(e));
    EXPECT_EQ(std::get<LoadError::FileNotFound>(e).what, "bos_emb");
    // Sizes are counted in whole floats: 130 bytes give 32 with two left over and pass, while 132
    // bytes give 33 and are refused.
    writeBytes(c / "bos_emb.bin", 130);
    const auto bos = Loader::loadBosEmbedding(c);
    ASSERT_EQ(bos.size(), 32u);
    EXPECT_EQ(bos[31], 0.25f);
    writeBytes(c / "bos_emb.bin", 132);
    auto s = sizeError([&] { Loader::loadBosEmbedding(c); });
    EXPECT_EQ(s.label, "bos_emb");
    EXPECT_EQ(s.expected, 32);
    EXPECT_EQ(s.actual, 33);

    e = errorOf([&] { Loader::loadTextEmbedTable(c); });
    EXPECT_EQ(std::get<LoadError::FileNotFound>(e).what, "text_embed_table");
    // Zero is a multiple of 1024, yet an empty table must be refused.
    writeBytes(c / "text_embed_table.bin", 0);
    s = sizeError([&] { Loader::loadTextEmbedTable(c); });
    EXPECT_EQ(s.label, "text_embed_table");
    EXPECT_EQ(s.expected, 1024);
    EXPECT_EQ(s.actual, 0);
    // The table must be made of whole rows of 1024 floats. 1025 floats fail, while 12290 bytes
    // give 3072 floats, or three rows, with two bytes ignored.
    writeBytes(c / "text_embed_table.bin", 4 * 1025);
    EXPECT_EQ(sizeError([&] { Loader::loadTextEmbedTable(c); }).actual, 1025);
    writeBytes(c / "text_embed_table.bin", 4 * 1024 * 3 + 2);
    EXPECT_EQ(Loader::loadTextEmbedTable(c).size(), 3u * 1024);

    // A missing file is a normal result here, not an error. Once the file exists its size is
    // checked like the others: 4099 bytes still count as 1024 floats, 4100 make 1025.
    EXPECT_EQ(Loader::loadBosBeforeVoiceIfPresent(c), std::nullopt);
    writeBytes(c / "bos_before_voice.bin", 4099);
    EXPECT_EQ(Loader::loadBosBeforeVoiceIfPresent(c)->size(), 1024u);
    writeBytes(c / "bos_before_voice.bin", 4100);
    s = sizeError([&] { Loader::loadBosBeforeVoiceIfPresent(c); });
    EXPECT_EQ(s.label, "bos_before_voice");
    EXPECT_EQ(s.actual, 1025);
}

// A two-piece tokenizer model message: pieces "<unk>" and "x".
std::string tinyTokenizerModel() {
    // Wraps text and score in an inner message and that in an outer one. Each length is a single
    // char, which suits only short pieces: "x" gives an inner message of 1 + 1 + 1 + 1 + 4 = 8
    // bytes.
    const auto piece = [](const std::string& text, float score) {
        std::string message = "\x0a" + std::string(1, static_cast<char>(text.size())) + text + "\x15";
        message.append(reinterpret_cast<const char*>(&score), 4);
        return "\x0a" + std::string(1, static_cast<char>(message.size())) + message;
    };
    return piece("<unk>", 0.0f) + piece("x", -1.0f);
}

// load() takes the language folder and finds constants_bin below it. The test changes one file at
// a time, so each new result or error can be traced to that file.
TEST(PocketTtsConstantsLoader, LoadsThePackBundle) {
    TempDir root;
    const fs::path c = root / "english" / "constants_bin";
    writeBytes(c / "bos_emb.bin", 128, 0.5f);
    writeBytes(c / "text_embed_table.bin", 4 * 1024 * 2, -1.0f);
    std::ofstream(c / "tokenizer.model", std::ios::binary) << tinyTokenizerModel();

    auto bundle = Loader::load(root / "english");
    EXPECT_EQ(bundle.bosEmbedding, std::vector<float>(32, 0.5f));
    EXPECT_EQ(bundle.textEmbedTable, std::vector<float>(2048, -1.0f));
    EXPECT_EQ(bundle.tokenizer.pieces().size(), 2u);
    EXPECT_EQ(bundle.bosBeforeVoice, std::nullopt);

    // Loading again picks up the added file, so the optional value is now present.
    writeBytes(c / "bos_before_voice.bin", 4096, 2.0f);
    EXPECT_EQ(Loader::load(root / "english").bosBeforeVoice, std::vector<float>(1024, 2.0f));

    // An unreadable tokenizer and a missing one must give different error kinds; the embeddings
    // are still valid at this point.
    std::ofstream(c / "tokenizer.model", std::ios::binary) << "\xff\xff";
    auto e = errorOf([&] { Loader::load(root / "english"); });
    EXPECT_TRUE(std::holds_alternative<LoadError::TokenizerLoadFailed>(e));
    fs::remove(c / "tokenizer.model");
    e = errorOf([&] { Loader::load(root / "english"); });
    ASSERT_TRUE(std::holds_alternative<LoadError::FileNotFound>(e));
    EXPECT_EQ(std::get<LoadError::FileNotFound>(e).what, "tokenizer.model");
}

// A voice needs either a prompt of 1024 floats per frame or a snapshot with at least one layer of
// 2 * cacheSeqLen * 1024 floats. Two frames therefore take 2048 floats: 2047 fail, and so do 2048
// claimed as three frames. A voice with neither prompt nor snapshot is refused.
TEST(PocketTtsVoiceData, ValidationCatchesInconsistentValues) {
    using V = PocketTtsVoiceData;
    // One layer of 4096 floats at offset 5, matching a sequence length of 2. The cases below
    // damage copies, so this one stays valid.
    PocketTtsVoiceCacheSnapshot snapshot{{{std::vector<float>(2 * 2 * 1024), 5}}, 2};
    EXPECT_EQ(V(std::vector<float>(2048), 2).validationError(), std::nullopt);
    EXPECT_EQ(V({}, 0, snapshot).validationError(), std::nullopt);
    EXPECT_TRUE(V(std::vector<float>(2047), 2).validationError());
    EXPECT_TRUE(V(std::vector<float>(2048), 3).validationError());
    EXPECT_TRUE(V({}, -1).validationError());
    EXPECT_TRUE(V({}, 0).validationError());
    auto shortLayer = snapshot;
    shortLayer.layers[0].cache.pop_back();
    EXPECT_TRUE(V({}, 0, shortLayer).validationError());
    auto noLayers = snapshot;
    noLayers.layers.clear();
    EXPECT_TRUE(V({}, 0, noLayers).validationError());
}

}  // namespace PocketTtsConstantsLoaderTests
