// Exact figures of the screen layer: blend tables, refresh and pacing arithmetic, present count,
// mode-change waits and fallbacks.

#include "graphics/graphics_fixture.h"
#include "softrender/blend_tables.h"

namespace {

class ScreenFigures : public GraphicsFixture {};

TEST_F(ScreenFigures, BlendTablesBuiltAtStartUp)
{
    StartGame();
    EXPECT_EQ(BlendMulTable[255][255], 255);
    EXPECT_EQ(BlendMulTable[128][255], 128);
    // BlendMulSignedRow(128) is indexed by a signed value: 128 × -255 / 255 = -128.
    EXPECT_EQ(BlendMulSignedRow(128)[-255], -128);
    for (int s = 0; s < 64; ++s)
        for (int d = 0; d < 64; ++d) {
            // Weight 63 gives the source and weight 0 the destination for every pair.
            ASSERT_EQ(BlendMix64Table[63][s][d], s);
            ASSERT_EQ(BlendMix64Table[0][s][d], d);
        }
}

TEST(ScreenArithmetic, BorderTable)
{
    // With border 128 and range 0 the table is a step: 0 below 128, 128 at it, 255 above. Range
    // 255 gives the identity, and border 0 gives 255 everywhere.
    BuildBlendGraphBorderTable(nullptr, 128, 0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(BlendGraphBorderTable[i], 0) << i;
    EXPECT_EQ(BlendGraphBorderTable[128], 128);
    for (int i = 129; i < 256; ++i) ASSERT_EQ(BlendGraphBorderTable[i], 255) << i;
    BuildBlendGraphBorderTable(nullptr, 128, 255);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendGraphBorderTable[i], i);
    BuildBlendGraphBorderTable(nullptr, 0, 255);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendGraphBorderTable[i], 255);
}

TEST(ScreenArithmetic, RefreshFrameTimeAndThreshold)
{
    // x = 10000000 / mean microseconds: 599 and 605 give 60 Hz, 606 gives 61 Hz.
    EXPECT_EQ(RefreshFromMeanMicroseconds(16694, 1), 60);
    // The first argument is a total over the frame count, so the mean here is 16528, giving 605
    // and so 60.
    EXPECT_EQ(RefreshFromMeanMicroseconds(16528 * 4, 4), 60);
    EXPECT_EQ(RefreshFromMeanMicroseconds(16501, 1), 61);
    int times[4] = {17, 16, 17, 17};
    // 17 is the first time that appears twice in the list.
    EXPECT_EQ(FirstRepeatedFrameTime(times, 4), 17);
    EXPECT_EQ(PacingThresholdFromFrameTime(17), 10);
    int never[4] = {15, 16, 17, 18};
    EXPECT_EQ(FirstRepeatedFrameTime(never, 4), -1);
    EXPECT_EQ(PacingThresholdFromFrameTime(-1), -1);
}

TEST(ScreenArithmetic, PresentCountCarries)
{
    ResetPresentCount();
    // The low 32 bits are full, so one more present carries into the upper part and the count
    // reads 2^32.
    gFrameTiming.PresentCount = 0xffffffffu;
    CountPresent();
    EXPECT_EQ(GetPresentCount(), 0x100000000ull);
}

TEST_F(ScreenFigures, SecondModeChangeWaitsUntil2060msAfterTheFirst)
{
    StartGame();
    plat::SetClock(nullptr);
    // The first change is placed 500 ms ago, so this change waits about 2060 - 500 = 1560 ms. The
    // check allows from 1555.
    gFrameTiming.LastModeChangeTime = ApiGetMillisecondCount() - 500;
    int start = ApiGetMillisecondCount();
    ASSERT_EQ(ApiSetScreenMode(640, 480, 16, 60), 0);
    int waited = ApiGetMillisecondCount() - start;
    EXPECT_GE(waited, 1555);
    EXPECT_LT(waited, 3000);
    int w, h;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
}

class FullScreenModes : public GraphicsFixture {};

TEST_F(FullScreenModes, FallbackCodes)
{
    plat::DisplayConfig config;
    config.refresh = 60;
    plat::ConfigureDisplay(config);
    // Set before the library starts, so that start-up opens full screen at 480 x 480.
    ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    started_ = true;
    EXPECT_TRUE(plat::DisplayInFullScreenMode());
    EXPECT_EQ(ApiSetScreenMode(800, 600, 16, 60), 0);
    // A refused 60 Hz falls back to any refresh: the mode is in effect, the refresh stored as 0.
    plat::InjectDisplayModeRefusal(1024, 768, 16, 60);
    EXPECT_EQ(ApiSetScreenMode(1024, 768, 16, 60), -1);
    int w, h;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(gScreenState.RefreshRate, 0);
    // Refused outright: the previous mode comes back.
    plat::InjectDisplayModeRefusal(320, 240, 16, -1);
    EXPECT_EQ(ApiSetScreenMode(320, 240, 16, 60), -1);
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 1024);
    // Neither the mode nor the previous one: 640 x 480 x 16.
    plat::InjectDisplayModeRefusal(1024, 768, 16, -1);
    EXPECT_EQ(ApiSetScreenMode(320, 240, 16, 60), -2);
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
}

}  // namespace
