/*
 * Checks which compute units each synthesis stage is given, and how that choice is reached from a
 * named preset or from the system's major version. The tests spell a preset out as seven units in
 * stage order and compare whole values, so they lean on equality, which has its own field-by-field
 * test. Version parsing is covered last because the default choice depends on the major number.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"

#include <gtest/gtest.h>

namespace kokoroAneComputeUnitsTests {

using namespace nimbrel;
using CU = KokoroAneComputeUnits;
using Units = CU::Units;
constexpr Units ane = Units::cpuAndNeuralEngine;
constexpr Units gpu = Units::cpuAndGPU;
constexpr Units cpu = Units::cpuOnly;

TEST(KokoroAneComputeUnits, PresetsRouteEachStage) {
    // The two tail presets differ only in the fifth and seventh places.
    EXPECT_EQ(CU::aneTailGpu(), CU(ane, ane, ane, ane, gpu, ane, gpu));
    EXPECT_EQ(CU::aneTailCpu(), CU(ane, ane, ane, ane, cpu, ane, cpu));
    EXPECT_EQ(CU::allAne(), CU(ane, ane, ane, ane, ane, ane, ane));
    EXPECT_EQ(CU::cpuAndGpu(), CU(gpu, gpu, gpu, gpu, gpu, gpu, gpu));
    EXPECT_EQ(CU::cpuOnly(), CU(cpu, cpu, cpu, cpu, cpu, cpu, cpu));
    // Stage lookup reads the field of that stage, not a neighbour.
    const CU mixed(cpu, gpu, ane, Units::all, cpu, gpu, ane);
    // Adjacent entries all differ, so a lookup that is off by one stage fails.
    const Units expected[] = {cpu, gpu, ane, Units::all, cpu, gpu, ane};
    for (std::size_t i = 0; i < allKokoroAneStages.size(); ++i) EXPECT_EQ(mixed.units(allKokoroAneStages[i]), expected[i]);
}

TEST(KokoroAneComputeUnits, DefaultFollowsTheSystemMajorVersion) {
    EXPECT_EQ(CU::defaultUnits(26), CU::aneTailGpu());
    // Guards against the two presets being equal, which would make the check above pass for
    // either.
    EXPECT_NE(CU::defaultUnits(26), CU::aneTailCpu());
    EXPECT_EQ(CU::defaultUnits(27), CU::aneTailCpu());
    EXPECT_NE(CU::defaultUnits(27), CU::aneTailGpu());
    // Major 0 is what parsing gives for unreadable text, and it takes the same branch as 26.
    EXPECT_EQ(CU::defaultUnits(0), CU::aneTailGpu());
    EXPECT_EQ(CU::defaultUnits(), CU::defaultUnits(KokoroAneOsVersion::current().major));
}

TEST(KokoroAneComputeUnits, FromPreset) {
    // Compared with the computed default, not a fixed preset, because the result depends on the
    // host's version.
    EXPECT_EQ(CU(TtsComputeUnitPreset::defaultUnits), CU::defaultUnits());
    EXPECT_EQ(CU(TtsComputeUnitPreset::allAne), CU::allAne());
    EXPECT_EQ(CU(TtsComputeUnitPreset::cpuAndGpu), CU::cpuAndGpu());
    EXPECT_EQ(CU(TtsComputeUnitPreset::cpuOnly), CU::cpuOnly());
    EXPECT_EQ(CU(TtsComputeUnitPreset::aneTailGpu), CU::aneTailGpu());
}

TEST(KokoroAneComputeUnits, EqualityComparesEveryField) {
    EXPECT_EQ(CU(ane, ane, ane, ane, gpu, ane, gpu), CU::aneTailGpu());
    CU changed = CU::aneTailGpu();
    changed.vocoder = cpu;
    EXPECT_NE(changed, CU::aneTailGpu());
    for (const KokoroAneStage stage : allKokoroAneStages) {
        CU one = CU::allAne();
        // The stage's integer value picks the field to change. Each pass starts from a uniform
        // value, so a single ignored field makes the comparison fail.
        Units* fields[] = {&one.albert, &one.postAlbert, &one.alignment, &one.prosody, &one.noise, &one.vocoder, &one.tail};
        *fields[static_cast<int>(stage)] = cpu;
        EXPECT_NE(one, CU::allAne()) << toRaw(stage);
    }
}

TEST(KokoroAneOsVersion, ParsesLeadingMajorAndMinor) {
    // A missing or non-numeric part reads as 0, as in "7.x" giving 7 and 0, and whatever follows
    // the minor number is ignored.
    const struct {
        const char* text;
        int major, minor;
    } cases[] = {{"6.1.0-18-amd64", 6, 1}, {"26.4", 26, 4}, {"27", 27, 0}, {"5.15-generic", 5, 15},
                 {"", 0, 0},               {"abc", 0, 0},  {"7.x", 7, 0}};
    for (const auto& c : cases) {
        const auto v = KokoroAneOsVersion::parse(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
    }
    // A zero here would mean that the host's own version could not be read.
    EXPECT_GT(KokoroAneOsVersion::current().major, 0);
}

}  // namespace kokoroAneComputeUnitsTests
