/*
 * Checks how a Kokoro voice pack is built, saved, loaded and sliced. A pack is a flat table of
 * floats, read here as 510 rows of 256. positional() and jsonVoice() fill it so that a value tells
 * its row and column; the numbers then pass through binaryData() and load(), loadFromJSON() or
 * slice() and are compared by position. Bad input goes through invalidReason(), which turns an
 * InvalidVoicePack error into its reason, so that whole messages can be compared.
 */
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace kokoroAneVoicePackTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Pack = KokoroAneVoicePack;

// 510 rows of 256 make 130560 elements, and at four bytes each a raw file of 522240 bytes.
constexpr std::size_t kCount = 130560;

// Value at (row, col) spells its own position, so a wrong row or half shows.
float cell(std::size_t row, std::size_t col) { return static_cast<float>(row) * 1000.0f + static_cast<float>(col); }

// Columns stay below 1000, so no two cells share a value: row 1, column 7 holds 1007. The largest,
// 509255, is under 2^24, so a float holds each one exactly.
std::vector<float> positional() {
    std::vector<float> v(kCount);
    for (std::size_t r = 0; r < 510; ++r)
        for (std::size_t c = 0; c < 256; ++c) v[r * 256 + c] = cell(r, c);
    return v;
}

fs::path writeBytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, flushed and closed at the end of this statement, before the
    // caller reads the path. Opening truncates, so one file name can be reused for other content.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string invalidReason(const std::function<void()>& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        if (const auto* c = std::get_if<KokoroAneError::InvalidVoicePack>(&e.kind())) return c->reason;
        return std::string("other case: ") + e.what();
    }
    return "nothing thrown";
}

TEST(KokoroAneVoicePack, ConstructorTakesOnlyAFullTable) {
    EXPECT_NO_THROW(Pack(std::vector<float>(kCount)));
    EXPECT_EQ(invalidReason([] { Pack(std::vector<float>(kCount - 1)); }), "expected 130560 fp32 elements, got 130559");
    EXPECT_EQ(invalidReason([] { Pack(std::vector<float>(kCount + 1)); }), "expected 130560 fp32 elements, got 130561");
    EXPECT_EQ(invalidReason([] { Pack(std::vector<float>{}); }), "expected 130560 fp32 elements, got 0");
}

TEST(KokoroAneVoicePack, RawFileIsLittleEndianAndRoundTripsBitForBit) {
    std::vector<float> values = positional();
    // Values whose bits a text or float detour would change.
    values[0] = -0.0f;
    values[1] = std::numeric_limits<float>::denorm_min();
    values[2] = std::numeric_limits<float>::quiet_NaN();
    values[kCount - 1] = 1.0f;
    const Pack pack(values);
    const std::string bytes = pack.binaryData();
    // ASSERT, because the substr below subtracts 4 from the size and would start out of range on a
    // shorter string.
    ASSERT_EQ(bytes.size(), 522240u);
    // 1.0f is 0x3F800000: little-endian puts 0x00 0x00 0x80 0x3F last.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x00\x00\x80\x3f", 4));

    orvanta::testing::TempDir dir;
    const Pack back = Pack::load(writeBytes(dir / "af_heart.bin", bytes));
    ASSERT_EQ(back.storage().size(), kCount);
    // Compared as bytes: with == the NaN would differ from itself and -0.0 would pass for 0.0.
    EXPECT_EQ(std::memcmp(back.storage().data(), values.data(), kCount * sizeof(float)), 0);
}

TEST(KokoroAneVoicePack, RawFileFailures) {
    orvanta::testing::TempDir dir;
    const fs::path missing = dir / "none.bin";
    try {
        Pack::load(missing);
        ADD_FAILURE() << "nothing thrown";
    } catch (const KokoroAneError& e) {
        ASSERT_TRUE(std::holds_alternative<KokoroAneError::VoicePackMissing>(e.kind())) << e.what();
        EXPECT_EQ(std::get<KokoroAneError::VoicePackMissing>(e.kind()).url, missing);
    }
    // 522239 leaves a remainder of 3 when divided by 4 and fails on the byte count. The other
    // sizes divide evenly, zero included, and fail on the element count instead.
    const struct {
        std::size_t bytes;
        const char* reason;
    } rows[] = {
        {522239, "file size 522239 is not a multiple of sizeof(Float)=4"},
        {522236, "expected 130560 fp32 elements, got 130559"},
        {522244, "expected 130560 fp32 elements, got 130561"},
        {0, "expected 130560 fp32 elements, got 0"},
    };
    for (const auto& r : rows) {
        const auto path = writeBytes(dir / "v.bin", std::string(r.bytes, '\0'));
        EXPECT_EQ(invalidReason([&] { Pack::load(path); }), r.reason) << r.bytes;
    }
}

// Keys run from "1" to "510" for rows 0 to 509. The added 0.25 is exact in a float at this size
// and makes every value fractional.
nlohmann::json jsonVoice() {
    nlohmann::json root = nlohmann::json::object();
    for (std::size_t r = 0; r < 510; ++r) {
        nlohmann::json row = nlohmann::json::array();
        for (std::size_t c = 0; c < 256; ++c) row.push_back(cell(r, c) + 0.25);
        root[std::to_string(r + 1)] = row;
    }
    return root;
}

TEST(KokoroAneVoicePack, JsonRowsOneTo510InNumericOrder) {
    nlohmann::json root = jsonVoice();
    root["0"] = nlohmann::json::array({1});    // outside 1...510: ignored
    root["511"] = nlohmann::json::array({1});
    root["name"] = "af_heart";
    // Integers are numbers too.
    for (auto& v : root["2"]) v = static_cast<int>(v.get<double>());
    const Pack pack = Pack::loadFromJSON(root.dump());
    EXPECT_EQ(pack.storage()[0], cell(0, 0) + 0.25f);
    EXPECT_EQ(pack.storage()[256 + 7], cell(1, 7));
    // Row "10" sorts before "2" as text; it must still land at row 9.
    EXPECT_EQ(pack.storage()[9 * 256 + 3], cell(9, 3) + 0.25f);
    EXPECT_EQ(pack.storage()[kCount - 1], cell(509, 255) + 0.25f);
}

TEST(KokoroAneVoicePack, JsonFailures) {
    const auto withRow300 = [](nlohmann::json row) {
        nlohmann::json root = jsonVoice();
        root["300"] = std::move(row);
        return root.dump();
    };
    nlohmann::json short300 = jsonVoice()["300"];
    short300.erase(short300.size() - 1);
    nlohmann::json text300 = jsonVoice()["300"];
    text300[5] = "1.0";
    nlohmann::json missing300 = jsonVoice();
    missing300.erase("300");
    // Row 300 is in turn one number short, holding a string that spells a number, an object, and
    // absent; the four share one message. An empty object is reported at row 1.
    const struct {
        std::string json;
        const char* reason;
    } rows[] = {
        {withRow300(short300), "JSON voice pack row 300 missing or not 256 numbers"},
        {withRow300(text300), "JSON voice pack row 300 missing or not 256 numbers"},
        {withRow300(nlohmann::json::object()), "JSON voice pack row 300 missing or not 256 numbers"},
        {missing300.dump(), "JSON voice pack row 300 missing or not 256 numbers"},
        {"[[1, 2]]", "JSON voice pack is not an object"},
        {"{}", "JSON voice pack row 1 missing or not 256 numbers"},
    };
    for (const auto& r : rows) EXPECT_EQ(invalidReason([&] { Pack::loadFromJSON(r.json); }), r.reason);
    EXPECT_THROW(Pack::loadFromJSON("{\"1\": [1,"), nlohmann::json::parse_error);
}

// Count n takes row n - 1, held within 0 and 509: 77 gives row 76 and 511 gives row 509. The int64
// minimum would overflow if 1 were subtracted before clamping.
TEST(KokoroAneVoicePack, SliceTakesTheRowForTheCountClampedToTheTable) {
    const Pack pack(positional());
    const struct {
        std::int64_t count;
        std::size_t row;
    } rows[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {77, 76}, {509, 508}, {510, 509}, {511, 509}, {5000, 509},
                {std::numeric_limits<std::int64_t>::min(), 0}, {std::numeric_limits<std::int64_t>::max(), 509}};
    for (const auto& r : rows) {
        const auto s = pack.slice(r.count);
        ASSERT_EQ(s.styleS.size(), 128u);
        ASSERT_EQ(s.styleTimbre.size(), 128u);
        for (std::size_t i = 0; i < 128; ++i) {
            // The first 128 columns are the timbre half and the last 128 the other: for count 2,
            // index 0, they hold 1000 and 1128.
            ASSERT_EQ(s.styleTimbre[i], cell(r.row, i)) << r.count;
            ASSERT_EQ(s.styleS[i], cell(r.row, 128 + i)) << r.count;
        }
    }
}

}  // namespace kokoroAneVoicePackTests
