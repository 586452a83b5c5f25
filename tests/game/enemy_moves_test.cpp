// Every small enemy type: its starting values and its first frames of movement, from the
// type table and the per-type rules, followed through the real frame loop.
#include <cmath>
#include <functional>

#include "game_test_util.h"

using namespace gametest;

namespace {

// Converts between degrees and radians: atan2's result divided by it gives degrees, and a heading
// in degrees times it gives the radians that cos and sin take.
const double kDegree = 0.017453292519444445;

// Each case spawns a controller in slot 0, the player at (160, 400) and one enemy at (100, 200),
// and checks the enemy's starting fields. It then predicts every frame by applying the case's rule
// first and moving by heading and speed second, which is the same order as the game's update
// followed by its move.
TEST(GameEnemies, EveryTypeStartsAndMovesAsItsRulesSay)
{
    const double x0 = 100, y0 = 200;
    // The player at (160, 400): below and to the right.
    const double aim = std::atan2(400 - y0, 160 - x0) / kDegree;
    // Heading and speed after the n-th update (n from 1), from the previous ones.
    using Rule = std::function<void(int n, double& h, double& s)>;
    // Rule for types whose heading and speed never change after spawning.
    auto none = [](int, double&, double&) {};
    // Frames is the most updates followed for a type; the loop stops sooner if the enemy leaves
    // the screen.
    struct Case {
        int Type, Sprite, Life;
        double Heading, Speed;
        Rule Step;
        int Frames;
    };
    // Worked examples. Type 1 turns -4 per update while n % 40 is below 20, so from 130 it reads
    // 54 after update 19 and 134 after update 39. Type 4 loses 0.05 per update, so its speed nears
    // zero around update 60 at y about 288.5 and then turns negative.
    const Case cases[] = {
        {0, 31, 6, 90, 3, none, 90},
        {1, 32, 12, 130, 3, [](int n, double& h, double&) { h += n % 40 < 20 ? -4 : 4; }, 90},
        {3, 34, 10, aim, 1, none, 100},
        {4, 35, 30, 90, 3, [](int, double&, double& s) { s -= 0.05; }, 200},
        {5, 36, 60, 90, 3,
         [](int, double&, double& s) {
             // Type 5 brakes like type 4, but the rule subtracts only while speed is positive, so
             // it settles near zero instead of reversing.
             if (s > 0) s -= 0.05;
         },
         120},
        {6, 37, 40, 90, 2, none, 90},
        {7, 38, 300, aim, 5,
         [](int n, double&, double& s) {
             // The rule runs before the move, so on update 20 type 7 has made 19 moves of 5 (95
             // units along the aim) and then stands.
             if (n == 20) s = 0;
         },
         90},
        {8, 39, 40, 0, 3,
         [](int n, double& h, double&) {
             // Type 8 starts heading right. Heading 270 has sine -1, so from update 20 it climbs
             // toward smaller y, and from update 80 it runs right again.
             if (n == 20) h = 270;
             if (n == 80) h = 0;
         },
         90},
        {10, 41, 50, 90, 3, [](int, double&, double& s) { s -= 0.04; }, 90},
        {11, 42, 16, 0, 16, none, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.Type));
        // A fresh world per case keeps tasks and positions from the previous type from leaking in.
        FreshWorld();
        Spawn(ControllerInit, 0, 0);
        Spawn(PlayerInit, 160, 400);
        // EnemyInits is indexed by type. The reference stays on the enemy's slot, so later checks
        // read kind 0 once that slot is freed.
        Task& e = Spawn(EnemyInits[c.Type], x0, y0);
        EXPECT_EQ(e.kind, KindEnemy);
        EXPECT_EQ(e.life, c.Life);
        EXPECT_EQ(e.attack, 1);
        EXPECT_NEAR(e.heading, c.Heading, 1e-9);
        EXPECT_DOUBLE_EQ(e.speed, c.Speed);
        // Only the first animation frame is compared with the table entry for the expected sprite
        // index.
        EXPECT_EQ(e.sprite.frames[0], SpriteTable[c.Sprite].frames[0]);
        EXPECT_EQ(e.sprite.rotationMode, 2);
        // The model starts from the expected values, not the task's, so a wrong start also shows
        // up on frame 1.
        double h = c.Heading, s = c.Speed, x = x0, y = y0;
        int n = 1;
        for (; n <= c.Frames; ++n) {
            GameFrame();
            // n counts from 1 and the rule runs after GameFrame, so rule n describes the change
            // made inside the n-th frame.
            c.Step(n, h, s);
            x += std::cos(h * kDegree) * s;
            y += std::sin(h * kDegree) * s;
            // The bounds are strict: a position exactly on -32, 352 or 512 still counts as inside.
            bool left = x < -32 || x > 352 || y < -32 || y > 512;
            if (left) {
                // Its next frame ending sees it outside and frees it.
                EXPECT_EQ(e.kind, KindEnemy);
                GameFrame();
                EXPECT_EQ(e.kind, 0) << "still there after leaving, frame " << n;
                break;
            }
            // An ASSERT here ends the whole test at the first wrong frame, leaving one failure
            // instead of a cascade over later frames and later types.
            ASSERT_EQ(e.kind, KindEnemy) << "frame " << n;
            ASSERT_NEAR(e.heading, h, 1e-9) << "frame " << n;
            ASSERT_NEAR(e.speed, s, 1e-9) << "frame " << n;
            // Positions allow 1e-6 rather than 1e-9 because they sum up to 200 floating steps.
            ASSERT_NEAR(e.x, x, 1e-6) << "frame " << n;
            ASSERT_NEAR(e.y, y, 1e-6) << "frame " << n;
        }
        // Type 4 backs up ever faster and leaves through the top; type 11 leaves on the right.
        if (c.Type == 4) {
            // For type 4, y peaks near update 60 and then falls, passing -32 before the 200-update
            // limit.
            EXPECT_LT(y, -32);
        }
        if (c.Type == 11) {
            // Moving at speed 16 from x 100, type 11 reaches 356 on update 16.
            EXPECT_GT(x, 352);
        }
    }
}

// Types 2 and 9 stop and start at random: two draws a frame, speed 0 on the first, the full
// speed (5) on the second; their heading never changes.
TEST(GameEnemies, TypesTwoAndNineStopAndStartAtRandom)
{
    const double aim = std::atan2(400 - 200.0, 160 - 100.0) / kDegree;
    // Speeds after any frame may only be 0, 5 or the starting speed; the heading must stay where
    // it started.
    const struct {
        int Type, Life;
        double Heading, Speed;
    } cases[] = {{2, 2, aim, 5}, {9, 20, 90, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.Type));
        FreshWorld();
        Spawn(ControllerInit, 0, 0);
        Spawn(PlayerInit, 160, 400);
        Task& e = Spawn(EnemyInits[c.Type], 100, 200);
        EXPECT_EQ(e.life, c.Life);
        EXPECT_NEAR(e.heading, c.Heading, 1e-9);
        EXPECT_DOUBLE_EQ(e.speed, c.Speed);
        bool stopped = false;
        // Runs for at most 60 frames, or stops as soon as the enemy has left and its slot is
        // freed.
        for (int n = 1; n <= 60 && e.kind == KindEnemy; ++n) {
            double x = e.x, y = e.y;
            GameFrame();
            // Exits before the checks, because a freed slot no longer holds a meaningful heading
            // or position.
            if (e.kind != KindEnemy) break;
            EXPECT_NEAR(e.heading, c.Heading, 1e-9);
            EXPECT_TRUE(e.speed == 0 || e.speed == 5 || e.speed == c.Speed) << e.speed;
            stopped |= e.speed == 0;
            // Each move uses the speed left after this frame's draws, so a frame that stops the
            // enemy does not move it at all.
            EXPECT_NEAR(e.x, x + std::cos(e.heading * kDegree) * e.speed, 1e-9);
            EXPECT_NEAR(e.y, y + std::sin(e.heading * kDegree) * e.speed, 1e-9);
        }
        // A run in which no draw ever stopped the enemy within 60 frames fails here.
        EXPECT_TRUE(stopped);
    }
}

// Every big enemy type's starting values: sprite, hit box, life, heading and speed.
TEST(GameBig, EveryTypeStartsAsItsTableSays)
{
    const double x0 = 100, y0 = 200;
    const double aim = std::atan2(400 - y0, 160 - x0) / kDegree;
    // Heading toward the point 160 units above the spawn point, at the player's x of 160.
    const double up = std::atan2(-160.0, 160 - x0) / kDegree;  // toward (160, y - 160)
    const struct {
        int Sprite, Hit, Life;
        double Heading, Speed;
    } cases[12] = {{31, 90, 60, 90, 1},   {32, 90, 160, 130, 1}, {33, 90, 120, up, 5}, {34, 90, 300, 90, 1},
                   {35, 90, 200, 90, 2},  {36, 90, 500, 90, 2},  {37, 72, 800, 90, 1}, {38, 72, 200, 90, 1.5},
                   {39, 72, 300, aim, 2}, {40, 72, 30, aim, 1},  {41, 72, 30, aim, 1}, {42, 72, 1000, 0, 0}};
    // The loop index is the big type, so the cases must stay in type order and number exactly 12.
    for (int type = 0; type < 12; ++type) {
        SCOPED_TRACE("big type " + std::to_string(type));
        FreshWorld();
        Spawn(ControllerInit, 0, 0);
        Spawn(PlayerInit, 160, 400);
        Task& e = Spawn(BigEnemyInits[type], x0, y0);
        const auto& c = cases[type];
        EXPECT_EQ(e.kind, KindEnemy);
        EXPECT_EQ(e.sprite.frames[0], SpriteTable[c.Sprite].frames[0]);
        // Hit boxes are square: both width and height are checked against the single Hit value.
        EXPECT_EQ(e.sprite.hitWidth, c.Hit);
        EXPECT_EQ(e.sprite.hitHeight, c.Hit);
        EXPECT_EQ(e.life, c.Life);
        EXPECT_NEAR(e.heading, c.Heading, 1e-9);
        EXPECT_DOUBLE_EQ(e.speed, c.Speed);
    }
}

// The big types that move: heading, speed and position frame by frame, the random stops and
// type 11's jumps read from the game's own draws.
TEST(GameBig, MovingTypesFollowTheirRulesFrameByFrame)
{
    // Spawning at y 40 gives the types that stop past y 120 room to get there within 120 frames.
    const double x0 = 100, y0 = 40;
    // Takes the model's current position because type 2 re-aims on every update as it moves.
    auto aim = [](double x, double y) { return std::atan2(400 - y, 160 - x) / kDegree; };
    // X, Y, H and S mirror the task's position, heading and speed. Stops and Starts count how
    // often a random draw halted or restarted it.
    struct Model {
        double X, Y, H, S;
        int Stops = 0, Starts = 0;
    };
    // One update's pattern step, before the frame loop moves the task.
    using Rule = std::function<void(int n, Model& m, Draws& rand)>;
    // Two draws per update, in the game's order: a 0 on the first stops the enemy, and a 0 on the
    // second restarts it at the given speed. When both are 0, the restart wins.
    auto stopOrGo = [](double restart) {
        return [restart](int, Model& m, Draws& rand) {
            if (rand(10) == 0) m.S = 0, m.Stops++;
            if (rand(10) == 0) m.S = restart, m.Starts++;
        };
    };
    struct Case {
        int Type;
        double Heading, Speed;
        Rule Step;
        int Frames;
    };
    const Case cases[] = {
        {0, 90, 1,
         [](int, Model& m, Draws&) {
             // The test runs before the move, so Y is 40 + (n - 1) at update n. The first Y above
             // 120 is therefore 121, at update 82, and that is where the final check expects the
             // enemy to rest.
             if (m.Y > 120) m.S = 0;
         },
         120},
        {1, 130, 1,
         [](int n, Model& m, Draws&) {
             m.H += n % 40 < 20 ? -4 : 4;
             if (m.Y > 120) m.S = 0;
         },
         120},
        {2, std::atan2(-160, 160 - x0) / kDegree, 5,
         [&](int n, Model& m, Draws& rand) {
             // For its first nine updates type 2 keeps its starting heading at speed 5 and makes
             // no draws.
             if (n < 10) return;
             m.H = aim(m.X, m.Y);
             if (rand(10) == 0) m.S = 0, m.Stops++;
             // The restart speed is 2, not the starting 5.
             if (rand(10) == 0) m.S = 2, m.Starts++;
         },
         60},
        {4, 90, 2,
         [](int n, Model& m, Draws&) {
             // 79 moves of 2 before the stop put it at y 198.
             if (n == 80) m.S = 0;
         },
         120},
        {5, 90, 2,
         [](int n, Model& m, Draws&) {
             // 69 moves of 2 put it at y 178.
             if (n == 70) m.S = 0;
         },
         100},
        {8, aim(x0, y0), 2, stopOrGo(2), 100},
        {9, aim(x0, y0), 1, stopOrGo(1), 100},
        {10, aim(x0, y0), 1, stopOrGo(1), 100},
        {11, 0, 0,
         [](int n, Model& m, Draws& rand) {
             // Type 11 starts at speed 0, so it moves only by jumping, once every 48 updates, to a
             // position built from two draws.
             if (n % 48 != 0) return;
             m.X = 64 + rand(192);
             m.Y = 64 + rand(160);
             m.Starts++;
         },
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("big type " + std::to_string(c.Type));
        FreshWorld();
        Spawn(ControllerInit, 0, 0);
        Spawn(PlayerInit, 160, 400);
        Task& e = Spawn(BigEnemyInits[c.Type], x0, y0);
        ASSERT_NEAR(e.heading, c.Heading, 1e-9);
        ASSERT_DOUBLE_EQ(e.speed, c.Speed);
        Model m{x0, y0, c.Heading, c.Speed};
        Draws rand;
        // Cleared after spawning, so the model reads only the draws made during the frame loop.
        fake::S().RandomDraws.clear();
        for (int n = 1; n <= c.Frames; ++n) {
            GameFrame();
            c.Step(n, m, rand);
            m.X += std::cos(m.H * kDegree) * m.S;
            m.Y += std::sin(m.H * kDegree) * m.S;
            ASSERT_TRUE(rand.AllRead()) << "frame " << n;
            ASSERT_EQ(e.kind, KindEnemy) << "frame " << n;
            // The routine must not change, so no type switches pattern or begins exploding during
            // these frames.
            ASSERT_EQ(e.update, BigEnemyUpdates[c.Type]) << "frame " << n;
            ASSERT_NEAR(e.heading, m.H, 1e-9) << "frame " << n;
            ASSERT_NEAR(e.speed, m.S, 1e-9) << "frame " << n;
            ASSERT_NEAR(e.x, m.X, 1e-6) << "frame " << n;
            ASSERT_NEAR(e.y, m.Y, 1e-6) << "frame " << n;
        }
        // The random rules were seen acting, not only drawing.
        if (c.Type == 11) {
            EXPECT_EQ(m.Starts, 2);  // jumps at 48 and 96
        }
        // Types 2 and 8 to 10 must each have both stopped and restarted at least once.
        if (c.Type == 2 || (c.Type >= 8 && c.Type <= 10)) {
            EXPECT_GT(m.Stops, 0);
            EXPECT_GT(m.Starts, 0);
        }
        if (c.Type == 0) {
            EXPECT_NEAR(e.y, 121, 1e-9);  // stopped once past 120, not at it
        }
    }
}

}  // namespace
