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
    plat::SimulateDesktopChange(1024, 768, 16, gLibraryState.Window);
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
    ASSERT_NE(g_InputState.DirectInput, nullptr);
    LockLibraryApi();  // as in the window procedure
    EXPECT_EQ(RestoreGraphicsAfterLoss(), 0);
    EXPECT_EQ(g_InputState.DirectInput, nullptr) << "released with the screen";
    UnlockLibraryApi();
    EXPECT_EQ(ApiIsKeyDown(0x20), 0);
    EXPECT_NE(g_InputState.DirectInput, nullptr) << "started again on their next use";
    EXPECT_TRUE(LogHasInOrder({"DirectInput 関連の終了処理... 完了\n"}));
}

TEST_F(DisplayEvents, FocusLossAndReturnKeepDrawing)
{
    StartGame(true, 16);
    WriteBmp("pic.bmp", 16, 16, Gradient);
    int g = ApiLoadImageToGraph("pic.bmp", 0);
    ASSERT_NE(g, -1);
    // The same frame before and after: what the window shows must not change.
    auto drawFrame = [&] {
        EXPECT_EQ(ApiSetDrawTarget(-2), 0);
        ApiClearDrawTarget();
        ApiDrawRectangle(40, 40, 90, 70, ApiMakeScreenColor(0, 128, 255), 1);
        EXPECT_EQ(ApiDrawGraphAtPoint(10, 10, g, 0), 0);
        EXPECT_EQ(ApiFlipScreen(), 0);
        return WindowPixels();
    };
    std::vector<uint32_t> before = drawFrame();
    ASSERT_EQ(before.size(), 480u * 480u);
    ASSERT_NE(before[50 * 480 + 50], before[0]) << "the rectangle shows";
    ASSERT_NE(before[(10 + 7) * 480 + 10 + 5], before[0]) << "the graph shows";
    // Both changes wait in the queue; the pump sees the loss, then the return.
    plat::HeadlessSetFocus(gLibraryState.Window, false);
    plat::HeadlessSetFocus(gLibraryState.Window, true);
    for (int i = 0; i < 3; ++i) ApiProcessMessage();
    // Drawing waits while the window is inactive: a return that is not seen would hang below.
    ASSERT_EQ(LoadSharedFlag(gLibraryState.Active), 1) << "the focus came back";
    // Something else first, so a frame that is not drawn or not shown cannot pass.
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    ApiDrawRectangle(0, 0, 480, 480, ApiMakeScreenColor(255, 255, 0), 1);
    ApiFlipScreen();
    std::vector<uint32_t> after = drawFrame();
    ASSERT_EQ(after.size(), before.size());
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 480; ++x)
            ASSERT_EQ(after[size_t(y) * 480 + x], before[size_t(y) * 480 + x]) << "at " << x << ", " << y;
}

}  // namespace
