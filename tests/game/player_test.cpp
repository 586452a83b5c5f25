// The ship, its shots, the bomb and the items.
#include <cmath>
#include <cstring>

#include "game_test_util.h"

using namespace gametest;

namespace {

// Spawns the ship in the first free slot, at (160, 320) unless other coordinates are given.
Task& Ship(double x = 160, double y = 320)
{
    Task& p = Spawn(PlayerInit, x, y);
    return p;
}

}  // namespace

// While fire is held, the first volley of two shots comes in the sixth frame, and the ship keeps
// speed 4.
TEST(GamePlayer, FirstVolleyInTheSixthFrameOfFiringAndTheSlowdownAfterEleven)
{
    FreshWorld();
    Task& p = Ship();
    fake::S().PadBits = 0x10 | 0x8;  // fire while moving up
    std::vector<int> shotsAfter;
    for (int frame = 1; frame <= 6; ++frame) {
        GameFrame();
        shotsAfter.push_back(CountKind(KindShot));
    }
    EXPECT_EQ(shotsAfter, (std::vector<int>{0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(p.speed, 4.0);
    // The charge grows by one per volley; above 10 the ship slows to 1.5 from the next frame.
    Frames(54);
    EXPECT_EQ(p.work[2], 10);
    Frames(6);
    EXPECT_EQ(p.work[2], 11);
    EXPECT_EQ(p.speed, 4.0);
    Frames(1);
    EXPECT_EQ(p.speed, 1.5);
}

TEST(GamePlayer, BentShotsFollowTheChargeCycle)
{
    FreshWorld();
    G.ShotPower = 2;
    Task& p = Ship();
    p.work[2] = 17;
    // work[1] at 5 puts the next count on a multiple of 6, which is a volley frame.
    p.work[1] = 5;
    fake::S().PadBits = 0x10;
    GameFrame();  // charge 18 wraps to 12 before the volley
    std::vector<double> headings;
    for (const Task& t : TaskPool)
        if (t.kind == KindShot) headings.push_back(t.heading);
    EXPECT_EQ(p.work[2], 12);
    ASSERT_EQ(headings.size(), 4u);
    // With power 2 the volley has four shots, and the last two are bent 8 degrees either side of
    // 270.
    EXPECT_EQ(headings[2], 262);
    EXPECT_EQ(headings[3], 278);
}

TEST(GamePlayer, ReleasingFireKeepsFiringForThirtyFramesAndDrainsTheCharge)
{
    FreshWorld();
    Task& p = Ship();
    p.work[3] = 0;
    fake::S().PadBits = 0x10;
    Frames(60);  // ten volleys
    int volleys = 0;
    fake::S().PadBits = 0;
    int before = p.work[1];
    // After release, volleys go on for 30 frames. At one per six frames that makes five, after
    // which work[10] and the charge are both 0.
    for (int i = 0; i < 40; ++i) {
        GameFrame();
        // A volley is counted when work[1] moves onto a multiple of 6.
        if (p.work[1] != before && p.work[1] % 6 == 0) volleys++;
        before = p.work[1];
    }
    EXPECT_EQ(volleys, 5);
    EXPECT_EQ(p.work[10], 0);
    EXPECT_EQ(p.work[2], 0);
}

TEST(GamePlayer, MovementDirectionsAndLimits)
{
    FreshWorld();
    Task& p = Ship(10, 470);
    struct Case {
        int Bits;
        double Heading;
    } cases[] = {{0x2 | 0x4, 180}, {0x1 | 0x8, 90}, {0x4 | 0x8, -45}};
    for (const Case& c : cases) {
        fake::S().PadBits = c.Bits;
        GameFrame();
        EXPECT_NEAR(p.heading, c.Heading, 1e-7) << c.Bits;
    }
    fake::S().PadBits = 0;
    p.x = -50;
    p.y = 900;
    // With no keys the ship stops and is pulled back inside x 16 and y 464, so (-50, 900) becomes
    // (16, 464).
    GameFrame();
    EXPECT_EQ(p.x, 16);
    EXPECT_EQ(p.y, 464);
    EXPECT_EQ(p.speed, 0);
}

TEST(GamePlayer, DeathLastsTwentyFramesWithOneHundredEffects)
{
    FreshWorld();
    G.Lives = 2;
    Task& p = Ship(100, 300);
    p.work[3] = 0;
    // Zero life sends the ship to PlayerDeathUpdate on the next frame and counts one ship lost.
    p.life = 0;
    GameFrame();
    ASSERT_EQ(p.update, PlayerDeathUpdate);
    EXPECT_EQ(G.PlayStats[StatShipsLost], 1);
    Frames(19);
    EXPECT_EQ(p.update, PlayerDeathUpdate);
    EXPECT_EQ(p.kind, KindPlayer);
    // Nineteen more death frames leave 95 blasts and sparks. The twentieth brings the total to
    // 100, with one shock ring, one big boom and one life less.
    EXPECT_EQ(CountUpdate(BlastUpdate) + CountUpdate(SparkUpdate), 95);
    GameFrame();
    EXPECT_EQ(CountUpdate(BlastUpdate) + CountUpdate(SparkUpdate), 100);
    EXPECT_EQ(CountUpdate(ShockRingUpdate), 1);
    EXPECT_EQ(CountSounds(SoundBigBoom), 1);
    EXPECT_EQ(G.Lives, 1);
    // The new ship took the wreck's own slot, and the wreck's last writes went to it.
    EXPECT_EQ(p.update, PlayerUpdate);
    EXPECT_EQ(p.x, 150);
    EXPECT_EQ(p.sprite.rotationMode, 3);
    EXPECT_EQ(p.speed, 0);
}

TEST(GamePlayer, LastShipLostStartsTheContinueCountdown)
{
    FreshWorld();
    G.Lives = 0;
    Task& p = Ship();
    p.work[3] = 0;
    p.life = 0;
    Frames(21);
    EXPECT_EQ(G.GameState, 2);
    EXPECT_EQ(CountUpdate(ContinueUpdate), 1);
    // No ship remains. FindTaskByKind gives 0 when nothing is found, as the pool checks show.
    EXPECT_EQ(FindTaskByKind(KindPlayer, 0), 0);
    EXPECT_EQ(G.ContinueCountdown, 10);
}

TEST(GamePlayer, BombGathersNinetyEightFramesThenBlastsUntilPast400)
{
    FreshWorld();
    Task& p = Ship();
    // work[3] is cleared so the bomb key acts; on a fresh ship it does not.
    p.work[3] = 0;
    fake::S().PadBits = 0x20;
    GameFrame();
    fake::S().PadBits = 0;
    EXPECT_EQ(G.Bombs, 2);
    EXPECT_EQ(G.PlayStats[StatBombsUsed], 1);
    Task* bomb = nullptr;
    for (Task& t : TaskPool)
        if (t.update == BombUpdate) bomb = &t;
    ASSERT_NE(bomb, nullptr);
    // The bomb stores its own slot in work[9].
    EXPECT_EQ(bomb->work[9], SlotOf(bomb));
    // The frame that launched the bomb counts as gathering if attack is still 0, which makes 98 in
    // all.
    int gathering = bomb->attack == 0 ? 1 : 0;
    while (bomb->attack == 0) {
        GameFrame();
        gathering += bomb->attack == 0;
    }
    EXPECT_EQ(gathering, 98);
    EXPECT_EQ(CountSounds(SoundFreeze), 1);
    EXPECT_EQ(CountUpdate(ImplodeRingUpdate), 1);
    // A second bomb is refused while this one lasts.
    fake::S().PadBits = 0x20;
    GameFrame();
    EXPECT_EQ(G.Bombs, 2);
    fake::S().PadBits = 0;
    while (bomb->kind != 0) GameFrame();
    // The bomb ends when its count passes 400, at 401, and leaves StarUpdate in its freed slot.
    EXPECT_EQ(bomb->work[0], 401);
    EXPECT_EQ(bomb->update, StarUpdate);
}

TEST(GamePlayer, NoBombWhileInvincible)
{
    FreshWorld();
    // A fresh ship is invincible, so five frames of the bomb key leave 3 bombs and no bomb task.
    Ship();
    fake::S().PadBits = 0x20;
    Frames(5);
    EXPECT_EQ(G.Bombs, 3);
    EXPECT_EQ(CountUpdate(BombUpdate), 0);
}

TEST(GamePlayer, LaserModeFiresThreePairsEvery108Frames)
{
    FreshWorld();
    G.LaserMode = 1;
    Ship();
    int pairs = 0;
    // 216 frames are two 108-frame periods. Three frames in each period add laser shots, six in
    // all.
    for (int i = 0; i < 216; ++i) {
        int before = CountUpdate(LaserShotUpdate);
        GameFrame();
        if (CountUpdate(LaserShotUpdate) > before) pairs++;
    }
    EXPECT_EQ(pairs, 6);
}

TEST(GameItems, EffectsWhenTaken)
{
    // PowerUp adds 1 to power, up to 4, and adds a bomb. Laser adds a bomb and turns the laser on.
    // FullPower sets power to 4, bombs to 8 (down from 11 here) and turns the laser on.
    struct Case {
        TaskRoutine Init;
        int Power, Bombs, Laser;
        int WantPower, WantBombs, WantLaser;
    } cases[] = {
        {PowerUpItemInit, 1, 3, 0, 2, 4, 0},
        {PowerUpItemInit, 4, 3, 0, 4, 4, 0},
        {LaserItemInit, 2, 0, 0, 2, 1, 1},
        {FullPowerItemInit, 1, 11, 0, 4, 8, 1},
    };
    for (const Case& c : cases) {
        FreshWorld();
        G.ShotPower = c.Power;
        G.Bombs = c.Bombs;
        G.LaserMode = c.Laser;
        Ship(100, 300);  // the ship's slot comes first: the item is taken in the same frame
        Task& item = Spawn(c.Init, 100, 300);
        GameFrame();
        EXPECT_EQ(item.kind, 0);
        EXPECT_EQ(G.ShotPower, c.WantPower);
        EXPECT_EQ(G.Bombs, c.WantBombs);
        EXPECT_EQ(G.LaserMode, c.WantLaser);
    }
}

TEST(GameItems, TwoItemsTouchedTogetherAreTakenOnePerFrame)
{
    FreshWorld();
    Ship(100, 300);
    Spawn(PowerUpItemInit, 100, 300);
    Spawn(PowerUpItemInit, 100, 300);
    // Both items touch the ship, but only one is taken this frame: one remains and power is 2.
    GameFrame();
    EXPECT_EQ(CountKind(KindItem), 1);
    EXPECT_EQ(G.ShotPower, 2);
}

TEST(GameItems, FallOffTheBottom)
{
    FreshWorld();
    // Starting at y 500, the item is still present after 7 frames and gone on the 8th.
    Task& item = Spawn(PowerUpItemInit, 100, 500);
    Frames(7);
    EXPECT_EQ(item.kind, KindItem);
    GameFrame();
    EXPECT_EQ(item.kind, 0);
}
