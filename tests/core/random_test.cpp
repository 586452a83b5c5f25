/*
 * Pins the random generator to reference output. Seed 4357 yields fixed words, and an unseeded
 * generator starts with the 625th word of that seed. Reseeding restarts the sequence, the MMX and
 * non-MMX paths agree, and GetRandomInt scales a word by a multiply whose high 32 bits it keeps.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "core/random.h"
#include "platform/kernel/sysinfo.h"

namespace {

// A processor without CPUID, to take the generator's other branch.
class NoCpuid : public plat::CpuidSource {
public:
    // With no CPUID, the processor check reports no MMX.
    bool HasCpuid() override { return false; }
    plat::CpuidRegisters Query(uint32_t) override { return {}; }
};

}  // namespace

TEST(RandomTest, NeverSeededStartsWithTheSecondBlockOf4357)
{
    // Runs in a fresh process so no earlier test has seeded the generator.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit hands the comparison to the parent as the exit code without running any exit handlers.
    EXPECT_EXIT(std::_Exit(NextRandomWord() == 1044672925u ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(RandomTest, Seed4357GivesTheReferenceWords)
{
    SeedRandomGenerator(4357);
    EXPECT_EQ(NextRandomWord(), 2867219139u);
    EXPECT_EQ(NextRandomWord(), 1585203162u);
    EXPECT_EQ(NextRandomWord(), 3113124129u);
    // Words 4 to 624 are skipped, which ends the first 624-word block.
    for (int i = 3; i < 624; ++i) NextRandomWord();
    EXPECT_EQ(NextRandomWord(), 1044672925u);  // the 625th word opens the second block
}

TEST(RandomTest, SameSeedSameSequenceWithOrWithoutMmx)
{
    SeedRandomGenerator(20080226);
    uint32_t first[1500];
    // 1500 words span more than two 624-word blocks, so regenerating each block is compared on
    // both paths.
    for (uint32_t& w : first) w = NextRandomWord();
    NoCpuid none;
    plat::SetCpuidSource(&none);
    EXPECT_EQ(CheckProcessorMMX(), 0);
    SeedRandomGenerator(20080226);
    for (uint32_t w : first) ASSERT_EQ(NextRandomWord(), w);
    // Restores the default CPUID source for later tests.
    plat::SetCpuidSource(nullptr);
}

TEST(RandomTest, SeedingResetsTheBlock)
{
    SeedRandomGenerator(4357);
    NextRandomWord();
    SeedRandomGenerator(4357);
    EXPECT_EQ(NextRandomWord(), 2867219139u);
}

TEST(RandomTest, IntegerRanges)
{
    SeedRandomGenerator(1);
    bool sawMax = false, sawZero = false;
    for (int i = 0; i < 4000; ++i) {
        // A bound of 0 or -1 always gives 0.
        EXPECT_EQ(GetRandomInt(0), 0);
        EXPECT_EQ(GetRandomInt(-1), 0);
        int v = GetRandomInt(9);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
        // A negative bound n gives values from n + 1 to 0, here -4 to 0.
        int n = GetRandomInt(-5);
        ASSERT_GE(n, -4);
        ASSERT_LE(n, 0);
        sawMax |= v == 9;
        sawZero |= v == 0;
        int wide = GetRandomInt(INT_MAX);  // max + 1 wraps: results from INT_MIN to 0
        ASSERT_LE(wide, 0);
    }
    EXPECT_TRUE(sawMax && sawZero);
}

TEST(RandomTest, IntegerIsTheHighHalfOfTheProduct)
{
    SeedRandomGenerator(4357);
    // 2867219139 * 10 >> 32 = 6; 1585203162 * 10 >> 32 = 3; 3113124129 * -4 >> 32 read signed = -3.
    EXPECT_EQ(GetRandomInt(9), 6);
    EXPECT_EQ(GetRandomInt(9), 3);
    EXPECT_EQ(GetRandomInt(-5), -3);
}
