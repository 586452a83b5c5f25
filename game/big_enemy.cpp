/*
 * Drives twelve large enemy types. Each init routine sets up its task through BigSetUp and
 * installs a per-frame update. That update fires bullet patterns timed by counters in work[],
 * halts the enemy at some point, and ends with BigEnd. When EnemyFrameEnd reports the kill, BigEnd
 * switches the task to BigExplodeUpdate, with a countdown from kBigCountdown in work[5].
 * BigExplodeUpdate runs ten countdown steps per frame, spawning blasts, sparks, shakes and a shock
 * ring, and frees the task at zero. BigEnemyInits and BigEnemyUpdates are indexed by type 0 to 11
 * in the same order.
 */
#include <cmath>

#include "api.h"
#include "game.h"

namespace {

// Every bullet starts at the enemy's current position.
void Fire(TaskRoutine init, const Task* t, double heading, double speed, int sprite)
{
    CreateSpriteTask(init, t->x, t->y, heading, speed, sprite);
}

// Explosion length per type, in countdown steps. At ten steps a frame, 300 lasts 30 frames and
// 2200 lasts 220.
const int kBigCountdown[12] = {300, 300, 300, 2000, 2000, 1500, 1500, 2200, 1500, 500, 500, 1500};

// The hit box is tripled from the table sprite's. work[0] starts at 1 only for type 3, so
// BigEnemy3Update's counter does not sit on a multiple of 16 or 14 and fire every frame during its
// first 96 frames.
void BigSetUp(Task* t, int type, int life, double heading, double speed, TaskRoutine update)
{
    t->kind = KindEnemy;
    t->sprite = SpriteTable[31 + type];
    t->sprite.hitWidth *= 3;
    t->sprite.hitHeight *= 3;
    t->life = life;
    t->attack = 1;
    t->heading = heading;
    t->speed = speed;
    t->work[0] = type == 3 ? 1 : 0;
    t->work[1] = 0;
    t->work[8] = 255;
    t->work[9] = 300;
    t->update = update;
    t->draw = DrawTaskBlended;
}

// Zeroes the counters in work[10] to work[14] that the B6, BigEnemy4Update and BigEnemy7Update
// volleys use.
void ClearCounters(Task* t)
{
    for (int i = 10; i <= 14; ++i) t->work[i] = 0;
}

void BigEnd(Task* t, int type)
{
    if (EnemyFrameEnd(t, true)) {
        t->update = BigExplodeUpdate;
        t->speed = 0;
        t->sprite.rotationMode = 3;
        t->work[5] = kBigCountdown[type];
        // Type 3 stops doing damage at death. The other types keep attack through the explosion.
        if (type == 3) t->attack = 0;
    }
}

// Each frame has a 1-in-10 chance to halt and an independent 1-in-10 chance to restart. When both
// come up, the restart wins because it is checked second.
void TwoStops(Task* t, double restart)
{
    if (ApiGetRandomInt(10) == 0) t->speed = 0;
    if (ApiGetRandomInt(10) == 0) t->speed = restart;
}

// work[0] trips at 48 and steps back by 12. After the first volley at frame 48, volleys therefore
// come 12 frames apart. The fifth volley resets both counters, giving a 48-frame pause. Each
// volley is 7 bullets from a-30 to a+30, alternating sprites.
int B0(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] >= 48) {
        t->work[0] -= 12;
        t->work[1] += 1;
        if (t->work[1] >= 5) t->work[0] = t->work[1] = 0;
        double a = AimAngle(t);
        for (int i = 0; i < 7; ++i) Fire(StraightBulletInit, t, a - 30 + 10 * i, 2, i % 2 == 0 ? 20 : 24);
    }
    // Halts once y passes 120.
    if (t->y > 120) t->speed = 0;
    BigEnd(t, 0);
    return 0;
}

// Volleys come 30 frames apart after the first at 128. Speed is work[1] + 1 after the increment,
// so volleys run at 2, 3, 4 and 5, and the fifth, whose counter was just reset to 0, runs at 1.
// The 16 bullets at 22° steps span 330°.
int B1(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] >= 128) {
        t->work[0] -= 30;
        t->work[1] += 1;
        if (t->work[1] >= 5) t->work[0] = t->work[1] = 0;
        for (int i = 0; i < 16; ++i) Fire(SideFireBulletInit, t, 22 * i, t->work[1] + 1, i % 2 == 0 ? 14 : 18);
    }
    // The heading sways: 20 frames turning by -4 each, then 20 frames by +4.
    t->work[3] += 1;
    if (t->work[3] % 40 < 20)
        t->heading -= 4;
    else
        t->heading += 4;
    if (t->y > 120) t->speed = 0;
    BigEnd(t, 1);
    return 0;
}

// Eight homing bullets, from a-45 to a+25 in 10° steps.
void HomingFan(Task* t)
{
    double a = AimAngle(t);
    for (int i = 0; i < 8; ++i) Fire(HomingBulletInit, t, a - 45 + 10 * i, 4, 16);
}

// work[1] is never reset, so from frame 10 on the enemy re-aims and rolls TwoStops every frame.
int B2(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 64 == 0) HomingFan(t);
    t->work[1] += 1;
    if (t->work[1] >= 10) {
        t->heading = AimAngle(t);
        TwoStops(t, 2);
    }
    BigEnd(t, 2);
    return 0;
}

// Every 64 frames, eight bullets 30° apart from a-105 to a+105. The enemy halts at frame 70.
int B5(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 64 == 0) {
        double a = AimAngle(t);
        for (int i = 0; i < 8; ++i) Fire(SideFireBulletInit, t, a - 105 + 30 * i, 2, 16);
    }
    t->work[1] += 1;
    if (t->work[1] == 70) t->speed = 0;
    BigEnd(t, 5);
    return 0;
}

// Every 16 frames, 5 speeds times 17 headings give 85 bullets from a+20 to a+340, leaving the
// aimed line a itself open. Every 64 frames work[12] arms a stream of 4-bullet bursts every 2
// frames, which stops after 5 bursts.
int B6(Task* t)
{
    int* w = t->work;
    w[10] += 1;
    if (w[10] % 64 == 0) w[12] = 1;
    if (w[10] % 16 == 0) {
        double a = AimAngle(t);
        for (int s = 1; s <= 5; ++s)
            for (int j = 0; j <= 16; ++j) Fire(StraightBulletInit, t, a + 20 + 20 * j, s, 20);
    }
    if (w[10] % 2 == 0 && w[12] == 1) {
        w[11] += 1;
        double a = AimAngle(t);
        for (int i = 0; i < 4; ++i) Fire(AimedTripleBulletInit, t, 60 - a - 40 * i, 2, 15);
        if (w[11] == 5) w[11] = w[12] = 0;
    }
    w[1] += 1;
    if (w[1] == 64) t->speed = 0;
    BigEnd(t, 6);
    return 0;
}

// Shared update for types 8 to 10. Only type 8 restarts at speed 2 after a stop.
template <int Type>
int BWander(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 64 == 0) HomingFan(t);
    TwoStops(t, Type == 8 ? 2 : 1);
    BigEnd(t, Type);
    return 0;
}

// Every 48 frames it fires two 18-bullet rings at 20° steps plus five aimed lines of three speeds.
// It then jumps to a random point offset from (64, 64).
int B11(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 48 == 0) {
        for (int i = 0; i < 18; ++i) {
            Fire(StraightBulletInit, t, 20 * i, 2, 19);
            Fire(StraightBulletInit, t, 20 * i, 1.5, 23);
        }
        double a = AimAngle(t);
        for (int i = 0; i < 5; ++i) {
            Fire(StraightBulletInit, t, a - 10 + 5 * i, 1, 14);
            Fire(StraightBulletInit, t, a - 10 + 5 * i, 1.5, 18);
            Fire(StraightBulletInit, t, a - 10 + 5 * i, 2, 22);
        }
        int x = ApiGetRandomInt(192);
        t->x = 64 + x;
        int y = ApiGetRandomInt(160);
        t->y = 64 + y;
    }
    BigEnd(t, 11);
    return 0;
}

int BI0(Task* t)
{
    BigSetUp(t, 0, 60, 90, 1, B0);
    return 0;
}
int BI1(Task* t)
{
    BigSetUp(t, 1, 160, 130, 1, B1);
    t->work[3] = 0;
    return 0;
}
int BI2(Task* t)
{
    // Heading in degrees from the vector (160 - x, -160). An enemy starting at x = 160 gets
    // atan2(-160, 0) = -90.
    BigSetUp(t, 2, 120, std::atan2(-160.0, 160 - t->x) / kDeg, 5, B2);
    return 0;
}
int BI3(Task* t)
{
    BigSetUp(t, 3, 300, 90, 1, BigEnemy3Update);
    t->work[2] = t->work[3] = 0;
    return 0;
}
int BI4(Task* t)
{
    BigSetUp(t, 4, 200, 90, 2, BigEnemy4Update);
    ClearCounters(t);
    return 0;
}
int BI5(Task* t)
{
    BigSetUp(t, 5, 500, 90, 2, B5);
    return 0;
}
int BI6(Task* t)
{
    BigSetUp(t, 6, 800, 90, 1, B6);
    ClearCounters(t);
    return 0;
}
int BI7(Task* t)
{
    BigSetUp(t, 7, 200, 90, 1.5, BigEnemy7Update);
    ClearCounters(t);
    return 0;
}
int BI8(Task* t)
{
    BigSetUp(t, 8, 300, AimAngle(t), 2, BWander<8>);
    return 0;
}
int BI9(Task* t)
{
    BigSetUp(t, 9, 30, AimAngle(t), 1, BWander<9>);
    return 0;
}
int BI10(Task* t)
{
    BigSetUp(t, 10, 30, AimAngle(t), 1, BWander<10>);
    return 0;
}
// Starts motionless. B11 moves it only by jumping.
int BI11(Task* t)
{
    BigSetUp(t, 11, 1000, 0, 0, B11);
    return 0;
}

}  // namespace

// Both tables share the type index, so entry n of one pairs with entry n of the other.
const TaskRoutine BigEnemyInits[12] = {BI0, BI1, BI2, BI3, BI4, BI5, BI6, BI7, BI8, BI9, BI10, BI11};
const TaskRoutine BigEnemyUpdates[12] = {
    B0, B1, B2, BigEnemy3Update, BigEnemy4Update, B5, B6, BigEnemy7Update, BWander<8>, BWander<9>, BWander<10>, B11};

// Life grows by 10 for each frame up to work[3] = 330, adding 3310 in all. work[0] advances only
// after frame 96, once the enemy halts. work[1] counts 14-frame ticks: rings fire on ticks 1 to 8,
// ticks 9 to 11 are quiet, and tick 12 resets the count. Both patterns rotate with work[0] % 360.
int BigEnemy3Update(Task* t)
{
    int* w = t->work;
    if (w[3] <= 330) t->life += 10;
    if (w[3] >= 96) w[0] += 1;
    if (w[0] % 16 == 0)
        for (int i = 0; i < 6; ++i) Fire(LeftFireBulletInit, t, (w[0] % 360) + 60 * i, 1, 14);
    if (w[0] % 14 == 0) {
        w[1] += 1;
        if (w[1] <= 8) {
            for (int i = 0; i < 24; ++i) Fire(StraightBulletInit, t, (w[0] % 360) + 15 * i, 1.2, 19);
        } else if (w[1] >= 12) {
            w[1] = 0;
        }
    }
    w[3] += 1;
    if (w[3] >= 96) t->speed = 0;
    BigEnd(t, 3);
    return 0;
}

// Life grows by 20 for 141 frames, adding 2820. From frame 80, work[12] arms split fans every 16
// frames for 4 bursts. The reset after those bursts also zeroes work[10], which restarts the
// 144-frame cycle that arms the re-aiming fans. The speed of each re-aiming fan is work[14], from
// 1 to 6.
int BigEnemy4Update(Task* t)
{
    int* w = t->work;
    w[0] += 1;
    if (w[0] <= 140) t->life += 20;
    if (w[0] >= 80) {
        w[10] += 1;
        if (w[10] % 96 == 0) w[12] = 1;
        if (w[10] % 16 == 0 && w[12] == 1) {
            w[11] += 1;
            for (int i = 0; i < 7; ++i) Fire(CcwSplitBulletInit, t, 200 + 20 * i, 2, 14);
            for (int i = 0; i < 7; ++i) Fire(CwSplitBulletInit, t, 340 - 20 * i, 2, 18);
            if (w[11] == 4) w[10] = w[11] = w[12] = 0;
        }
        if (w[10] % 144 == 0) w[13] = 1;
        if (w[10] % 4 == 0 && w[13] == 1) {
            w[14] += 1;
            double a = AimAngle(t);
            for (int i = 0; i < 7; ++i) Fire(ReaimBulletInit, t, a - 72 + 24 * i, w[14], 23);
            if (w[14] == 6) w[13] = w[14] = 0;
        }
    }
    w[1] += 1;
    if (w[1] == 80) t->speed = 0;
    BigEnd(t, 4);
    return 0;
}

// Life grows by 20 for 241 frames, so an unhurt enemy ends at 200 + 4820 = 5020. work[3] becomes 1
// once life is at or below 2000. In that phase, firing is limited to the first 160 frames of a
// 360-frame cycle and each wave adds a third speed.
int BigEnemy7Update(Task* t)
{
    int* w = t->work;
    w[0] += 1;
    if (w[0] <= 240) t->life += 20;
    if (w[0] >= 80) {
        if (t->life <= 5000) w[3] = 0;
        if (t->life <= 2000) w[3] = 1;
        w[10] += 1;
        bool phase1 = w[3] == 1;
        if (!phase1 || w[10] <= 160) {
            if (w[10] % 48 == 0) w[12] = 1;
            if (w[10] % 8 == 0 && w[12] == 1) {
                w[11] += 1;
                for (int i = 0; i < 5; ++i) {
                    // The heading turns with the cycle counter, 10° per frame plus 16° per bullet.
                    double h = 10 * w[10] + 16 * i;
                    if (phase1) {
                        Fire(StopTurnBulletInit, t, h, 2, 16);
                        Fire(StopTurnBulletInit, t, h, 4, 20);
                        Fire(StopTurnBulletInit, t, h, 6, 24);
                    } else {
                        Fire(StopTurnBulletInit, t, h, 3, 16);
                        Fire(StopTurnBulletInit, t, h, 4, 20);
                    }
                }
                if (w[11] == 12) w[11] = w[12] = 0;
            }
            if (w[10] % 96 == 0) w[13] = 1;
            if (w[10] % 16 == 0 && w[13] == 1) {
                w[14] += 1;
                for (int i = 0; i < 6; ++i) Fire(LeftFireBulletInit, t, (w[10] % 360) + 60 * i, 1, 14);
                if (phase1)
                    for (int i = 0; i < 6; ++i) Fire(LeftFireBulletInit, t, (w[10] % 360) + 60 * i, 2, 18);
                if (w[14] == 8) w[13] = w[14] = 0;
            }
        }
        // Cycles last 160 frames in the first phase and 360 frames in the second.
        if (!phase1 && w[10] >= 160) w[10] = 0;
        if (phase1 && w[10] >= 360) w[10] = 0;
    }
    w[1] += 1;
    if (w[1] == 80) t->speed = 0;
    BigEnd(t, 7);
    return 0;
}

// Adds 400 score on each frame it runs; type 0's 300-step countdown gives 30 frames and 12000
// points. Each of the ten steps spawns a blast on even counts or a spark on odd ones. The kill is
// counted as the countdown passes 1, the ring appears at 249, and a boom with shake comes on each
// multiple of 200.
int BigExplodeUpdate(Task* t)
{
    G.Score += 400;
    FreeAllBullets();
    for (int n = 0; n < 10; ++n) {
        if (t->work[5] == 1) G.PlayStats[StatKills] += 1;
        t->work[5] -= 1;
        if (t->work[5] == 249) CreateTask(ShockRingInit, t->x, t->y);
        if (t->work[5] % 200 == 0) {
            ApiPlaySoundHandle(SoundBigBoom, 1, 1);
            G.ShakeTimer += 40;
            G.ShakeAmplitudeX += 10;
            G.ShakeAmplitudeY += 10;
        }
        int dy = ApiGetRandomInt(32);
        int dx = ApiGetRandomInt(32);
        if (t->work[5] % 2 == 0)
            CreateTask(BigBlastInit, t->x - 16 + dx, t->y - 16 + dy);
        else
            CreateTask(BigSparkInit, t->x - 16 + dx, t->y - 16 + dy);
        if (t->work[5] == 0) t->kind = KindFree;
    }
    t->speed = 0;
    t->sprite.rotationMode = 3;
    // Still harmful and shot-absorbing, except type 3 whose attack went to 0 at death.
    HitTestTask(t);
    return 0;
}
