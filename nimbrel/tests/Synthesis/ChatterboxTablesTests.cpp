/*
 * Checks how the Chatterbox lookup tables and the voice are read from safetensors files and judged
 * for size. For the loading tests a script writes a file into the test's own temporary directory,
 * the loader opens it, and the result is compared with values worked out here or with the exact
 * error text. The size rules are tested without files, on zero-filled tables built in memory.
 * Loading and size checking are separate steps: a narrow voice loads without complaint, and only
 * validate refuses it.
 */
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"

#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ChatterboxTablesTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using Table = ChatterboxTables::Table;

// The static local is resolved on the first call and kept, so the returned reference stays valid
// for the whole run.
const fs::path& script() {
    static const fs::path path = orvanta::testing::sourcePath("nimbrel/tests/support/safetensors_fixtures.py");
    return path;
}

fs::path write(const fs::path& file, const std::string& command, std::vector<std::string> options = {}) {
    // The script takes the command first, then the output path, then the options: write(f,
    // "hostile", {"case=bf16"}) runs it with hostile, f, case=bf16. The path is returned so that a
    // call can stand directly inside a loader's argument list.
    options.insert(options.begin(), {command, file.string()});
    orvanta::testing::runFixtureScript(script(), options);
    return file;
}

// Each case goes to the same file name, which the expected messages below repeat. A directory
// therefore holds one case at a time, and a file has to be read before the next call.
fs::path hostile(const TempDir& dir, const std::string& kase) {
    return write(dir / "h.safetensors", "hostile", {"case=" + kase});
}

// The malformed-asset message a call fails with, or nothing when it succeeds
// or fails otherwise.
std::optional<std::string> malformedMessage(const std::function<void()>& fn) {
    // Only ChatterboxError is caught; an exception of another type travels on to the caller.
    try {
        fn();
    } catch (const ChatterboxError& e) {
        // get_if gives null for another kind of error. That is recorded as a failure without
        // ending the test, and the function then returns nothing.
        const auto* m = std::get_if<ChatterboxError::MalformedAsset>(&e.kind());
        if (!m) ADD_FAILURE() << "not malformedAsset: " << e.what();
        // The full text must be the fixed prefix plus the message; callers compare only the part
        // after the prefix.
        EXPECT_EQ(std::string(e.what()), "Chatterbox asset is malformed: " + (m ? m->message : ""));
        return m ? std::optional(m->message) : std::nullopt;
    }
    return std::nullopt;
}

// Value (r, c) of table k as the script writes it.
float tableValue(int k, std::int64_t r, std::int64_t c) {
    // Table 1, row 2, column 5 gives 128 + 19 / 4 = 132.75. The second term stays below 128, so no
    // value occurs in two tables and a mix-up shows. Results for tables 0 to 3 are multiples of
    // 0.25 below 512, which half precision holds exactly, so F16 files can be compared with plain
    // equality.
    return static_cast<float>(128 * k) + static_cast<float>((7 * r + c) % 512) / 4.0f;
}

TEST(ChatterboxTables, LoadsGeneratedTablesInSingleAndHalfPrecision) {
    TempDir dir;
    for (const std::string dtype : {"F32", "F16"}) {
        const auto file = write(dir / ("tables-" + dtype + ".safetensors"), "chatterbox-tables",
                                {"rows=3,5,2,4", "width=130", "dtype=" + dtype});
        const ChatterboxTables tables = ChatterboxTables::load(file);
        // The order matters: position k here picks the row count in the next array and the k of
        // tableValue, and it follows the rows= option given to the script. The four row counts
        // differ, so swapped tables fail at once.
        const Table* all[] = {&tables.textEmb, &tables.speechEmb, &tables.textPos, &tables.speechPos};
        const std::int64_t rows[] = {3, 5, 2, 4};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(dtype + " table " + std::to_string(k));
            EXPECT_EQ(all[k]->rows, rows[k]);
            EXPECT_EQ(all[k]->cols, 130);
            ASSERT_EQ(all[k]->values.size(), static_cast<std::size_t>(rows[k] * 130));
            // Values are stored row after row, so (r, c) sits at r * 130 + c. The columns tried
            // include the first and the last, where a wrong row length would show.
            for (std::int64_t r = 0; r < rows[k]; ++r)
                for (std::int64_t c : {0, 1, 77, 129})
                    ASSERT_EQ(all[k]->values[static_cast<std::size_t>(r * 130 + c)], tableValue(k, r, c));
        }
    }
}

TEST(ChatterboxTables, LoadsTheVoiceWithLeadingUnitDimensions) {
    TempDir dir;
    const auto file = write(dir / "voice-default.safetensors", "chatterbox-voice",
                            {"cond=3", "tokens=4", "frames=8", "width=16", "embedding=192", "dtype=F16"});
    const auto voice = ChatterboxTables::loadVoice(file);
    // [1, 3, 16] reads as 3 x 16.
    EXPECT_EQ(voice.condEmb.rows, 3);
    EXPECT_EQ(voice.condEmb.cols, 16);
    // Row 2, column 5 of a 16-wide table: 19 / 4 = 4.75.
    EXPECT_EQ(voice.condEmb.values[2 * 16 + 5], tableValue(0, 2, 5));
    EXPECT_EQ(voice.promptTokens, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(voice.promptFeat.rows, 8);
    EXPECT_EQ(voice.promptFeat.cols, 80);
    // Row 7 is the last of the 8 frames. The features follow another rule than tableValue, which
    // would give 28.25 for this place in table 0.
    EXPECT_EQ(voice.promptFeat.values[7 * 80 + 64], 7.5f);
    ASSERT_EQ(voice.embedding.size(), 192u);
    EXPECT_EQ(voice.embedding[191], 47.75f);
}

TEST(ChatterboxTables, ShippedSizesLoadAndValidate) {
    TempDir dir;
    const auto tables = ChatterboxTables::load(write(dir / "tables.safetensors", "chatterbox-tables", {"dtype=F16"}));
    EXPECT_EQ(tables.speechEmb.rows, 8194);
    // The last value proves that the table was read to its end: 7 * 8193 + 1023 = 58374, which
    // leaves 6 modulo 512, so 128 + 6 / 4 = 129.5.
    EXPECT_EQ(tables.speechEmb.values.back(), tableValue(1, 8193, 1023));
    // 500 prompt tokens with twice as many frames still pass; the validation test below shows 501
    // being refused.
    const auto voice = ChatterboxTables::loadVoice(
        write(dir / "voice.safetensors", "chatterbox-voice", {"cond=34", "tokens=500", "frames=1000"}));
    EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice));
}

TEST(ChatterboxTables, HostileFilesFailWithTheirMessage) {
    TempDir dir;
    const std::string entryT = "h.safetensors: entry t";
    const std::string badHeader = "h.safetensors: bad JSON header";
    struct Row {
        std::string kase;
        std::string message;
        // What is asked of the opened file; opening alone when empty.
        std::function<void(const SafetensorsFile&)> read = {};
    };
    // Rows without a read must fail in the constructor, which checks the header and its entries.
    // The others fail on what is asked of the file: i32_as_f32 appears twice, with a different
    // message for each call.
    const Row rows[] = {
        {"seven_bytes", "h.safetensors: truncated header"},
        {"length_negative", badHeader},
        {"length_past", badHeader},
        {"not_object", badHeader},
        {"empty_entry", entryT},
        {"no_dtype", entryT},
        {"past_end", entryT},
        {"three_offsets", entryT},
        {"reversed_offsets", entryT},
        {"negative_offset", entryT},
        {"huge_offsets", entryT},
        {"negative_dim", entryT},
        {"fractional_dim", entryT},
        {"string_dim", entryT},
        {"late_bad_entry", "h.safetensors: entry z"},
        {"f16_odd", "tensor 't': 7 bytes not 2-aligned", [](const auto& f) { f.floatValues("t"); }},
        {"bf16", "tensor 't': unsupported dtype BF16", [](const auto& f) { f.floatValues("t"); }},
        {"i32_as_f32", "tensor 't': expected I32, got F32", [](const auto& f) { f.int32Values("t"); }},
        {"short_table", "tensor 't' shape/data mismatch", [](const auto& f) { f.table("t"); }},
        {"huge_shape", "tensor 't': shape overflow", [](const auto& f) { f.table("t"); }},
        {"i32_as_f32", "missing tensor 'text_emb'", [](const auto& f) { f.table("text_emb"); }},
    };
    for (const auto& row : rows) {
        const auto file = hostile(dir, row.kase);
        // Opening and reading share one lambda, so the message may come from either step. A case
        // that raises no error yields nothing, which never equals a row's message.
        EXPECT_EQ(malformedMessage([&] {
                      const SafetensorsFile opened(file);
                      if (row.read) row.read(opened);
                  }),
                  row.message)
            << row.kase;
    }
    // A tables file that lacks a tensor fails on the first one missing.
    EXPECT_EQ(malformedMessage([&] { ChatterboxTables::load(hostile(dir, "scalar")); }), "missing tensor 'text_emb'");
}

// Here the JSON parser's own exception must come through, unlike the not_object case above, which
// is reported as a malformed asset.
TEST(ChatterboxTables, HeaderThatIsNotJsonPassesTheReadersErrorOn) {
    TempDir dir;
    for (const std::string kase : {"not_json", "zero_header"}) {
        const auto file = hostile(dir, kase);
        try {
            SafetensorsFile opened(file);
            ADD_FAILURE() << kase << " opened";
        } catch (const ChatterboxError& e) {
            ADD_FAILURE() << kase << ": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
        }
    }
    // A file that does not exist gives a third kind of error, from the file layer.
    EXPECT_THROW(SafetensorsFile(dir / "absent.safetensors"), orvanta::platform::files::FileError);
}

TEST(ChatterboxTables, UnusualButValidFilesOpen) {
    TempDir dir;
    {
        // Header reaching the end of the file: only empty tensors fit.
        const SafetensorsFile f(hostile(dir, "whole_header"));
        EXPECT_EQ(f.dataStart(), static_cast<std::int64_t>(fs::file_size(dir / "h.safetensors")));
        // A 0 x 4 shape needs no bytes, so it agrees with the empty data section, and the column
        // count is kept.
        const Table t = f.table("t");
        EXPECT_EQ(t.rows, 0);
        EXPECT_EQ(t.cols, 4);
        EXPECT_TRUE(t.values.empty());
        EXPECT_TRUE(f.int32Values("u").empty());
    }
    for (const std::string kase : {"metadata_string", "deep_metadata"}) {
        const SafetensorsFile f(hostile(dir, kase));
        // Metadata in the header is not counted as a tensor entry.
        EXPECT_EQ(f.entries().size(), 1u) << kase;
        EXPECT_EQ(f.floatValues("t"), (std::vector<float>{1, 2, 3, 4})) << kase;
        EXPECT_EQ(f.entry("t").shape, std::vector<std::int64_t>{4});
    }
    // A single value reads as a 1 x 1 table. The opened file is a temporary that is gone after
    // this statement, while the table keeps its own values.
    const Table scalar = SafetensorsFile(hostile(dir, "scalar")).table("t");
    EXPECT_EQ(scalar, (Table{1, 1, {2.5f}}));
}

// Tables and a voice of the shipped shapes (values zero).
struct Shipped {
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    Shipped() {
        const auto table = [](std::int64_t rows, std::int64_t cols) {
            return Table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols))};
        };
        // Filled by position: text, speech, text positions, speech positions.
        tables = {table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
        voice.condEmb = table(34, 1024);
        // Two frames for each prompt token: 300 for the 150 below. Validation depends on this
        // ratio.
        voice.promptFeat = table(300, 80);
        voice.promptTokens.assign(150, 0);
        voice.embedding.assign(192, 0.0f);
    }
};

TEST(ChatterboxTables, ValidateChecksTablesBeforeTheVoice) {
    const Shipped base;
    EXPECT_NO_THROW(ChatterboxTables::validate(base.tables, base.voice));
    const auto resized = [](Table& t, std::int64_t rows, std::int64_t cols) {
        // The values are rebuilt to fit the new shape, so only the dimensions are wrong. The rows
        // that call pop_back test the opposite: right dimensions, one value too few.
        t = Table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols))};
    };
    struct Row {
        std::string label;
        std::function<void(Shipped&)> change;
        std::optional<std::string> message;
    };
    // No message means the change must be accepted. Table row counts are minimums: 8193 speech
    // rows fail, 8200 pass. Frames must be twice the tokens, so 301 for 150 fails, and 1002 for
    // 501 fails although the ratio holds. The "tables first" row breaks both parts and expects the
    // tables message, which fixes the order of the checks.
    const Row rows[] = {
        {"text rows short", [&](Shipped& s) { resized(s.tables.textEmb, 2453, 1024); }, "tables dimensions mismatch"},
        {"speech rows short", [&](Shipped& s) { resized(s.tables.speechEmb, 8193, 1024); }, "tables dimensions mismatch"},
        {"text positions short", [&](Shipped& s) { resized(s.tables.textPos, 255, 1024); }, "tables dimensions mismatch"},
        {"speech positions short", [&](Shipped& s) { resized(s.tables.speechPos, 1023, 1024); },
         "tables dimensions mismatch"},
        {"narrow table", [&](Shipped& s) { resized(s.tables.textPos, 256, 768); }, "tables dimensions mismatch"},
        {"spare rows", [&](Shipped& s) { resized(s.tables.speechEmb, 8200, 1024); }, std::nullopt},
        {"values short of rows x cols", [](Shipped& s) { s.tables.textPos.values.pop_back(); },
         "tables dimensions mismatch"},
        {"tables first", [&](Shipped& s) { resized(s.tables.textEmb, 10, 1024); s.voice.embedding.clear(); },
         "tables dimensions mismatch"},
        {"301 frames, 150 tokens", [&](Shipped& s) { resized(s.voice.promptFeat, 301, 80); },
         "voice dimensions mismatch"},
        {"1000 frames, 500 tokens", [&](Shipped& s) { resized(s.voice.promptFeat, 1000, 80); s.voice.promptTokens.assign(500, 1); },
         std::nullopt},
        {"1002 frames, 501 tokens", [&](Shipped& s) { resized(s.voice.promptFeat, 1002, 80); s.voice.promptTokens.assign(501, 1); },
         "voice dimensions mismatch"},
        {"79 mel bins", [&](Shipped& s) { resized(s.voice.promptFeat, 300, 79); }, "voice dimensions mismatch"},
        {"Nano-width conditioning", [&](Shipped& s) { resized(s.voice.condEmb, 34, 768); }, "voice dimensions mismatch"},
        {"any conditioning rows", [&](Shipped& s) { resized(s.voice.condEmb, 7, 1024); }, std::nullopt},
        {"embedding 191", [](Shipped& s) { s.voice.embedding.pop_back(); }, "voice dimensions mismatch"},
        {"conditioning values short", [](Shipped& s) { s.voice.condEmb.values.pop_back(); }, "voice dimensions mismatch"},
    };
    for (const auto& row : rows) {
        // A fresh copy for each row keeps one change from reaching the next.
        Shipped s = base;
        row.change(s);
        EXPECT_EQ(malformedMessage([&] { ChatterboxTables::validate(s.tables, s.voice); }), row.message) << row.label;
    }
}

}  // namespace ChatterboxTablesTests
