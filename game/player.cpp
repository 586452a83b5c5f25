/*
 * Runs the player's ship and everything it launches. PlayerUpdate reads the pad each frame, then
 * steers and tilts the ship and fires volleys, bombs and lasers; when a hit lands after
 * invulnerability has run out it hands over to PlayerDeathUpdate. Each launched object is a pool
 * task: its init sets kind, sprite, life and attack, then swaps in its own update, which the main
 * loop calls before MoveTask advances it. Shot power, laser mode, bombs, lives and statistics live
 * in G, and the items change them when picked up. The ship keeps its state in work slots: 0 tilt,
 * 1 fire count, 2 spread, 3 invulnerability, 4 laser timer, 5 death countdown, 10 fire hold.
 */
#include <cmath>
#include <cstdlib>

#include "api.h"
#include "game.h"

// Tilt 16 is the middle of 0..32, so the sprite is 16 / 8 = 2. The ship starts with 100 frames of
// invulnerability.
int PlayerInit(Task* t)
{
    t->kind = KindPlayer;
    t->sprite = SpriteTable[2];
    t->life = 1;
    t->attack = 1;
    t->heading = 0;
    t->speed = 4.0;
    t->work[0] = 16;
    t->work[3] = 100;
    t->work[10] = 0;
    t->update = PlayerUpdate;
    t->draw = DrawTaskSprite;
    return 0;
}

namespace {

// Two muzzles sit 17 px apart. work[2] narrows the side shots: headings 250 + c and 290 - c close
// in on straight up (270), so c = 0 gives 20 degrees either side and c = 15 gives 5. Power 1, or
// any value outside 2..4, fires only the two straight shots.
void Volley(Task* t)
{
    double X = t->x - 7, Y = t->y - 16;
    int c = t->work[2];
    CreateMovingTask(PlayerShotInit, X, Y, 270, 12);
    CreateMovingTask(PlayerShotInit, X + 17, Y, 270, 12);
    switch (G.ShotPower) {
        case 2:
            CreateMovingTask(PlayerShotInit, X, Y, 250 + c, 12);
            CreateMovingTask(PlayerShotInit, X + 17, Y, 290 - c, 12);
            break;
        case 3:
            CreateMovingTask(PlayerShotInit, X, Y, 250 + c, 12);
            CreateMovingTask(PlayerShotInit, X + 17, Y, 250 + c, 12);
            CreateMovingTask(PlayerShotInit, X, Y, 290 - c, 12);
            CreateMovingTask(PlayerShotInit, X + 17, Y, 290 - c, 12);
            break;
        case 4:
            CreateMovingTask(SplittingShotInit, X, Y, 250 + c, 12);
            CreateMovingTask(PlayerShotInit, X, Y, 290 - c, 12);
            CreateMovingTask(PlayerShotInit, X + 17, Y, 250 + c, 12);
            CreateMovingTask(SplittingShotInit, X + 17, Y, 290 - c, 12);
            break;
        default:
            break;
    }
}

// Free slots are scanned too, which is why BombUpdate replaces its update pointer when it ends.
bool BombInProgress()
{
    for (const Task& t : TaskPool)
        if (t.update == BombUpdate) return true;
    return false;
}

}  // namespace

int PlayerUpdate(Task* t)
{
    // When opposite directions are both held, the later test wins: 0x1 over 0x8 and 0x2 over 0x4.
    int bits = ApiGetPadInputBits(0x1001);
    int v = 0, h = 0;
    if (bits & 0x8) v = -1;
    if (bits & 0x1) v = 1;
    if (bits & 0x4) h = 1;
    if (bits & 0x2) h = -1;
    bool fire = (bits & 0x10) != 0;

    // Steering without fire tilts the ship one step per frame within 0..32. Otherwise the tilt
    // eases back toward 16, and the sprite shown is tilt / 8.
    if (h != 0 && !fire) {
        t->work[0] += h;
        if (t->work[0] < 0) t->work[0] = 0;
        if (t->work[0] > 32) t->work[0] = 32;
    } else if (t->work[0] < 16) {
        t->work[0] += 1;
    } else if (t->work[0] > 16) {
        t->work[0] -= 1;
    }
    t->sprite = SpriteTable[t->work[0] / 8];

    if (h == 0 && v == 0) {
        t->speed = 0;
    } else {
        // Once the spread is above 10, after a few volleys of held fire, the ship moves at 1.5.
        // Holding up alone gives heading -90, and up-right gives -45.
        t->speed = t->work[2] > 10 ? 1.5 : 4.0;
        t->heading = std::atan2((double)v, (double)h) / kDeg;
    }

    // The clamp runs before the main loop's MoveTask, so the ship can stand one step past these
    // bounds until the next frame.
    if (t->x < 16) t->x = 16;
    if (t->x > 304) t->x = 304;
    if (t->y < 16) t->y = 16;
    if (t->y > 464) t->y = 464;

    // Volleys go on for 30 frames after release, one on every sixth count. Only held fire raises
    // the spread, which wraps from 18 back to 12, so a long burst cycles through 12..17.
    if (fire || t->work[10] > 0) {
        t->work[1] += 1;
        if (fire)
            t->work[10] = 30;
        else
            t->work[10] -= 1;
        if (t->work[1] % 6 == 0) {
            if (fire) t->work[2] += 1;
            if (t->work[2] >= 18) t->work[2] = 12;
            Volley(t);
        }
    }
    if (!fire && t->work[2] > 0) t->work[2] -= 1;

    if ((bits & 0x20) && t->work[3] == 0 && !BombInProgress() && G.Bombs > 0) {
        G.Bombs -= 1;
        G.PlayStats[StatBombsUsed] += 1;
        CreateTask(BombInit, 160, 240);
    }

    // At counts 100, 104 and 108 a pair fires: n = 0, 1, 2 gives headings 180/0, 170/10 and
    // 160/20. The count then restarts, so one group fires every 108 frames.
    if (G.LaserMode == 1) t->work[4] += 1;
    if (t->work[4] >= 100) {
        if ((t->work[4] - 100) % 4 == 0) {
            int n = (t->work[4] - 100) / 4;
            CreateMovingTask(LaserShotInit, t->x - 4, t->y + 8, 180 - 10 * n, 4);
            CreateMovingTask(LaserShotInit, t->x + 4, t->y + 8, 10 * n, 4);
        }
        if (t->work[4] >= 108 || G.LaserMode == 0) t->work[4] = 0;
    }

    // While invulnerable, life is restored every frame. On every third frame rotationMode 3 makes
    // Draw skip the ship, so it blinks.
    if (t->work[3] > 0) {
        t->life = 1;
        t->work[3] -= 1;
    }
    t->sprite.rotationMode = t->work[3] % 3 == 1 ? 3 : 0;

    HitTestTask(t);

    if (t->work[3] <= 0 && t->life <= 0) {
        t->work[5] = 100;
        G.PlayStats[StatShipsLost] += 1;
        t->update = PlayerDeathUpdate;
    }
    return 0;
}

// The countdown falls from 100 in five steps per frame, so it lasts 20 frames. Step 99 adds the
// sound, a ring and shake, and each step alternates a blast and a spark. At 0 the slot is freed,
// and then either a new ship appears with one life fewer or the game moves to state 2.
int PlayerDeathUpdate(Task* t)
{
    FreeAllBullets();
    for (int n = 0; n < 5; ++n) {
        t->work[5] -= 1;
        if (t->work[5] == 99) {
            ApiPlaySoundHandle(SoundBigBoom, 1, 1);
            CreateTask(ShockRingInit, t->x, t->y);
            G.ShakeTimer += 60;
            G.ShakeAmplitudeX += 12;
            G.ShakeAmplitudeY += 12;
        }
        if (t->work[5] % 2 == 0)
            CreateTask(BigBlastInit, t->x, t->y);
        else
            CreateTask(BigSparkInit, t->x, t->y);
        if (t->work[5] == 0) {
            t->kind = KindFree;
            if (G.Lives > 0) {
                G.Lives -= 1;
                // May take this very slot: the writes below then go to the new ship.
                CreateTask(PlayerInit, 150, 320);
            } else {
                G.GameState = 2;
                CreateTask(ContinueInit, 0, 0);
            }
        }
    }
    t->speed = 0;
    // rotationMode 3 keeps the wreck undrawn.
    t->sprite.rotationMode = 3;
    return 0;
}

// A shot loses life only through an enemy's own HitTestTask; shots never test themselves.
int PlayerShotInit(Task* t)
{
    t->kind = KindShot;
    t->sprite = SpriteTable[5];
    t->life = 1;
    t->attack = 1;
    t->update = PlayerShotUpdate;
    t->draw = DrawTaskSprite;
    return 0;
}

int PlayerShotUpdate(Task* t)
{
    if (t->y < -32 || t->life <= 0) t->kind = KindFree;
    return 0;
}

// With 5 life the shot survives several hits. Every 10 frames it spawns two plain shots at ±16
// degrees.
int SplittingShotInit(Task* t)
{
    PlayerShotInit(t);
    t->sprite = SpriteTable[6];
    t->life = 5;
    t->update = SplittingShotUpdate;
    return 0;
}

int SplittingShotUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 10 == 0) {
        CreateMovingTask(PlayerShotInit, t->x, t->y, t->heading + 16, 10);
        CreateMovingTask(PlayerShotInit, t->x, t->y, t->heading - 16, 10);
    }
    if (t->y < -32 || t->life <= 0) t->kind = KindFree;
    return 0;
}

// With no enemy present, FindTaskByKind gives 0, so slot 0 is aimed at.
int LaserShotInit(Task* t)
{
    t->kind = KindShot;
    t->sprite = SpriteTable[7];
    t->life = 1;
    t->attack = 1;
    t->work[0] = 0;
    t->work[3] = FindTaskByKind(KindEnemy, 0);
    t->update = LaserShotUpdate;
    t->draw = DrawTaskSprite;
    return 0;
}

// For 20 frames the laser keeps its launch course. From frame 20 to 100 it homes: within 20
// degrees it locks on and gains 0.5 speed; otherwise it loses 1 speed, never going below 0, and
// turns 20 degrees toward the target. For example, heading 0 with the target at 90 turns to 20
// while speed 4 drops to 3. During homing the early return skips the removal checks.
int LaserShotUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] >= 20 && t->work[0] <= 100) {
        if (TaskPool[t->work[3]].kind != KindEnemy) t->work[3] = FindTaskByKind(KindEnemy, 0);
        double target = AngleToTask(t->x, t->y, t->work[3]);
        int d = (int)(target - t->heading);
        if (std::abs(d) < 20) {
            t->heading = target;
            t->speed += 0.5;
        } else {
            t->speed -= 1;
            if (t->speed < 0) t->speed = 0;
            if (target >= t->heading)
                t->heading += 20;
            else
                t->heading -= 20;
        }
        return 0;
    }
    if (t->work[0] >= 20) t->speed += 0.1;
    if (t->life <= 0 || t->x > 332 || t->y < -12 || t->y > 492 || (t->work[0] >= 20 && t->x < -12)) t->kind = KindFree;
    return 0;
}

// The bomb is an invisible shot whose 1000-by-1000 box covers the field. Its attack stays 0, so
// HitTestTask skips it until the blast phase. The scan finds the slot still holding BombInit,
// which is this one, so work[9] is the bomb's own slot, and the gathering lights aim at it.
int BombInit(Task* t)
{
    t->kind = KindShot;
    t->life = 99;
    t->heading = 0;
    t->speed = 0;
    t->sprite = SpriteTable[0];
    t->sprite.rotationMode = 3;
    t->attack = 0;
    t->sprite.hitWidth = t->sprite.hitHeight = 1000;
    t->work[0] = 1;
    t->work[1] = t->work[2] = 0;
    for (int i = 0; i < kPoolSize; ++i)
        if (TaskPool[i].update == BombInit) {
            t->work[9] = i;
            break;
        }
    t->update = BombUpdate;
    t->draw = DrawTaskSprite;
    return 0;
}

// Frames 2..99 gather lights toward the bomb. From frame 100 it deals damage, throws lights and
// seven blasts each frame, and feeds the shake. After frame 400 it ends, and update becomes
// StarUpdate so that BombInProgress stops seeing it.
int BombUpdate(Task* t)
{
    FreeAllBullets();
    t->work[0] += 1;
    if (t->work[0] > 0 && t->work[0] < 100) {
        if (t->work[0] == 12) ApiPlaySoundHandle(SoundFreeze, 1, 1);
        int rx = ApiGetRandomInt(320);
        int ry = ApiGetRandomInt(480);
        if (t->work[0] == 5) CreateTask(BombRingInit, t->x, t->y);
        CreateMovingTask(BombLightInit, rx, ry, AngleToTask(rx, ry, t->work[9]), 3);
    }
    if (t->work[0] >= 100) {
        t->attack = 1;
        if (t->work[0] % 2 == 0) ApiPlaySoundHandle(SoundBoom, 1, 1);
        // Arguments drawn right to left: heading, then y, then x.
        int heading = ApiGetRandomInt(360);
        int ly = 290 - ApiGetRandomInt(100);
        int lx = 210 - ApiGetRandomInt(100);
        CreateMovingTask(BombLightInit, lx, ly, heading, 5);
        for (int i = 0; i < 7; ++i) {
            int by = 290 - ApiGetRandomInt(100);
            int bx = 210 - ApiGetRandomInt(100);
            CreateTask(BombBlastInit, bx, by);
        }
        G.ShakeTimer += 1;
        G.ShakeAmplitudeX += 2;
        G.ShakeAmplitudeY += 2;
        if (t->work[0] > 400) {
            t->attack = 0;
            t->kind = KindFree;
            t->update = StarUpdate;
        }
    }
    return 0;
}

namespace {

// Items fall straight down. Attack 3 keeps them in HitTestTask, so the player's test takes their
// life, but only attack 1 deals damage, so the player loses none.
void ItemSetUp(Task* t, int sprite, double speed, TaskRoutine update)
{
    t->kind = KindItem;
    t->attack = 3;
    t->life = 1;
    t->heading = 90;
    t->speed = speed;
    t->sprite = SpriteTable[sprite];
    t->update = update;
    t->draw = DrawTaskSprite;
}

// The effect runs once, after a touch has taken life to 0. An item that falls below 512 is dropped
// unused.
template <void (*Effect)()>
int ItemUpdate(Task* t)
{
    if (t->life <= 0) {
        Effect();
        t->kind = KindFree;
    }
    if (t->y > 512) t->kind = KindFree;
    return 0;
}

// Power stops at 4, but every pickup still adds a bomb.
void PowerUp()
{
    if (G.ShotPower < 4) G.ShotPower += 1;
    G.Bombs += 1;
}

void Laser()
{
    G.LaserMode = 1;
    G.Bombs += 1;
}

// The bomb stock is set to 8 outright, not added to.
void FullPower()
{
    G.LaserMode = 1;
    G.ShotPower = 4;
    G.Bombs = 8;
}

}  // namespace

int PowerUpItemInit(Task* t)
{
    ItemSetUp(t, 43, 2.0, PowerUpItemUpdate);
    return 0;
}
int PowerUpItemUpdate(Task* t) { return ItemUpdate<PowerUp>(t); }
int LaserItemInit(Task* t)
{
    ItemSetUp(t, 44, 2.0, LaserItemUpdate);
    return 0;
}
int LaserItemUpdate(Task* t) { return ItemUpdate<Laser>(t); }
int FullPowerItemInit(Task* t)
{
    ItemSetUp(t, 46, 0.5, FullPowerItemUpdate);
    return 0;
}
int FullPowerItemUpdate(Task* t) { return ItemUpdate<FullPower>(t); }
