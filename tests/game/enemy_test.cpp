// Enemies, their bullets, big enemies and bosses: the figures of their patterns.
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "game_test_util.h"

using namespace gametest;

namespace {

// Slot 0 holds a controller during play, as it does in the game.
void World()
{
    // Slot 0 is taken before anything else, so the tests below read the next task they create from
    // slot 1.
    FreshWorld();
    Spawn(ControllerInit, 0, 0);
}

// Calls the task's update n times without moving it; returns bullets created by the last call.
int UpdateTimes(Task& t, int n)
{
    // Only the last call's count survives the loop. The count is a before-and-after difference, so
    // a bullet removed during the same call lowers it.
    int created = 0;
    for (int i = 0; i < n; ++i) {
        int before = CountKind(KindBullet);
        t.update(&t);
        created = CountKind(KindBullet) - before;
    }
    return created;
}

}  // namespace

// Forcing life to -100 makes the first frame swap in the explosion routine; the loop then counts
// the frames after that one until the slot is freed.
TEST(GameEnemies, ExplosionPointsKillsAndBooms)
{
    struct Case {
        int Type;
        int Frames, Points, Booms;
    } cases[] = {{0, 10, 200, 1}, {5, 20, 400, 2}, {6, 40, 10000 + 800, 4}, {11, 40, 800, 4}};
    for (const Case& c : cases) {
        World();
        Task& e = Spawn(EnemyInits[c.Type], 160, 200);
        e.life = -100;
        int frames = 0;
        GameFrame();
        EXPECT_EQ(e.update, EnemyExplodeUpdate);
        while (e.kind != 0) {
            GameFrame();
            frames++;
        }
        EXPECT_EQ(frames, c.Frames) << c.Type;
        EXPECT_EQ(G.Score, c.Points) << c.Type;
        EXPECT_EQ(G.PlayStats[StatKills], 1);
        EXPECT_EQ(CountSounds(SoundBoom), c.Booms) << c.Type;
    }
}

// Two type-8 enemies are held still at the left edge: one exactly on the -32 bound, and one half a
// unit past it.
TEST(GameEnemies, LeavingGivesNothingAndExactBoundsStay)
{
    World();
    Task& edge = Spawn(EnemyInits[8], -32, 100);
    edge.speed = 0;
    Task& out = Spawn(EnemyInits[8], -32.5, 100);
    out.speed = 0;
    // Its life is 0 as well, yet leaving must still award no points and no kill.
    out.life = 0;
    GameFrame();
    EXPECT_EQ(edge.kind, KindEnemy);
    EXPECT_EQ(out.kind, 0);
    // Fifty more frames let any delayed award show before the totals are checked.
    Frames(50);
    EXPECT_EQ(G.Score, 0);
    EXPECT_EQ(G.PlayStats[StatKills], 0);
}

TEST(GameEnemies, TypeSixPaysItsBonusEvenWhenItDiesLeaving)
{
    World();
    // Spawned half a unit below the bottom bound of 512 with life 0, so a single frame both ends
    // it and removes it.
    Task& e = Spawn(EnemyInits[6], 160, 512.5);
    e.life = 0;
    GameFrame();
    EXPECT_EQ(e.kind, 0);
    // The 10000 bonus is paid on that frame even though the kill count stays 0.
    EXPECT_EQ(G.Score, 10000);
    Frames(50);
    EXPECT_EQ(G.Score, 10000);
    EXPECT_EQ(G.PlayStats[StatKills], 0);
}

TEST(GameEnemies, TypeZeroAlternatesItsBulletSprite)
{
    World();
    Task& e = Spawn(EnemyInits[0], 160, 100);
    // Type 0 is silent for 47 updates and fires one bullet on the 48th.
    EXPECT_EQ(UpdateTimes(e, 47), 0);
    EXPECT_EQ(UpdateTimes(e, 1), 1);
    int sprites[2];
    for (int k = 0; k < 2; ++k) {
        UpdateTimes(e, 47);
        // Clears every slot from 2 up, so the next bullet is the only task there and is read from
        // slot 2 (slot 0 holds the controller, slot 1 the enemy).
        std::memset(&TaskPool[2], 0, sizeof(Task) * (kPoolSize - 2));
        UpdateTimes(e, 1);
        sprites[k] = TaskPool[2].sprite.frames[0];
    }
    // The second and third shots use sprites 20 and 24, so the sprite differs from one shot to the
    // next.
    EXPECT_EQ(sprites[0], SpriteTable[20].frames[0]);
    EXPECT_EQ(sprites[1], SpriteTable[24].frames[0]);
}

TEST(GameEnemies, TypeThreeFiresNineShotsACycle)
{
    World();
    Task& e = Spawn(EnemyInits[3], 160, 100);
    int shots = 0;
    // 264 updates: nine shots 12 updates apart, a 48-update pause, then nine more, 18 in all.
    for (int i = 0; i < 12 * 9 + 48 + 12 * 9; ++i) shots += UpdateTimes(e, 1);
    EXPECT_EQ(shots, 18);
}

TEST(GameEnemies, TypeElevenHeadsByWhereThePlayerIs)
{
    struct Case {
        double Px, Py;
        double Heading;
    } cases[] = {{200, 300, 0}, {50, 50, 180}, {100, 300, 180}};
    for (const Case& c : cases) {
        World();
        Spawn(PlayerInit, c.Px, c.Py);
        Task& e = Spawn(EnemyInits[11], 100, 100);
        EXPECT_EQ(e.heading, c.Heading);
        EXPECT_EQ(e.speed, 16);
    }
}

TEST(GameEnemies, BulletCountsPerPattern)
{
    struct Case {
        TaskRoutine Init;
        int Period, Bullets;
    } cases[] = {{EnemyInits[4], 60, 36}, {EnemyInits[10], 40, 72}, {EnemyInits[11], 12, 41}};
    for (const Case& c : cases) {
        World();
        Task& e = Spawn(c.Init, 160, 200);
        int quiet = 0;
        for (int i = 1; i < c.Period; ++i) quiet += UpdateTimes(e, 1);
        EXPECT_EQ(quiet, 0);
        EXPECT_EQ(UpdateTimes(e, 1), c.Bullets);
    }
}

TEST(GameEnemies, DyingEnemyStillAbsorbsShots)
{
    World();
    // With life 0, type 6 switches to its explosion on the first frame. A speed-0 player shot
    // placed on it is then removed on the next frame.
    Task& e = Spawn(EnemyInits[6], 160, 200);
    e.life = 0;
    GameFrame();
    ASSERT_EQ(e.update, EnemyExplodeUpdate);
    Task& shot = Spawn(PlayerShotInit, 160, 200);
    shot.speed = 0;
    GameFrame();
    EXPECT_EQ(shot.kind, 0);
    // A big type 3 drops its attack at death: shots pass through its explosion.
    World();
    Task& big = Spawn(BigEnemyInits[3], 160, 200);
    // Life far below zero guarantees the first frame starts the explosion.
    big.life = -100000;
    GameFrame();
    ASSERT_EQ(big.update, BigExplodeUpdate);
    Task& through = Spawn(PlayerShotInit, 160, 200);
    through.speed = 0;
    GameFrame();
    EXPECT_EQ(through.kind, KindShot);
}

TEST(GameEnemies, DyingEnemyStillHurtsTheShip)
{
    World();
    Task& e = Spawn(EnemyInits[6], 160, 200);
    e.life = 0;
    GameFrame();
    ASSERT_EQ(e.update, EnemyExplodeUpdate);
    Task& ship = Spawn(PlayerInit, 160, 200);
    // work[3] is cleared before the frame; a ship placed on the exploding enemy must then enter
    // its death routine.
    ship.work[3] = 0;
    GameFrame();
    EXPECT_EQ(ship.update, PlayerDeathUpdate);
}

TEST(GameBullets, SlowingBulletsEventFrame)
{
    const int speeds[5] = {2, 3, 4, 5, 6};
    // These are the update counts until work[0] turns nonzero for start speeds 2 to 6; every
    // bullet must end at speed 2.
    const int frames[5] = {20, 30, 40, 51, 61};
    for (int i = 0; i < 5; ++i) {
        World();
        Task& b = Spawn(StopTurnBulletInit, 160, 200);
        b.speed = speeds[i];
        int n = 0;
        while (b.work[0] == 0) {
            b.update(&b);
            n++;
        }
        EXPECT_EQ(n, frames[i]) << speeds[i];
        EXPECT_EQ(b.speed, 2);
    }
}

TEST(GameBullets, Burst18BurstsInto18)
{
    World();
    CreateSpriteTask(Burst18BulletInit, 160, 200, 90, 5, 51);
    Task& b = TaskPool[1];
    int n = 0;
    int created = 0;
    // The loop ends on the update that replaces the routine or frees the slot; created keeps only
    // that last update's net bullet count.
    while (b.update == Burst18BulletUpdate && b.kind != 0) {
        created = UpdateTimes(b, 1);
        n++;
    }
    EXPECT_EQ(n, 51);
    EXPECT_EQ(created + 1, 18);  // 18 children, the parent gone
    EXPECT_EQ(CountSounds(SoundBoom), 1);
}

TEST(GameBullets, TurnsAndCurves)
{
    struct Case {
        TaskRoutine Init;
        // Total is the heading after 300 updates from a start of 0: 91 for the curve, 182 for the
        // accelerating curve, plus or minus 45 for the clockwise and counter-clockwise curves, and
        // 90 for the single turn.
        double Total;
    } cases[] = {{CurveBulletInit, 91},
                 {CurveCwBulletInit, 45},
                 {CurveCcwBulletInit, -45},
                 {AccelCurveBulletInit, 182},
                 {Turn90BulletInit, 90}};
    for (const Case& c : cases) {
        World();
        CreateSpriteTask(c.Init, 160, 200, 0, 1, 13);
        Task& b = TaskPool[1];
        for (int i = 0; i < 300; ++i) {
            double before = b.heading;
            b.update(&b);
            // Turn90 may change heading only on update 61.
            if (c.Init == Turn90BulletInit && b.heading != before) {
                EXPECT_EQ(i + 1, 61);
            }
        }
        EXPECT_EQ(b.heading, c.Total);
        EXPECT_EQ(b.kind, KindBullet);
    }
}

TEST(GameBullets, RemovalBoundsAndReaim)
{
    World();
    // Two still bullets, each updated once: the one at x -12 must stay and the one at x 332.5 must
    // be removed.
    CreateSpriteTask(StraightBulletInit, -12, 200, 0, 0, 13);
    CreateSpriteTask(StraightBulletInit, 332.5, 200, 0, 0, 13);
    TaskPool[1].update(&TaskPool[1]);
    TaskPool[2].update(&TaskPool[2]);
    EXPECT_EQ(TaskPool[1].kind, KindBullet);
    EXPECT_EQ(TaskPool[2].kind, 0);
    // Slot 2 is free again after that removal, so the re-aiming bullet is read from there;
    // starting at speed 2, it must reach 6 after 40 updates.
    CreateSpriteTask(ReaimBulletInit, 160, 200, 0, 2, 13);
    Task& r = TaskPool[2];
    for (int i = 0; i < 40; ++i) r.update(&r);
    EXPECT_EQ(r.speed, 6);
}

TEST(GameBullets, HomingLocksWithinOneDegreeAndTurnsTheLongWay)
{
    World();
    Spawn(PlayerInit, 260, 200);  // aim angle 0 from (160, 200)
    // Starting 0.9 degrees off the aim, one update puts it exactly on the aim.
    CreateSpriteTask(HomingBulletInit, 160, 200, 0.9, 0, 13);
    Task& b = TaskPool[2];
    b.update(&b);
    EXPECT_EQ(b.heading, 0);
    // From 195 it moves 0.5 toward 180, not across 360 toward the aim at 0.
    b.heading = 195;
    b.update(&b);
    EXPECT_EQ(b.heading, 194.5);
}

TEST(GameBig, ExplosionDurationsPointsAndBooms)
{
    struct Case {
        int Type;
        int Frames, Points, Booms;
    } cases[] = {{0, 30, 12000, 2}, {7, 220, 88000, 11}, {9, 50, 20000, 3}};
    for (const Case& c : cases) {
        World();
        Task& e = Spawn(BigEnemyInits[c.Type], 160, 200);
        // Life far below zero guarantees the first frame starts the explosion.
        e.life = -100000;
        GameFrame();
        ASSERT_EQ(e.update, BigExplodeUpdate);
        int frames = 0;
        while (e.kind != 0) {
            GameFrame();
            frames++;
        }
        EXPECT_EQ(frames, c.Frames);
        EXPECT_EQ(G.Score, c.Points);
        EXPECT_EQ(CountSounds(SoundBigBoom), c.Booms);
        EXPECT_EQ(G.PlayStats[StatKills], 1);
    }
}

TEST(GameBig, UnhurtLifeFills)
{
    struct Case {
        TaskRoutine Init;
        int Frames, Life;
    } cases[] = {{BigEnemyInits[3], 400, 3610}, {BigEnemyInits[4], 300, 3000}, {BigEnemyInits[7], 400, 5000},
                 {Boss0Init, 1100, 20021},      {Boss1Init, 300, 5000},        {Boss2Init, 300, 10000}};
    for (const Case& c : cases) {
        World();
        Task& e = Spawn(c.Init, 160, -32);
        Frames(c.Frames);
        EXPECT_EQ(e.life, c.Life);
        EXPECT_EQ(e.kind, KindEnemy);
    }
}

TEST(GameBig, TypeSixAimsAtSixtyMinusTheAimAngle)
{
    World();
    Spawn(PlayerInit, 260, 300);
    Task& e = Spawn(BigEnemyInits[6], 160, 200);
    e.work[12] = 1;
    e.work[10] = 1;  // the next count is even, and no ring is due
    e.update(&e);
    // a is the angle from (160, 200) to the player in slot 1, which is 45 here, so the four
    // headings are 15, -25, -65 and -105.
    double a = AngleToTask(160, 200, 1);
    std::vector<double> headings;
    for (const Task& t : TaskPool)
        if (t.kind == KindBullet && t.update == AimedTripleBulletUpdate) headings.push_back(t.heading);
    ASSERT_EQ(headings.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(headings[i], 60 - a - 40 * i);
}

TEST(GameBig, TypeSixRingsLeaveTheFortyDegreeGapAroundThePlayer)
{
    World();
    Spawn(PlayerInit, 160, 400);
    Task& e = Spawn(BigEnemyInits[6], 160, 200);
    // The 16th update alone creates all 85 bullets.
    EXPECT_EQ(UpdateTimes(e, 16), 85);
    // Five rings (speeds 1 to 5) of 17 bullets 20 degrees apart, from aim + 20 to aim + 340:
    // nothing within 20 degrees of the player on either side.
    const double aim = std::atan2(400 - 200.0, 160 - 160.0) / 0.017453292519444445;
    std::vector<std::pair<double, double>> seen;
    for (const Task& t : TaskPool)
        if (t.kind == KindBullet) seen.push_back({t.speed, t.heading});
    ASSERT_EQ(seen.size(), 85u);
    for (int s = 1; s <= 5; ++s)
        for (int j = 0; j <= 16; ++j) {
            const auto& b = seen[(s - 1) * 17 + j];
            EXPECT_DOUBLE_EQ(b.first, s);
            EXPECT_NEAR(b.second, aim + 20 + 20 * j, 1e-9);
            // Folds the offset from the aim into 0 to 360. For heading 430 with aim 90: (430 - 90
            // + 720) mod 360 = 340, the upper edge.
            double off = std::fmod(b.second - aim + 720, 360);
            EXPECT_GE(off, 20 - 1e-9);
            EXPECT_LE(off, 340 + 1e-9);
        }
}

TEST(GameBoss, ZeroStopsAt127AndItsTurretsAppearInFrame161)
{
    World();
    Task& boss = Spawn(Boss0Init, 160, -32);
    Frames(160);
    // After 160 frames from y -32, the boss rests at y 127.
    EXPECT_NEAR(boss.y, 127, 1e-9);
    EXPECT_EQ(CountUpdate(Boss0TurretCUpdate), 0);
    GameFrame();
    EXPECT_EQ(CountUpdate(Boss0TurretAUpdate), 2);
    EXPECT_EQ(CountUpdate(Boss0TurretBUpdate), 2);
    // Exactly one turret C, 47 units above the boss, which holds the boss's slot number in
    // work[3].
    ASSERT_EQ(CountUpdate(Boss0TurretCUpdate), 1);
    for (const Task& t : TaskPool)
        if (t.update == Boss0TurretCUpdate) {
            EXPECT_NEAR(t.y, 80, 1e-9);
            EXPECT_EQ(t.work[3], SlotOf(&boss));
        }
}

TEST(GameBoss, ZeroPhaseThreeFires72Every32Frames)
{
    World();
    Task& boss = Spawn(Boss0Init, 160, 127);
    boss.work[3] = 2000;
    boss.life = 4000;
    int fired = 0, volleys = 0;
    // In 64 updates there must be exactly two volleys, 32 apart, of 72 bullets each.
    for (int i = 0; i < 64; ++i) {
        int n = UpdateTimes(boss, 1);
        if (n) {
            volleys++;
            fired = n;
        }
    }
    EXPECT_EQ(boss.work[1], 3);
    EXPECT_EQ(volleys, 2);
    EXPECT_EQ(fired, 72);
}

TEST(GameBoss, DeathLasts200FramesWithFourRingsAndFiveBooms)
{
    World();
    Task& boss = Spawn(Boss0Init, 160, 127);
    boss.life = -1000000;
    // Lives, set to 6, must read 5 after every frame of the death.
    G.Lives = 6;
    GameFrame();
    ASSERT_EQ(boss.update, BossDeathUpdate);
    EXPECT_EQ(boss.attack, 0);
    EXPECT_EQ(FindGaugeBoss(nullptr), -1);
    std::vector<int> ringCountdowns;
    int frames = 0;
    while (boss.kind != 0) {
        std::set<int> before;
        for (int i = 0; i < kPoolSize; ++i)
            if (TaskPool[i].kind && TaskPool[i].update == ImplodeRingUpdate) before.insert(i);
        // The countdown is read before the frame, so each new ring is paired with the value it had
        // when that frame began.
        int countdown = boss.work[5];
        GameFrame();
        frames++;
        for (int i = 0; i < kPoolSize; ++i)
            if (TaskPool[i].kind && TaskPool[i].update == ImplodeRingUpdate && !before.count(i))
                ringCountdowns.push_back(countdown);
        EXPECT_EQ(G.Lives, 5);
    }
    EXPECT_EQ(frames, 200);
    EXPECT_EQ(G.Score, 200000);
    EXPECT_EQ(G.PlayStats[StatKills], 1);
    EXPECT_EQ(ringCountdowns, (std::vector<int>{2000, 1500, 1000, 500}));
    EXPECT_EQ(CountSounds(SoundBigBoom), 5);
}

TEST(GameBoss, TwoSecondStreamInPhaseTwoUsesTheFirstStreamsCount)
{
    World();
    // With work[3] at 300 and life 5000, boss 2 must report phase 2 in work[1] by the end.
    Task& boss = Spawn(Boss2Init, 160, 120);
    boss.work[3] = 300;
    boss.life = 5000;
    std::vector<int> firedAt;
    std::vector<double> firstHeading;
    for (int i = 0; i < 250 + 70; ++i) {
        // Wiping every slot from 2 up before each update means any 24 straight bullets counted
        // were all made by this update, with the ring's first bullet in slot 2.
        std::memset(&TaskPool[2], 0, sizeof(Task) * (kPoolSize - 2));
        UpdateTimes(boss, 1);
        int rings = 0;
        for (const Task& t : TaskPool) rings += t.kind == KindBullet && t.update == StraightBulletUpdate;
        if (rings == 24) {
            firedAt.push_back(boss.work[10]);
            firstHeading.push_back(TaskPool[2].heading);
        }
    }
    EXPECT_EQ(boss.work[1], 2);
    // The recorded work[10] values run from 80 to 140 in steps of 20 and then go back to 20 and
    // 40, so the counter starts over within the 320 updates.
    EXPECT_EQ(firedAt, (std::vector<int>{80, 100, 120, 140, 20, 40}));
    ASSERT_FALSE(firstHeading.empty());
    // At c = 80 the first stream has fired 21 times (c = 18, 21, ..., 78).
    EXPECT_EQ(firstHeading[0], 20 * 21);
}

TEST(GameBoss, BossesSwitchOffLaserModeInTheirLastPhases)
{
    struct Case {
        TaskRoutine Init;
        int Life;
    } cases[] = {{Boss1Init, 900}, {Boss1Init, 400}, {Boss2Init, 1500}};
    for (const Case& c : cases) {
        World();
        Task& boss = Spawn(c.Init, 160, 120);
        boss.work[3] = 300;
        boss.life = c.Life;
        G.LaserMode = 1;
        boss.update(&boss);
        EXPECT_EQ(G.LaserMode, 0);
    }
}
