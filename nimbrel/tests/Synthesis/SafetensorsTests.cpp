/*
 * Runs the safetensors header parser over malformed files and checks which FormatError kind comes
 * back under each number rule. A Python fixture script writes every hostile case to a temporary
 * directory, hostileBytes reads it back, and parseHeader gets the raw bytes. firstOverlap is also
 * tried on a Header filled in by hand, so its offsets need not come from a file.
 */
#include "nimbrel/TTS/Shared/Safetensors.hpp"

#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SafetensorsTests {

using namespace nimbrel::safetensors;
using orvanta::testing::TempDir;

// The bytes of a hostile case from the shared writer.
std::vector<std::uint8_t> hostileBytes(const std::string& kase) {
    TempDir dir;
    const auto file = dir / "h.safetensors";
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/safetensors_fixtures.py"),
                                       {"hostile", file.string(), "case=" + kase});
    const std::string raw = orvanta::platform::files::readFile(file);
    return {raw.begin(), raw.end()};
}

// An empty result means the header parsed. An exception of another type is not caught here and
// fails the calling test.
std::optional<FormatError::Kind> kindOf(const std::vector<std::uint8_t>& bytes, NumberRule rule) {
    try {
        parseHeader(bytes, rule);
    } catch (const FormatError& e) {
        return e.kind;
    }
    return std::nullopt;
}

TEST(Safetensors, NumberRulesDifferOnlyOnFractions) {
    const auto fractional = hostileBytes("fractional_dim");
    EXPECT_EQ(kindOf(fractional, NumberRule::exact), FormatError::Kind::entryBadShape);
    EXPECT_EQ(parseHeader(fractional, NumberRule::truncateFractions).tensors.at("t").shape, std::vector<std::int64_t>{2});
    // Negative dimensions and offsets never pass, whatever the rule.
    for (const auto rule : {NumberRule::exact, NumberRule::truncateFractions}) {
        EXPECT_EQ(kindOf(hostileBytes("negative_dim"), rule), FormatError::Kind::entryBadShape);
        EXPECT_EQ(kindOf(hostileBytes("negative_offset"), rule), FormatError::Kind::entryBadOffsets);
    }
}

TEST(Safetensors, OffsetsAreCheckedAgainstTheDataSection) {
    const auto huge = hostileBytes("huge_offsets");
    try {
        parseHeader(huge);
        // Without this line a parse that throws nothing would skip the catch block and the test
        // would pass unnoticed.
        ADD_FAILURE() << "parsed";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.kind, FormatError::Kind::entryPastEnd);
        EXPECT_EQ(e.entry, "t");
        // begin + data start overflows: no absolute end to report.
        EXPECT_EQ(e.absoluteEnd, std::nullopt);
    }
    const Header whole = parseHeader(hostileBytes("whole_header"));
    EXPECT_EQ(whole.tensors.size(), 2u);
    EXPECT_EQ(firstOverlap(whole), std::nullopt);

    Header overlapping;
    // Bytes 4 to 8 belong to both b (4 to 12) and a (0 to 8). The empty c sits at 2, inside a, and
    // must not count as an overlap.
    overlapping.tensors = {{"b", {"F32", {2}, 4, 12}}, {"a", {"F32", {2}, 0, 8}}, {"c", {"F32", {0}, 2, 2}}};
    EXPECT_EQ(firstOverlap(overlapping), (std::pair<std::string, std::string>{"a", "b"}));
    // Now b starts exactly where a ends; ends are exclusive, so touching ranges do not overlap.
    overlapping.tensors.at("b").begin = 8;
    EXPECT_EQ(firstOverlap(overlapping), std::nullopt);
}

}  // namespace SafetensorsTests
