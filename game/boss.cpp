/*
 * Drives three bosses and Boss0's three turret kinds. BossSetUp gives every boss a common start.
 * Each update then grows life during the entry and chooses a phase in work[1] from life
 * thresholds, and bosses 1 and 2 hand off to a phase switch that runs bullet streams on counters
 * work[10] to work[16]. Boss0 spawns five turrets at frame 160. Each turret stores Boss0's pool
 * slot, reads its phase every frame, and frees itself once that boss's life drops below 1. BossEnd
 * moves a dead boss to BossDeathUpdate, which runs a 2000-step countdown at ten steps per frame.
 */
#include "api.h"
#include "game.h"

namespace {

void Fire(TaskRoutine init, const Task* t, double heading, double speed, int sprite)
{
    CreateSpriteTask(init, t->x, t->y, heading, speed, sprite);
}

void Shot() { ApiPlaySoundHandle(SoundShot, 1, 1); }

// work[0] starts at 1, and work[10] to work[39] are cleared for the phase streams.
void BossSetUp(Task* t, int sprite, int life, double speed, TaskRoutine update)
{
    t->kind = KindEnemy;
    t->sprite = SpriteTable[sprite];
    t->life = life;
    t->attack = 1;
    t->heading = 90;
    t->speed = speed;
    t->work[0] = 1;
    t->work[1] = t->work[2] = t->work[3] = 0;
    for (int i = 10; i < 40; ++i) t->work[i] = 0;
    t->update = update;
    t->draw = DrawTaskSprite;
}

// Thresholds are descending. The loop keeps the last one that life is at or under. For example,
// life 12000 against {20000, 15000, 10000, 5000} gives phase 1. Life above the first threshold
// leaves work[1] unchanged.
void ChoosePhase(Task* t, const int* thresholds, int count)
{
    for (int k = 0; k < count; ++k)
        if (t->life <= thresholds[k]) t->work[1] = k;
}

// Death turns off damage and sets a 2000-step countdown, which lasts 200 frames at ten steps each.
void BossEnd(Task* t)
{
    if (EnemyFrameEnd(t, true)) {
        t->update = BossDeathUpdate;
        t->speed = 0;
        t->sprite.rotationMode = 0;
        t->attack = 0;
        t->work[5] = 2000;
        t->work[8] = 256;
        t->work[9] = 100;
        t->draw = DrawTaskBlended;
    }
}

// Places the task at the base plus a random offset on each axis.
void Teleport(Task* t, int xRange, int xBase, int yRange, int yBase)
{
    int x = ApiGetRandomInt(xRange);
    t->x = xBase + x;
    int y = ApiGetRandomInt(yRange);
    t->y = yBase + y;
}

// Stores in work[3] the index of the first task running Boss0Update, or 0 if none is found.
// Turrets are spawned by Boss0Update itself, so the boss is in the pool when they start.
void TurretInit(Task* t, TaskRoutine update)
{
    t->kind = KindEffect;
    t->sprite = SpriteTable[0];
    t->sprite.rotationMode = 3;
    t->life = 9999;
    t->attack = 0;
    t->heading = 0;
    t->speed = 0;
    t->work[0] = t->work[1] = t->work[2] = 0;
    t->work[3] = 0;
    for (int i = 0; i < kPoolSize; ++i)
        if (TaskPool[i].update == Boss0Update) {
            t->work[3] = i;
            break;
        }
    for (int i = 10; i < 40; ++i) t->work[i] = 0;
    t->update = update;
    t->draw = DrawTaskSprite;
}

// Runs a turret's step, then frees it once its boss has no life left.
template <void (*Step)(Task*, int)>
int TurretUpdate(Task* t)
{
    // The turret's own frame counter drives its timing, while the boss's work[1] picks the
    // pattern.
    t->work[0] += 1;
    const Task& boss = TaskPool[t->work[3]];
    Step(t, boss.work[1]);
    if (TaskPool[t->work[3]].life < 1) t->kind = KindFree;
    return 0;
}

// base is integer division of w % 360 by 2, so w = 37 gives 18. Phases 0 to 2 each fire a 4-way
// cross with a different bullet kind, every 16 frames, or every 24 in phase 2.
void TurretA(Task* t, int p)
{
    int w = t->work[0];
    double base = (w % 360) / 2;
    TaskRoutine init = p == 0 ? StraightBulletInit : p == 1 ? CurveBulletInit : AccelCurveBulletInit;
    int every = p == 2 ? 24 : 16;
    if (p <= 2 && w % every == 0)
        for (int i = 0; i < 4; ++i) Fire(init, t, base + 90 * i, 1.2, 22);
}

// Fires 8-way rings every 32 frames in phase 0 and 12-way rings every 64 in phase 1. base turns at
// a third of the frame count.
void TurretB(Task* t, int p)
{
    int w = t->work[0];
    double base = (w % 360) / 3;
    if (p == 0 && w % 32 == 0)
        for (int i = 0; i < 8; ++i) Fire(StraightBulletInit, t, base + 45 * i, 1, 14);
    if (p == 1 && w % 64 == 0)
        for (int i = 0; i < 12; ++i) Fire(AccelCurveBulletInit, t, base + 30 * i, 2, 14);
}

// The headings here are fixed and do not follow the aim. Phases 0 to 2 fire triples at 30°
// spacing. Phase 3 fires three nine-bullet shots every 64 frames.
void TurretC(Task* t, int p)
{
    int w = t->work[0];
    if ((p == 0 && w % 48 == 0) || (p == 1 && w % 24 == 0))
        for (int i = 0; i < 3; ++i) Fire(AimedTripleBulletInit, t, 240 + 30 * i, 2, 19);
    if (p == 2 && w % 24 == 0)
        for (int i = 0; i < 5; ++i) Fire(AimedTripleBulletInit, t, 210 + 30 * i, 2, 19);
    if (p == 3 && w % 64 == 0)
        for (int i = 0; i < 3; ++i) Fire(AimedNineBulletInit, t, 225 + 45 * i, 2.4, 17);
}

}  // namespace

int Boss0TurretAUpdate(Task* t) { return TurretUpdate<TurretA>(t); }
int Boss0TurretBUpdate(Task* t) { return TurretUpdate<TurretB>(t); }
int Boss0TurretCUpdate(Task* t) { return TurretUpdate<TurretC>(t); }
int Boss0TurretAInit(Task* t)
{
    TurretInit(t, Boss0TurretAUpdate);
    return 0;
}
int Boss0TurretBInit(Task* t)
{
    TurretInit(t, Boss0TurretBUpdate);
    return 0;
}
int Boss0TurretCInit(Task* t)
{
    TurretInit(t, Boss0TurretCUpdate);
    return 0;
}

// Starts at life 1 and speed 1. Boss0Update builds the rest of its life during the entry.
int Boss0Init(Task* t)
{
    BossSetUp(t, 45, 1, 1, Boss0Update);
    return 0;
}

int Boss0Update(Task* t)
{
    int* w = t->work;
    // Life grows by 20 for each frame up to work[3] = 1000. At frame 950, when phases start, an
    // unhurt boss has 1 + 951 × 20 = 19021, which is phase 0.
    if (w[3] <= 1000) t->life += 20;
    // work[0], which starts at 1, counts only from the turret spawn on.
    if (w[3] >= 160) w[0] += 1;
    if (w[3] == 160) {
        CreateTask(Boss0TurretAInit, t->x - 87, t->y - 47);
        CreateTask(Boss0TurretAInit, t->x + 87, t->y - 47);
        CreateTask(Boss0TurretBInit, t->x - 105, t->y + 14);
        CreateTask(Boss0TurretBInit, t->x + 105, t->y + 14);
        CreateTask(Boss0TurretCInit, t->x, t->y - 47);
    }
    static const int kThresholds[4] = {20000, 15000, 10000, 5000};
    if (w[3] >= 950) ChoosePhase(t, kThresholds, 4);
    // The body fires only in phase 3: 72 bullets every 32 frames.
    if (w[1] == 3 && w[0] % 32 == 0) {
        for (int i = 0; i < 36; ++i) Fire(StraightBulletInit, t, 10 * i, 2, 22);
        for (int i = 0; i < 36; ++i) Fire(Turn90BulletInit, t, 10 * i, 2, 22);
    }
    w[3] += 1;
    if (w[3] >= 160) t->speed = 0;
    BossEnd(t);
    return 0;
}

// Adds 1000 score and resets Lives to 5 on every one of the 200 frames. From 2000, the countdown
// passes 1999, 1499, 999 and 499, giving four rings, and 1600, 1200, 800, 400 and 0, giving five
// booms.
int BossDeathUpdate(Task* t)
{
    G.Score += 1000;
    G.Lives = 5;
    FreeAllBullets();
    int* w = t->work;
    for (int n = 0; n < 10; ++n) {
        if (w[5] == 1) G.PlayStats[StatKills] += 1;
        w[5] -= 1;
        if (w[5] % 500 == 499) {
            int sw = t->sprite.width, sh = t->sprite.height;
            int dy = ApiGetRandomInt(sh);
            int dx = ApiGetRandomInt(sw);
            CreateTask(BossRingInit, t->x - sw / 2 + dx, t->y - sh / 2 + dy);
        }
        if (w[5] % 400 == 0) {
            ApiPlaySoundHandle(SoundBigBoom, 1, 1);
            G.ShakeTimer += 80;
            G.ShakeAmplitudeX += 20;
            G.ShakeAmplitudeY += 20;
        }
        bool even = w[5] % 2 == 0;
        if (even) w[8] -= 1;
        int dy = ApiGetRandomInt(32);
        int dx = ApiGetRandomInt(32);
        CreateTask(even ? BigBlastInit : BigSparkInit, t->x - 16 + dx, t->y - 16 + dy);
        if (w[5] == 0) t->kind = KindFree;
    }
    return 0;
}

// work[1] = -1 lands in Boss1Phase's default branch, so nothing fires until a threshold is met.
// 250 frames of +20 bring life to exactly 5000, which is phase 0.
int Boss1Init(Task* t)
{
    BossSetUp(t, 47, 0, 2, Boss1Update);
    t->work[1] = -1;
    return 0;
}

// 200 frames of +50 bring life to 10000, which is phase 0 when choosing begins at frame 200.
int Boss2Init(Task* t)
{
    BossSetUp(t, 48, 0, 2, Boss2Update);
    t->work[1] = -1;
    return 0;
}

namespace {

// The counter c is shared by all phases and is not cleared on a phase change, so a new phase
// starts partway through its cycle.
void Boss1Phase(Task* t, double a)
{
    int* w = t->work;
    int& c = w[10];
    switch (w[1]) {
        case 0:
            c += 1;
            // The %16 test comes first. The 9-bullet ring at speed 3 and the 8-bullet fan at speed
            // 6 therefore alternate every 8 frames.
            if (c % 16 == 0) {
                Shot();
                for (int i = 0; i < 9; ++i) Fire(StraightBulletInit, t, a + 40 * i, 3, 5);
            } else if (c % 8 == 0) {
                Shot();
                for (int i = 0; i < 8; ++i) Fire(StraightBulletInit, t, a - 20 + 40 * i, 6, 5);
            }
            if (c % 100 == 0) Teleport(t, 256, 32, 240, 0);
            break;
        case 1:
            c += 1;
            if (c % 16 == 0) {
                Shot();
                for (int i = 0; i < 9; ++i) Fire(SpinSplitBulletInit, t, a - 40 * i, 3, 6);
            }
            break;
        case 2:
            c += 1;
            if (c % 64 == 0) {
                Shot();
                for (int r = 0; r < 6; ++r) {
                    if (r % 2 == 0)
                        for (int j = 0; j < 5; ++j) Fire(StraightBulletInit, t, a - 60 + 30 * j, r + 2, 6);
                    else
                        for (int j = 0; j < 4; ++j) Fire(StraightBulletInit, t, a - 45 + 30 * j, r + 2, 6);
                }
                Teleport(t, 256, 32, 240, 0);
            }
            break;
        case 3:
            c += 1;
            if (c % 16 == 0) {
                Shot();
                for (int i = 0; i < 2; ++i) Fire(StraightBulletInit, t, a - 15 + 30 * i, 3, 5);
            }
            if (c % 64 == 0) {
                Shot();
                for (int i = 0; i < 2; ++i) Fire(HomingBulletInit, t, a - 20 + 40 * i, 6, 7);
                Teleport(t, 256, 32, 240, 0);
            }
            break;
        case 4:
            c += 1;
            // Armed every 360 frames, it fires 8 bursts 6 frames apart, then resets c and jumps.
            if (c % 360 == 0) w[12] = 1;
            if (c % 6 == 0 && w[12] == 1) {
                w[11] += 1;
                int g = w[11];
                Shot();
                for (int m = 0; m < 4; ++m)
                    for (int i = 0; i < 4; ++i) Fire(CurveCwBulletInit, t, a - 120 + 25 * g + 10 * i, 0.5 * (m + 1), 5);
                for (int m = 0; m < 4; ++m)
                    for (int i = 0; i < 4; ++i)
                        Fire(CurveCcwBulletInit, t, a + 120 - 25 * g - 10 * i, 0.5 * (m + 1), 5);
                if (w[11] == 8) {
                    c = w[11] = w[12] = 0;
                    Teleport(t, 256, 32, 160, 0);
                }
            }
            G.LaserMode = 0;
            break;
        case 5:
            c += 1;
            if (c % 160 == 0) w[12] = 1;
            if (c % 4 == 0 && w[12] == 1) {
                w[11] += 1;
                int g = w[11];
                Shot();
                // Speed rises with the burst count, from 0.125 up to 4 by the 32nd burst.
                for (int i = 0; i < 4; ++i) Fire(SpinSplitBulletInit, t, a + 25 * g + 10 * i, 0.125 * g, 6);
                if (w[11] == 32) c = w[11] = w[12] = 0;
            }
            // Jumps every 32 frames, but only while no stream is firing.
            if (c % 32 == 0 && w[12] == 0) Teleport(t, 256, 32, 120, 0);
            G.LaserMode = 0;
            break;
        default:
            break;
    }
}

void Boss2Phase(Task* t, double a)
{
    int* w = t->work;
    int& c = w[10];
    switch (w[1]) {
        case 0:
            c += 1;
            if (c % 96 == 0) {
                Shot();
                for (int i = 0; i < 18; ++i) Fire(SpinSplitBulletInit, t, 20 * i, 1.5, 6);
                for (int i = 0; i < 18; ++i) Fire(SpinSplitWideBulletInit, t, 20 * i + 10, 2, 51);
            }
            if (c % 100 == 0) Teleport(t, 256, 32, 240, 0);
            break;
        case 1:
            // Pinned at (160, 160) on a 200-frame cycle. Streams start at frames 16 and 64, and
            // all firing stays within the first 136 frames.
            t->x = 160;
            t->y = 160;
            c += 1;
            if (c <= 136) {
                if (c == 16) w[12] = 1;
                if (c % 2 == 0 && w[12] == 1) {
                    w[11] += 1;
                    Shot();
                    Fire(StopTurnBulletInit, t, 10 * w[11], 3, 5);
                    Fire(StopTurnBulletInit, t, 15 * w[11], 4, 49);
                    Fire(StopTurnBulletInit, t, 20 * w[11], 5, 50);
                    if (w[11] == 48) w[11] = w[12] = 0;
                }
                if (c == 64) w[14] = 1;
                if (c % 4 == 0 && w[14] == 1) {
                    w[13] += 1;
                    Shot();
                    Fire(StraightBulletInit, t, a - 20 * w[13], 1, 6);
                    Fire(StraightBulletInit, t, a - 25 * w[13], 1.5, 51);
                    Fire(StraightBulletInit, t, a - 30 * w[13], 2, 52);
                    if (w[13] == 18) w[13] = w[14] = 0;
                }
            }
            if (c >= 200) c = 0;
            break;
        case 2:
            // Pinned at (160, 120) on a 250-frame cycle, with firing within the first 144 frames.
            t->x = 160;
            t->y = 120;
            c += 1;
            if (c <= 144) {
                if (c == 16) w[12] = 1;
                if (c % 3 == 0 && w[12] == 1) {
                    w[11] += 1;
                    Shot();
                    for (int i = 0; i < 3; ++i) Fire(Burst3BulletInit, t, 120 * i + 9 * w[11], 4, 5);
                    if (w[11] == 40) w[11] = w[12] = 0;
                }
                if (c == 64) w[14] = 1;
                if (c % 20 == 0 && w[14] == 1) {
                    w[13] += 1;
                    Shot();
                    // The ring turns with the first stream's count, not its own.
                    for (int i = 0; i < 24; ++i) Fire(StraightBulletInit, t, 15 * i + 20 * w[11], 1.5, 50);
                    if (w[13] == 6) w[13] = w[14] = 0;
                }
            }
            if (c >= 250) c = 0;
            break;
        case 3:
            c += 1;
            // A 320-frame cycle with two 12-shot sweeps, started at frames 1 and 96 and turning in
            // opposite directions. The boss jumps when the cycle restarts.
            if (c <= 193) {
                if (c == 1) w[12] = 1;
                if (c % 8 == 0 && w[12] == 1) {
                    w[11] += 1;
                    Shot();
                    Fire(Burst18BulletInit, t, a - 60 + 10 * w[11], 5, 51);
                    if (w[11] == 12) w[11] = w[12] = 0;
                }
                if (c == 96) w[14] = 1;
                if (c % 8 == 0 && w[14] == 1) {
                    w[13] += 1;
                    Shot();
                    Fire(Burst18BulletInit, t, a + 60 - 10 * w[13], 5, 52);
                    if (w[13] == 12) w[13] = w[14] = 0;
                }
            }
            if (c >= 320) {
                c = 0;
                Teleport(t, 96, 32, 160, 32);
            }
            break;
        case 4:
            c += 1;
            // Three streams, armed at frames 1, 96 and 64, within a 320-frame cycle that ends in a
            // jump.
            if (c < 280) {
                if (c == 1) w[12] = 1;
                if (c % 6 == 0 && w[12] == 1) {
                    w[11] += 1;
                    int g = w[11];
                    Shot();
                    for (int i = 0; i < 6; ++i) Fire(SpinSplitBulletInit, t, a - 120 + 25 * g + 8 * i, 1, 6);
                    for (int i = 0; i < 6; ++i) Fire(SpinSplitWideBulletInit, t, a + 120 - 25 * g - 8 * i, 1, 6);
                    if (w[11] == 12) w[11] = w[12] = 0;
                }
                if (c == 96) w[14] = 1;
                if (c % 6 == 0 && w[14] == 1) {
                    w[13] += 1;
                    int g = w[13];
                    Shot();
                    for (int i = 0; i < 6; ++i) Fire(SpinSplitWideBulletInit, t, a + 300 - 25 * g - 8 * i, 2, 51);
                    for (int i = 0; i < 6; ++i) Fire(SpinSplitBulletInit, t, a + 60 + 25 * g + 8 * i, 2, 51);
                    if (w[13] == 12) w[13] = w[14] = 0;
                }
                if (c == 64) w[16] = 1;
                if (c % 16 == 0 && w[16] == 1) {
                    w[15] += 1;
                    Shot();
                    for (int i = 0; i < 20; ++i) {
                        Fire(StraightBulletInit, t, a + 18 * i, 1, 50);
                        Fire(StraightBulletInit, t, a + 18 * i, 2, 50);
                    }
                    if (w[15] == 4) w[15] = w[16] = 0;
                }
            }
            if (c >= 320) {
                c = 0;
                Teleport(t, 96, 32, 120, 32);
            }
            G.LaserMode = 0;
            break;
        default:
            break;
    }
}

}  // namespace

int Boss1Update(Task* t)
{
    static const int kThresholds[6] = {5000, 4000, 3000, 2000, 1000, 500};
    int* w = t->work;
    if (w[3] < 250) t->life += 20;
    if (w[3] >= 250) ChoosePhase(t, kThresholds, 6);
    double a = AimAngle(t);
    Boss1Phase(t, a);
    w[3] += 1;
    // The boss halts at frame 120, before its 250-frame life growth ends.
    if (w[3] >= 120) t->speed = 0;
    BossEnd(t);
    return 0;
}

int Boss2Update(Task* t)
{
    static const int kThresholds[5] = {10000, 8000, 6000, 4000, 2000};
    int* w = t->work;
    if (w[3] <= 199) t->life += 50;
    if (w[3] >= 200) ChoosePhase(t, kThresholds, 5);
    double a = AimAngle(t);
    Boss2Phase(t, a);
    w[3] += 1;
    // The boss halts at frame 120, while life is still growing until frame 199.
    if (w[3] >= 120) t->speed = 0;
    BossEnd(t);
    return 0;
}
