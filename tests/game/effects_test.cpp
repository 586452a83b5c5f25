// Stars, blasts, sparks and rings: their lifetimes and fades.
#include <algorithm>
#include <cstring>

#include "game_test_util.h"

using namespace gametest;

// The star's speed is drawn from 10 to 20, with work[8] at 20 times it; forced to 10, 53 moves
// take it from -13 to 517, and the 54th frame removes it.
TEST(GameEffects, StarFromMinus13AtSpeed10IsRemovedAfter53Moves)
{
    FreshWorld();
    Task& star = Spawn(StarInit, 100, -13);
    EXPECT_GE(star.speed, 10);
    EXPECT_LE(star.speed, 20);
    EXPECT_EQ(star.work[8], (int)(star.speed * 20));
    star.speed = 10;
    Frames(53);
    EXPECT_EQ(star.kind, KindEffect);
    EXPECT_NEAR(star.y, -13 + 530, 1e-6);
    GameFrame();
    EXPECT_EQ(star.kind, 0);
}

// Each blast lives 61 frames, losing 4 alpha and gaining 6 percent scale per frame.
TEST(GameEffects, BlastIsDrawnExactlySixtyTimes)
{
    for (TaskRoutine init : {BigBlastInit, SmallBlastInit, BombBlastInit}) {
        FreshWorld();
        Task& blast = Spawn(init, 100, 100);
        int alpha = blast.work[8], scale = blast.work[9];
        int frames = 0;
        while (blast.kind != 0) {
            GameFrame();
            frames++;
        }
        EXPECT_EQ(frames, 61);
        EXPECT_EQ(blast.sprite.animCounter, 60);
        EXPECT_EQ(blast.work[8], alpha - 4 * 61);
        EXPECT_EQ(blast.work[9], scale + 6 * 61);
    }
    // A big blast's last picture: alpha 15 at 460 percent.
    FreshWorld();
    // After 60 frames alpha is 15 and scale 460 percent, so a big blast starts at 255 and 100: 15
    // + 4 × 60 and 460 - 6 × 60.
    Task& big = Spawn(BigBlastInit, 100, 100);
    Frames(60);
    EXPECT_EQ(big.work[8], 15);
    EXPECT_EQ(big.work[9], 460);
}

// Lifetimes are random, so 400 tries per spark must reach both the shortest and the longest count.
TEST(GameEffects, SparkLifetimesInUpdates)
{
    struct Case {
        TaskRoutine Init;
        int Lo, Hi;
    } cases[] = {{BigSparkInit, 25, 38}, {HitSparkInit, 33, 45}, {BombLightInit, 13, 25}};
    for (const Case& c : cases) {
        FreshWorld();
        int shortest = 1000, longest = 0;
        for (int n = 0; n < 400; ++n) {
            // Clearing the pool each try keeps earlier sparks from counting.
            std::memset(TaskPool, 0, sizeof TaskPool);
            Task& s = Spawn(c.Init, 100, 100);
            int updates = 0;
            while (s.kind != 0) {
                s.update(&s);
                updates++;
            }
            shortest = std::min(shortest, updates);
            longest = std::max(longest, updates);
        }
        EXPECT_EQ(shortest, c.Lo);
        EXPECT_EQ(longest, c.Hi);
    }
}

TEST(GameEffects, RingLifetimes)
{
    FreshWorld();
    // The shock ring lasts 60 updates and ends with work[9] at 601 and work[8] at 75.
    Task& shock = Spawn(ShockRingInit, 100, 100);
    int frames = 0;
    while (shock.kind != 0) {
        shock.update(&shock);
        frames++;
    }
    EXPECT_EQ(frames, 60);
    EXPECT_EQ(shock.work[9], 601);
    EXPECT_EQ(shock.work[8], 75);

    // Boss and bomb rings start at alpha 0 and scale 800, shrink to no less than 160, and last 108
    // updates.
    for (TaskRoutine init : {BossRingInit, BombRingInit}) {
        Task& ring = Spawn(init, 100, 100);
        EXPECT_EQ(ring.work[8], 0);
        EXPECT_EQ(ring.work[9], 800);
        frames = 0;
        int smallest = 800;
        while (ring.kind != 0) {
            ring.update(&ring);
            frames++;
            smallest = std::min(smallest, ring.work[9]);
        }
        EXPECT_EQ(frames, 108);
        EXPECT_EQ(ring.work[8], 212);
        EXPECT_EQ(smallest, 160);
    }
}

TEST(GameEffects, BlendedDrawUsesAlphaAndPercentAndResets)
{
    FreshWorld();
    Task& star = Spawn(StarInit, 100, 100);
    star.work[8] = 300;
    star.work[9] = 150;
    fake::S().Draws.clear();
    // Three calls: a blend set with X 2 and Y equal to the alpha, the rotated draw at 150 percent
    // as scale 1.5, then a blend reset with X 0.
    DrawTaskBlended(&star);
    const auto& d = fake::S().Draws;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].Kind, fake::Call::Blend);
    EXPECT_EQ(d[0].X, 2);
    EXPECT_EQ(d[0].Y, 300);
    EXPECT_EQ(d[1].Kind, fake::Call::Rotated);
    EXPECT_EQ(d[1].Scale, 1.5);
    EXPECT_EQ(d[1].Angle, kDeg);
    EXPECT_EQ(d[2].Kind, fake::Call::Blend);
    EXPECT_EQ(d[2].X, 0);
}
