// Task pool services: creation, collision, search, drawing, text and the life gauge.
#include <cmath>
#include <cstring>

#include "game_test_util.h"

using namespace gametest;

namespace {

// An enemy that does nothing, so each check sets its fields by hand.
int IdleInit(Task* t)
{
    t->kind = KindEnemy;
    t->update = IdleUpdate;
    t->draw = DrawTaskSprite;
    return 0;
}

// A still task with one life point and a hit box w by h centred on (x, y). The sprite is reset so
// that only the hit size counts.
Task& Box(int kind, int attack, double x, double y, int w, int h)
{
    Task& t = Spawn(IdleInit, x, y);
    t.kind = kind;
    t.attack = attack;
    t.life = 1;
    t.sprite = SpriteDesc{};
    t.sprite.hitWidth = w;
    t.sprite.hitHeight = h;
    return t;
}

}  // namespace

// All slots are taken, with work words set to 7, except slot 5, so the creation must land there.
TEST(GamePool, CreateClearsOnlyTheFirstTenWorkWordsAndFullPoolCreatesNothing)
{
    FreshWorld();
    for (Task& t : TaskPool) {
        t.kind = KindEffect;
        for (int& w : t.work) w = 7;
    }
    TaskPool[5].kind = 0;
    CreateTask(IdleInit, 1, 2);
    EXPECT_EQ(TaskPool[5].kind, KindEnemy);
    // work[0] to work[9] are cleared, while work[10] keeps its 7.
    EXPECT_EQ(TaskPool[5].work[9], 0);
    EXPECT_EQ(TaskPool[5].work[10], 7);
    Task before[3] = {TaskPool[0], TaskPool[1999], TaskPool[5]};
    // With no free slot, CreateTask writes nothing, as checked on slots 0 and 1999.
    CreateTask(IdleInit, 3, 4);  // pool full now
    EXPECT_EQ(std::memcmp(&before[0], &TaskPool[0], sizeof(Task)), 0);
    EXPECT_EQ(std::memcmp(&before[1], &TaskPool[1999], sizeof(Task)), 0);
}

TEST(GamePool, BoxesThatShareAnEdgeDoNotCollide)
{
    FreshWorld();
    Task& enemy = Box(KindEnemy, 1, 100, 100, 10, 10);
    Task& shot = Box(KindShot, 1, 110, 100, 10, 10);  // enemy right 105 == shot left 105
    EXPECT_EQ(HitTestTask(&enemy), 0);
    EXPECT_EQ(shot.life, 1);
    // Half-widths are 5, so the enemy spans 95 to 105 and the shot 105 to 115, and touching edges
    // are no hit. At 109.5 the shot starts at 104.5, the boxes overlap, and both lose their life
    // point.
    shot.x = 109.5;
    EXPECT_EQ(HitTestTask(&enemy), 1);
    EXPECT_EQ(shot.life, 0);
    EXPECT_EQ(enemy.life, 0);
    // Width 1 has half-width 0: a point box touches nothing on its own edge.
    Task& a = Box(KindPlayer, 1, 50, 50, 1, 1);
    Box(KindBullet, 1, 50, 50, 1, 1);
    EXPECT_EQ(HitTestTask(&a), 0);
}

TEST(GamePool, PlayerTakesOneHitPerFrameFromTheFirstBulletInSlotOrder)
{
    FreshWorld();
    Task& player = Box(KindPlayer, 1, 100, 100, 6, 6);
    Task& b1 = Box(KindBullet, 1, 100, 100, 2, 2);
    Task& b2 = Box(KindBullet, 1, 101, 100, 2, 2);
    // Both bullets overlap the player, but only the one in the lower slot hits and loses its life;
    // the second keeps 1.
    EXPECT_EQ(HitTestTask(&player), 1);
    EXPECT_EQ(player.life, 0);
    EXPECT_EQ(b1.life, 0);
    EXPECT_EQ(b2.life, 1);
    // An item loses its life point, the player nothing.
    FreshWorld();
    Task& p2 = Box(KindPlayer, 1, 100, 100, 6, 6);
    Task& item = Box(KindItem, 3, 100, 100, 36, 36);
    HitTestTask(&p2);
    EXPECT_EQ(p2.life, 1);
    EXPECT_EQ(item.life, 0);
}

TEST(GamePool, FindByKindAndAngleToTask)
{
    FreshWorld();
    // FindTaskByKind returns 0 when no task matches, including when a search starting at index 2
    // finds none.
    EXPECT_EQ(FindTaskByKind(KindEnemy, 0), 0);
    Box(KindEffect, 0, 0, 0, 0, 0);
    Box(KindEnemy, 1, 0, 0, 0, 0);
    EXPECT_EQ(FindTaskByKind(KindEnemy, 0), 1);
    EXPECT_EQ(FindTaskByKind(KindEnemy, 2), 0);
    // Exact zeros become 1: (0,0) toward a task at (0,0) gives 0.
    EXPECT_EQ(AngleToTask(0, 0, 0), 0.0);
    TaskPool[1].x = 0;
    TaskPool[1].y = 10;
    // The expected angles are atan2 of the offsets the function works with, divided by kDeg to
    // give degrees.
    EXPECT_NEAR(AngleToTask(0, 0, 1), std::atan2(9.0, 0.0) / kDeg, 1e-12);
    EXPECT_NEAR(AngleToTask(5, 5, 1), std::atan2(5.0, -4.0) / kDeg, 1e-12);
}

TEST(GamePool, SpriteDrawAnglesByRotationMode)
{
    FreshWorld();
    // Position (10.9, 20.9) is drawn at (10, 20), with the fractions dropped.
    Task& t = Spawn(IdleInit, 10.9, 20.9);
    t.heading = 90;
    struct Case {
        int Mode;
        double Angle;
    } cases[] = {{0, kDeg}, {1, 90 * kDeg}, {2, (2 * 8) * kDeg}, {3, -1}};
    for (const Case& c : cases) {
        fake::S().Draws.clear();
        t.sprite.rotationMode = c.Mode;
        t.sprite.animCounter = 1;
        DrawTaskSprite(&t);
        EXPECT_EQ(t.sprite.animCounter, 2);
        auto draws = fake::DrawsOf(fake::Call::Rotated);
        if (c.Angle < 0) {
            EXPECT_TRUE(draws.empty());
            continue;
        }
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].Angle, c.Angle) << "mode " << c.Mode;
        EXPECT_EQ(draws[0].X, 10);
        EXPECT_EQ(draws[0].Y, 20);
        EXPECT_EQ(draws[0].Scale, 1.0);
    }
}

TEST(GamePool, BitmapTextSkipsUnknownCharactersAndStopsAt64)
{
    FreshWorld();
    // Only 'A' and '1' draw, as glyphs 10 and 1. The blank, 'b' and '!' draw nothing but still
    // take their 8 pixels, so '1', the fifth character, lands at 10 + 32.
    DrawBitmapText("A b!1", 10, 20);
    auto draws = fake::DrawsOf(fake::Call::Point);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].X, 10);
    EXPECT_EQ(draws[0].Graph, GlyphGraphs[10]);
    EXPECT_EQ(draws[1].X, 10 + 8 * 4);
    EXPECT_EQ(draws[1].Graph, GlyphGraphs[1]);
    EXPECT_EQ(draws[1].Flag, 1);
    fake::S().Draws.clear();
    std::string longText(80, '/');
    // Eighty characters draw only 64 glyphs.
    DrawBitmapText(longText.c_str(), 0, 0);
    EXPECT_EQ(fake::DrawsOf(fake::Call::Point).size(), 64u);
}

namespace {

// (cell index, blend parameter) of every filled cell drawn.
std::vector<std::pair<int, int>> FilledCells(double life, double maximum)
{
    // The blend value is the Y of the latest blend call, and a cell's index is its x less 341.
    fake::S().Draws.clear();
    DrawEnemyLifeGauge(life, maximum);
    std::vector<std::pair<int, int>> cells;
    int blend = 0;
    for (const fake::DrawCall& d : fake::S().Draws) {
        if (d.Kind == fake::Call::Blend) blend = d.Y;
        if (d.Kind == fake::Call::Point && d.Graph == GaugeGraphs[1]) cells.push_back({d.X - 341, blend});
    }
    return cells;
}

}  // namespace

TEST(GamePool, LifeGaugeCells)
{
    FreshWorld();
    // 59.5 of 120 cells, here 9916.7 of 20000, fills cells 0 to 58 at a blend of 255 or more and
    // draws cell 59 at half, 128.
    auto half = FilledCells(59.5 * 20000 / 120.0, 20000);
    ASSERT_EQ(half.size(), 60u);
    EXPECT_EQ(half.back().first, 59);
    EXPECT_EQ(half.back().second, 128);
    EXPECT_GE(half[58].second, 255);
    // Zero life still draws one cell at blend 0, negative life draws none, and full life fills all
    // 120.
    auto empty = FilledCells(0, 3000);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].second, 0);
    EXPECT_TRUE(FilledCells(-5, 3000).empty());
    EXPECT_EQ(FilledCells(8000, 8000).size(), 120u);
    // Caps, 120 empty cells, the closing blend reset and the caption.
    fake::S().Draws.clear();
    DrawEnemyLifeGauge(100, 3000);
    int empties = 0;
    for (auto& d : fake::DrawsOf(fake::Call::Point)) empties += d.Graph == GaugeGraphs[2];
    // All 120 empty cells are drawn whatever the life is.
    EXPECT_EQ(empties, 120);
}

TEST(GamePool, GaugeFollowsTheGaugeBossInTheLowestSlot)
{
    FreshWorld();
    Spawn(IdleInit, 0, 0);
    Task& big = Spawn(BigEnemyInits[3], 160, 100);
    Task& boss = Spawn(Boss1Init, 160, 100);
    int maximum = 0;
    // FindGaugeBoss takes the lowest slot holding a gauge boss and reports its maximum. That is
    // 3600 for this big enemy, and 5000 for the boss once the big one runs BigExplodeUpdate.
    EXPECT_EQ(FindGaugeBoss(&maximum), SlotOf(&big));
    EXPECT_EQ(maximum, 3600);
    big.update = BigExplodeUpdate;
    EXPECT_EQ(FindGaugeBoss(&maximum), SlotOf(&boss));
    EXPECT_EQ(maximum, 5000);
    // The frame draws the gauge of that boss: life 2400 of 5000 fills 57.6 cells.
    boss.life = 2400;
    boss.update = Boss1Update;
    fake::S().Draws.clear();
    G.GameState = 3;  // nothing updates; only the panel is drawn
    G.PlayStats[StatClearPhase] = 2;
    GameFrame();
    int filled = 0;
    for (auto& d : fake::DrawsOf(fake::Call::Point)) filled += d.Graph == GaugeGraphs[1];
    // 2400 of 5000 is 57.6 of 120 cells, so 58 cells are drawn, the last only partly.
    EXPECT_EQ(filled, 58);
}
