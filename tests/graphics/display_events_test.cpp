// Focus changes and desktop changes reaching the screen through the window procedure.
#include "core/api_lock.h"
#include "graphics_fixture.h"
#include "input/input.h"

namespace {

class DisplayEvents : public GraphicsFixture {};

uint16_t BackPixel(int x, int y)
{
    const MEMIMG& b = gMainSurfaces.BackMemImg;
    return reinterpret_cast<const uint16_t*>(b.Pixels + size_t(y) * b.Pitch)[x];
}

TEST_F(DisplayEvents, DesktopDepthChangeRebuildsTheScreenAndReloadsGraphs)
{
    StartGame();
    WriteBmp("pic.bmp", 16, 16, Gradient);
    int g = ApiLoadImageToGraph("pic.bmp", 0);
    ASSERT_NE(g, -1);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiDrawGraphAtPoint(0, 0, g, 0);
    uint16_t before = BackPixel(5, 7);
    plat::SimulateDesktopChange(1024, 768, 16, gLibraryState.window);
    for (int i = 0; i < 3; ++i) ApiProcessMessage();
    ASSERT_NE(GetGraphRecord(g), nullptr) << "graphs survive a display change";
    EXPECT_EQ(GetGraphRecord(g)->LostFlag, 0);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiClearDrawTarget();
    ApiDrawGraphAtPoint(0, 0, g, 0);
    EXPECT_EQ(BackPixel(5, 7), before);
    EXPECT_EQ(ApiFlipScreen(), 0);
}

TEST_F(DisplayEvents, RestoreAfterLossRestartsTheInputDevices)
{
    StartGame();
    ASSERT_NE(g_InputState.directInput, nullptr);
    LockLibraryApi();  // as in the window procedure
    EXPECT_EQ(RestoreGraphicsAfterLoss(), 0);
    EXPECT_EQ(g_InputState.directInput, nullptr) << "released with the screen";
    UnlockLibraryApi();
    EXPECT_EQ(ApiIsKeyDown(0x20), 0);
    EXPECT_NE(g_InputState.directInput, nullptr) << "started again on their next use";
    EXPECT_TRUE(LogHasInOrder({"DirectInput 関連の終了処理... 完了\n"}));
}

TEST_F(DisplayEvents, FocusLossAndReturnKeepDrawing)
{
    StartGame(true, 16);
    int g = CreateEmptyGraph(8, 8, 1);
    ASSERT_NE(g, -1);
    // Both changes wait in the queue; the pump sees the loss, then the return.
    plat::HeadlessSetFocus(gLibraryState.window, false);
    plat::HeadlessSetFocus(gLibraryState.window, true);
    for (int i = 0; i < 3; ++i) ApiProcessMessage();
    EXPECT_EQ(ApiSetDrawTarget(-2), 0);
    EXPECT_EQ(ApiDrawGraphAtPoint(10, 10, g, 0), 0);
    EXPECT_EQ(ApiFlipScreen(), 0);
}

}  // namespace
