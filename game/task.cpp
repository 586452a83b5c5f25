/*
 * Owns the task pool and the services tasks share: creation into the lowest free slot, movement by
 * heading, box collision between kinds, lookups, and sprite, text and gauge drawing. A task is
 * created by storing its init routine as update and calling it once; the init sets the kind and
 * swaps in the real update. A slot is free again as soon as its kind is KindFree. BuildSpriteTable
 * must run after the library starts and before any init copies a SpriteTable entry by value.
 */
#include <cmath>
#include <cstring>

#include "api.h"
#include "game.h"

Task TaskPool[kPoolSize];
SpriteDesc SpriteTable[kSpriteCount];

namespace {

// When all slots are in use this returns null, and the Create call silently drops the task. The
// slot stays KindFree until the init sets a kind.
TaskRoutine* TakeFreeSlot(TaskRoutine init, double x, double y, Task** out)
{
    for (int i = 0; i < kPoolSize; ++i) {
        Task* t = &TaskPool[i];
        if (t->kind == KindFree) {
            t->update = init;
            t->x = x;
            t->y = y;
            *out = t;
            return &t->update;
        }
    }
    *out = nullptr;
    return nullptr;
}

// Only work[0..9] are cleared. Sprite, life, attack, work[10..39] and, for CreateTask, heading and
// speed keep the previous occupant's values unless the init sets them.
void Start(Task* t)
{
    for (int i = 0; i < 10; ++i) t->work[i] = 0;
    // The routine stored in the slot runs, which is the init just stored.
    t->update(t);
}

// Which kinds a task of each kind meets (row: self, column: other).
bool Meets(int self, int other)
{
    // The pairs are symmetric: player with enemy, bullet and item, and shot with enemy. No kind
    // meets itself, so a task never hits its own slot.
    switch (other) {
        case KindPlayer:
            return self == KindEnemy || self == KindBullet || self == KindItem;
        case KindShot:
            return self == KindEnemy;
        case KindEnemy:
            return self == KindPlayer || self == KindShot;
        case KindBullet:
            return self == KindPlayer;
        case KindItem:
            return self == KindPlayer;
        default:
            return false;
    }
}

// Each frame of the animation shows for 12 draws; for example, counter 30 with 5 frames shows
// frame 2. Mode 0 draws at the fixed angle kDeg, mode 1 at the heading, and mode 2 spins 8 degrees
// per draw. Any other mode draws nothing, which is how tasks hide.
void Draw(Task* t, double scale)
{
    SpriteDesc& s = t->sprite;
    s.animCounter += 1;
    int count = s.frameCount > 0 ? s.frameCount : 1;
    int frame = (s.animCounter / 12) % count;
    double angle;
    switch (s.rotationMode) {
        case 0:
            angle = kDeg;
            break;
        case 1:
            angle = t->heading * kDeg;
            break;
        case 2:
            angle = ((s.animCounter * 8) % 360) * kDeg;
            break;
        default:
            return;
    }
    int X = (int)(t->x + G.ShakeOffsetX);
    int Y = (int)(t->y + G.ShakeOffsetY);
    ApiDrawGraphRotated(X, Y, scale, angle, s.frames[frame], 1, 0);
}

}  // namespace

int CreateTask(TaskRoutine init, double x, double y)
{
    Task* t;
    if (!TakeFreeSlot(init, x, y, &t)) return 0;
    Start(t);
    return 0;
}

int CreateMovingTask(TaskRoutine init, double x, double y, double heading, double speed)
{
    Task* t;
    if (!TakeFreeSlot(init, x, y, &t)) return 0;
    t->heading = heading;
    t->speed = speed;
    Start(t);
    return 0;
}

// The sprite is copied before the init runs, so the init may replace it. An index outside the
// table leaves the old sprite in place.
int CreateSpriteTask(TaskRoutine init, double x, double y, double heading, double speed, int spriteIndex)
{
    Task* t;
    if (!TakeFreeSlot(init, x, y, &t)) return 0;
    t->heading = heading;
    t->speed = speed;
    if (spriteIndex >= 0 && spriteIndex < kSpriteCount) t->sprite = SpriteTable[spriteIndex];
    Start(t);
    return 0;
}

// y grows downward, so 90 moves down and 270 moves up: heading 270 at speed 12 lowers y by 12.
int MoveTask(Task* t)
{
    t->y += std::sin(t->heading * kDeg) * t->speed;
    t->x += std::cos(t->heading * kDeg) * t->speed;
    return 0;
}

// Half sizes use integer division (width 7 gives 3 either side), and touching edges do not count.
// A side loses life only when the other's attack is exactly 1, and others with attack 0 are
// skipped. A player stops at its first overlap, so it takes at most one hit per call.
int HitTestTask(Task* self)
{
    double sl = self->x - self->sprite.hitWidth / 2, sr = self->x + self->sprite.hitWidth / 2;
    double st = self->y - self->sprite.hitHeight / 2, sb = self->y + self->sprite.hitHeight / 2;
    int touched = 0;
    for (int i = 0; i < kPoolSize; ++i) {
        Task* o = &TaskPool[i];
        if (o->attack == 0 || !Meets(self->kind, o->kind)) continue;
        double ol = o->x - o->sprite.hitWidth / 2, orr = o->x + o->sprite.hitWidth / 2;
        double ot = o->y - o->sprite.hitHeight / 2, ob = o->y + o->sprite.hitHeight / 2;
        if (sl >= orr || ol >= sr || st >= ob || ot >= sb) continue;
        if (self->attack == 1) o->life -= 1;
        if (o->attack == 1) self->life -= 1;
        if (self->kind == KindPlayer) return 1;
        touched = 1;
    }
    return touched;
}

// A negative start counts as 0. A return of 0 for no match looks the same as a match in slot 0.
int FindTaskByKind(int kind, int start)
{
    for (int i = start < 0 ? 0 : start; i < kPoolSize; ++i)
        if (TaskPool[i].kind == kind) return i;
    return 0;
}

int DrawTaskSprite(Task* t)
{
    Draw(t, 1.0);
    return 0;
}

// work[9] is a percentage scale, so 150 draws at 1.5.
int DrawTaskBlended(Task* t)
{
    ApiSetBlendMode(2, t->work[8]);
    Draw(t, t->work[9] * 0.01);
    ApiSetBlendMode(0, 0);
    return 0;
}

int DrawBitmapText(const char* text, int x, int y)
{
    // A glyph's index is its place in this string: digits 0..9, letters 10..35, then + * - / as
    // 36..39. Index 40, the ship icon, cannot be reached as text.
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+*-/";
    // Every character keeps its 8-pixel cell, so spaces and unknown characters leave gaps. At most
    // 64 characters are drawn.
    for (int i = 0; i < 64 && text[i] != '\0'; ++i) {
        char c = text[i];
        if (c == ' ') continue;
        const char* p = std::strchr(kAlphabet, c);
        if (p) ApiDrawGraphAtPoint(x + 8 * i, y, GlyphGraphs[p - kAlphabet], 1);
    }
    return 0;
}

// The gauge has 120 cells, each worth maximum / 120. Filled cells get blend value (life / cell -
// i) * 256: with maximum 3600 and life 1815, life / cell is 60.5, so cells 0..60 are filled and
// cell 60 gets 128.
int DrawEnemyLifeGauge(double life, double maximum)
{
    ApiDrawGraphAtPoint(340, 240, GaugeGraphs[0], 1);
    double cell = maximum * 0.008333333333333333;
    for (int i = 0; i < 120; ++i) {
        ApiSetBlendMode(1, 127);
        ApiDrawGraphAtPoint(341 + i, 240, GaugeGraphs[2], 1);
        if (i > life / cell) continue;
        ApiSetBlendMode(1, (int)((life / cell - i) * 256));
        ApiDrawGraphAtPoint(341 + i, 240, GaugeGraphs[1], 1);
    }
    ApiDrawGraphAtPoint(461, 240, GaugeGraphs[3], 1);
    ApiSetBlendMode(0, 0);
    DrawBitmapText("ENEMY LIFE", 340, 260);
    return 0;
}

// A coordinate of exactly 0 counts as 1. The result, in degrees from -180 to 180, follows
// MoveTask's convention.
double AngleToTask(double x, double y, int index)
{
    double tx = TaskPool[index].x, ty = TaskPool[index].y;
    if (x == 0) x = 1;
    if (y == 0) y = 1;
    if (tx == 0) tx = 1;
    if (ty == 0) ty = 1;
    return std::atan2(ty - y, tx - x) / kDeg;
}

// Aims at the lowest player slot, or at slot 0 when no player exists.
double AimAngle(const Task* t)
{
    int player = FindTaskByKind(KindPlayer, 0);
    return AngleToTask(t->x, t->y, player);
}

// Valid only for pointers into TaskPool.
int SlotOf(const Task* t) { return (int)(t - TaskPool); }

// A slot is recognised by its update routine alone, and that routine also fixes the gauge maximum.
int FindGaugeBoss(int* maximum)
{
    for (int i = 0; i < kPoolSize; ++i) {
        TaskRoutine u = TaskPool[i].update;
        int m = u == BigEnemy3Update   ? 3600
                : u == BigEnemy4Update ? 3000
                : u == BigEnemy7Update ? 8000
                : u == Boss0Update     ? 20000
                : u == Boss1Update     ? 5000
                : u == Boss2Update     ? 10000
                                       : 0;
        if (m) {
            if (maximum) *maximum = m;
            return i;
        }
    }
    return -1;
}

void FreeAllBullets()
{
    // Only the kind changes; the rest of each slot stays until the slot is reused.
    for (Task& t : TaskPool)
        if (t.kind == KindBullet) t.kind = KindFree;
}

namespace {

void SetSprite(int index, int graph, int rotationMode, int w, int h, int hw, int hh)
{
    SpriteDesc& s = SpriteTable[index];
    s = SpriteDesc{};
    s.frames[0] = graph;
    s.rotationMode = rotationMode;
    s.frameCount = 1;
    s.width = w;
    s.height = h;
    s.hitWidth = hw;
    s.hitHeight = hh;
}

// Cuts count 24-by-24 frames side by side from the source's top row; count must be at most 8.
void SetFrames(int index, int source, int count, int rotationMode)
{
    SetSprite(index, -1, rotationMode, 24, 24, 0, 0);
    for (int i = 0; i < count; ++i) SpriteTable[index].frames[i] = ApiDeriveSubGraph(24 * i, 0, 24, 24, source);
    SpriteTable[index].frameCount = count;
}

}  // namespace

// Layout: 0..4 ship tilts, 5..7 shots, 8..12 star strips, 13..24 bullets in three rows of four,
// 25..30 effects, 31..42 small enemies, 43, 44 and 46 items, 45, 47 and 48 bosses, 49..52 large
// bullets. That makes 53 entries, matching kSpriteCount.
void BuildSpriteTable()
{
    int ship = ApiLoadImageToGraph("my_ship.bmp", 0);
    for (int i = 0; i < 5; ++i) SetSprite(i, ApiDeriveSubGraph(32 * i, 0, 32, 32, ship), 0, 32, 32, 6, 6);
    int shot = ApiLoadImageToGraph("my_shot.bmp", 0);
    SetSprite(5, ApiDeriveSubGraph(0, 0, 24, 8, shot), 1, 24, 8, 4, 4);
    SetSprite(6, ApiDeriveSubGraph(0, 8, 32, 16, shot), 1, 32, 16, 8, 8);
    SetSprite(7, ApiDeriveSubGraph(0, 24, 32, 6, shot), 1, 32, 6, 8, 8);
    int star = ApiLoadImageToGraph("ef_star.bmp", 0);
    for (int i = 0; i < 5; ++i) SetSprite(8 + i, ApiDeriveSubGraph(i, 0, 1, 12, star), 0, 1, 12, 0, 0);
    int bullets = ApiLoadImageToGraph("en_shot.bmp", 0);
    for (int r = 0; r < 3; ++r) {
        SetSprite(13 + 4 * r, ApiDeriveSubGraph(0, 12 * r, 7, 7, bullets), 0, 7, 7, 1, 1);
        SetSprite(14 + 4 * r, ApiDeriveSubGraph(7, 12 * r, 12, 12, bullets), 0, 12, 12, 3, 3);
        SetSprite(15 + 4 * r, ApiDeriveSubGraph(19, 12 * r, 7, 10, bullets), 2, 7, 10, 2, 2);
        SetSprite(16 + 4 * r, ApiDeriveSubGraph(26, 12 * r, 12, 6, bullets), 1, 12, 6, 1, 1);
    }
    SetFrames(25, ApiLoadImageToGraph("ef_bom.bmp", 0), 5, 0);
    int spark = ApiLoadImageToGraph("ef_hibana.bmp", 0);
    SetSprite(26, ApiDeriveSubGraph(0, 0, 72, 8, spark), 1, 48, 5, 0, 0);
    SetSprite(27, ApiLoadImageToGraph("ef_syo2.bmp", 0), 0, 96, 96, 0, 0);
    SetSprite(28, ApiLoadImageToGraph("ef_hikari.bmp", 0), 1, 48, 3, 0, 0);
    SetFrames(29, ApiLoadImageToGraph("ef_bom2.bmp", 0), 3, 0);
    SetSprite(30, ApiLoadImageToGraph("ef_syo.bmp", 0), 1, 96, 96, 0, 0);
    int mini = ApiLoadImageToGraph("en_mini.bmp", 0);
    for (int i = 0; i < 6; ++i) SetSprite(31 + i, ApiDeriveSubGraph(32 * i, 0, 32, 32, mini), 2, 32, 32, 30, 30);
    for (int i = 0; i < 6; ++i) SetSprite(37 + i, ApiDeriveSubGraph(32 * i, 32, 32, 32, mini), 2, 32, 32, 24, 24);
    int items = ApiLoadImageToGraph("it_up.bmp", 0);
    // Item hit boxes are 36 px, larger than their 24-pixel pictures.
    for (int i = 0; i < 2; ++i) SetSprite(43 + i, ApiDeriveSubGraph(24 * i, 0, 24, 24, items), 2, 24, 24, 36, 36);
    SetSprite(45, ApiLoadImageToGraph("en_boss.bmp", 0), 0, 256, 128, 256, 100);
    SetSprite(46, ApiLoadImageToGraph("it_upf.bmp", 0), 2, 48, 48, 64, 64);
    int boss1 = ApiLoadImageToGraph("en_boss2.bmp", 0);
    SetSprite(47, -1, 0, 32, 32, 32, 32);
    // All 8 frame places are filled, the most a SpriteDesc holds.
    for (int i = 0; i < 8; ++i) SpriteTable[47].frames[i] = ApiDeriveSubGraph(32 * i, 0, 32, 32, boss1);
    SpriteTable[47].frameCount = 8;
    SetSprite(48, ApiLoadImageToGraph("en_boss3.bmp", 0), 0, 48, 48, 40, 40);
    int large = ApiLoadImageToGraph("en_lbshot.bmp", 0);
    for (int i = 0; i < 2; ++i) {
        SetSprite(49 + i, ApiDeriveSubGraph(0, 24 * i, 24, 8, large), 1, 24, 8, 4, 4);
        SetSprite(51 + i, ApiDeriveSubGraph(0, 24 * i + 8, 32, 16, large), 1, 32, 16, 8, 8);
    }
}
