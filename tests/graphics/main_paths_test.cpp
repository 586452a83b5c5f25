// Main paths a program reaches that the game does not: capturing the draw screen into a graph,
// the "_a" alpha companion of a loaded image, the restore of lost main surfaces, and leaving and
// re-entering a full-screen display. Compiled to Shift-JIS like the library, so the log literals
// compare byte for byte.
#include "core/api_lock.h"
#include "graphics_fixture.h"
#include "platform/window/window.h"

namespace {

class MainPaths : public GraphicsFixture {
protected:
    void TearDown() override
    {
        GraphicsFixture::TearDown();
        ClearOutputFlags();
    }
    // Output flags outlive the library in this process; leave them as a new process has them.
    static void ClearOutputFlags() { ResetOutputSettings(); }
    void Stop()
    {
        if (started_) ApiTerminateLibrary();
        started_ = false;
        ClearOutputFlags();
    }
    static ::testing::AssertionResult InOrder(const std::string& log, std::initializer_list<const char*> texts)
    {
        size_t at = 0;
        for (const char* t : texts) {
            size_t found = log.find(t, at);
            if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << t;
            at = found + std::strlen(t);
        }
        return ::testing::AssertionSuccess();
    }
    // The software road, pinned whatever the default road is.
    void StartSoftware(int windowMode = 1)
    {
        ResetOutputSettings();
        ASSERT_EQ(SetHardwareRenderFlag(0), 0);
        ASSERT_EQ(ApiChangeWindowMode(windowMode), 0);
        ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
        ASSERT_EQ(IsSoftwareRenderMode(), 1);
    }
    void StartDirectDraw(int windowMode = 1, bool tempPrimary = false)
    {
        ResetOutputSettings();
        if (tempPrimary) {
            ASSERT_EQ(SetTempPrimaryFlag(1), 0);
        }
        plat::DisplayConfig config;
        config.offer3DDevice = true;
        plat::ConfigureDisplay(config);
        ASSERT_EQ(ApiChangeWindowMode(windowMode), 0);
        ASSERT_EQ(ApiSetScreenMode(480, 480, 16, 60), 0);
        ASSERT_EQ(ApiInitializeLibrary(), 0);
        started_ = true;
        ASSERT_EQ(IsDirectDrawOutput(), 1);
    }
    static MEMIMG* StoreImage(int graph)
    {
        SurfaceData* d = GetSurfaceData(GetSurface2D(GetGraphRecord(graph)->PartHandles[0])->SurfaceDataHandle);
        return d && d->MemImgFlag ? &d->MemImg : nullptr;
    }
    static uint16_t Pixel16(const MEMIMG* image, int x, int y, int bytes = 2)
    {
        return *reinterpret_cast<const uint16_t*>(image->Pixels + size_t(y) * image->Pitch + size_t(x) * bytes);
    }
    static uint16_t Packed565(uint32_t rgb)
    {
        return uint16_t((rgb >> 19 & 0x1f) << 11 | (rgb >> 10 & 0x3f) << 5 | (rgb >> 3 & 0x1f));
    }
    plat::LRESULT Send(uint32_t message, plat::WPARAM wParam)
    {
        LockLibraryApi();  // the procedure runs inside library calls
        plat::LRESULT r = plat::SendMessageA(gLibraryState.Window, message, wParam, 0);
        UnlockLibraryApi();
        return r;
    }
};

uint32_t Grey(int x, int y) { return uint32_t((x * 9 + y * 5) & 0xff) * 0x010101u; }

}  // namespace

// A rectangle of the back or the front buffer lands at (0, 0) of a graph of its size; a rectangle
// of another size or reaching outside the draw screen copies nothing.
TEST_F(MainPaths, CaptureDrawScreenToGraphCopiesTheRectangle)
{
    StartSoftware();
    GraphImage img = MakeImage(480, 480, Gradient);
    int picture = MakeGraphFromGraphImage(&img, nullptr, 0, 0, 0);
    FreeGraphImage(&img);
    struct Case {
        int Screen, X1, Y1, X2, Y2, W, H, Result;
    } cases[] = {
        {-2, 10, 20, 50, 45, 40, 25, 0},   {-4, 100, 7, 164, 39, 64, 32, 0},
        {-2, 0, 0, 480, 480, 480, 480, 0}, {-2, 10, 20, 50, 46, 40, 25, -1},  // another size than the graph
        {-4, 450, 0, 490, 25, 40, 25, -1},                                    // beyond the right edge
        {-2, -1, 0, 39, 25, 40, 25, -1},                                      // left of the screen
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ApiSetDrawTarget(c.Screen), 0);
        ASSERT_EQ(ApiDrawGraphAtPoint(0, 0, picture, 0), 0);
        int g = CreateEmptyGraph(c.W, c.H, 0);
        ASSERT_NE(g, -1);
        ASSERT_EQ(FillGraphColor(g, 255, 255, 255, 255), 0);
        EXPECT_EQ(CaptureDrawScreenToGraph(c.X1, c.Y1, c.X2, c.Y2, g, 1), c.Result) << c.Screen << " " << c.X1;
        const MEMIMG* store = StoreImage(g);
        ASSERT_NE(store, nullptr);
        int wrong = 0;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                uint16_t want = c.Result == 0 ? Packed565(Gradient(c.X1 + x, c.Y1 + y)) : 0xffff;
                if (Pixel16(store, x, y) != want && wrong++ == 0)
                    ADD_FAILURE() << "screen " << c.Screen << " at " << x << "," << y << ": " << Pixel16(store, x, y)
                                  << " vs " << want;
            }
        EXPECT_EQ(wrong, 0);
        DeleteGraphHandle(g, 0);
    }
    EXPECT_EQ(CaptureDrawScreenToGraph(0, 0, 4, 4, -1, 1), -1);
}

// A file with an "_a" companion loads into a graph with an alpha channel taken from the
// companion; without one the graph has none; a companion of another size fails the load.
TEST_F(MainPaths, AlphaCompanionThroughGraphLoading)
{
    StartSoftware();
    WriteBmp("ship.bmp", 24, 16, Gradient);
    WriteBmp("ship_a.bmp", 24, 16, Grey);
    WriteBmp("plain.bmp", 24, 16, Gradient);
    WriteBmp("odd.bmp", 24, 16, Gradient);
    WriteBmp("odd_a.bmp", 24, 15, Grey);
    int ship = ApiLoadImageToGraph("ship.bmp", 0);
    ASSERT_NE(ship, -1);
    EXPECT_EQ(GetGraphRecord(ship)->Format.AlphaChFlag, 1);
    const MEMIMG* image = StoreImage(ship);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->UseAlpha, 1);
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            // 16 bits with alpha: colour in bytes 0-1, alpha in byte 2.
            const uint8_t* p = image->Pixels + size_t(y) * image->Pitch + size_t(x) * 4;
            uint16_t colour = uint16_t(p[0] | p[1] << 8);
            if ((colour != Packed565(Gradient(x, y)) || p[2] != (Grey(x, y) & 0xff)) && wrong++ == 0)
                ADD_FAILURE() << "at " << x << "," << y << ": " << colour << " alpha " << int(p[2]);
        }
    EXPECT_EQ(wrong, 0);

    int plain = ApiLoadImageToGraph("plain.bmp", 0);
    ASSERT_NE(plain, -1);
    EXPECT_EQ(GetGraphRecord(plain)->Format.AlphaChFlag, 0);
    EXPECT_EQ(ApiLoadImageToGraph("odd.bmp", 0), -1);
}

// After a loss the set of main surfaces is restored in place, the temporary primary with it when
// one is in use; what they held is not drawn again here, and graph stores wait for their own
// restore.
TEST_F(MainPaths, RestoreLostMainSurfacesRestoresTheSetOnly)
{
    for (int tempPrimary : {0, 1}) {
        SCOPED_TRACE(tempPrimary);
        if (tempPrimary) Stop();
        StartDirectDraw(1, tempPrimary == 1);
        ASSERT_EQ(gMainSurfaces.TempPrimary != nullptr, tempPrimary == 1);
        int g = CreateEmptyGraph(16, 16, 1);  // a 2D store, not a texture
        plat::DirectDrawSurface* store =
            GetSurfaceData(GetSurface2D(GetGraphRecord(g)->PartHandles[0])->SurfaceDataHandle)->Surface;
        ASSERT_NE(store, nullptr);
        plat::SimulateSurfaceLoss();
        std::vector<plat::DirectDrawSurface*> set{gMainSurfaces.Primary, gMainSurfaces.Back, gMainSurfaces.ZSurface};
        if (tempPrimary) set.push_back(gMainSurfaces.TempPrimary);
        for (plat::DirectDrawSurface* s : set) ASSERT_EQ(s->IsLost(), plat::D_DDERR_SURFACELOST);
        EXPECT_EQ(RestoreLostMainSurfaces(), 0);
        for (plat::DirectDrawSurface* s : set) EXPECT_EQ(s->IsLost(), plat::D_DD_OK);
        EXPECT_EQ(store->IsLost(), plat::D_DDERR_SURFACELOST) << "a graph's store is not part of the set";
        EXPECT_EQ(gMainSurfaces.Work1->IsLost(), plat::D_DDERR_SURFACELOST);
        plat::DDSURFACEDESC2 desc{};
        ASSERT_EQ(gMainSurfaces.Back->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
        EXPECT_EQ(static_cast<const uint8_t*>(desc.lpSurface)[0], plat::kRestoredSurfaceMarker) << "not redrawn";
        gMainSurfaces.Back->Unlock(nullptr);
        EXPECT_EQ(RestoreAllSurface2D(), -1) << "the lost store comes back empty";
        EXPECT_EQ(store->IsLost(), plat::D_DD_OK);
    }
}

// A second start of the graphics while they run is refused at once, on either road, and changes
// nothing: the window, the DirectDraw object, the screens and the graphs stay as they were.
TEST_F(MainPaths, SecondGraphicsStartIsRefusedAndTouchesNothing)
{
    for (bool software : {true, false}) {
        SCOPED_TRACE(software ? "software road" : "DirectDraw output");
        Stop();
        if (software)
            StartSoftware();
        else
            StartDirectDraw();
        WriteBmp("sprite.bmp", 32, 32, Gradient);
        const int g = ApiLoadImageToGraph("sprite.bmp", 0);
        ASSERT_NE(g, -1);
        const plat::HWND window = GetGraphicsWindow();
        const void* dd = GetDirectDrawObject();
        const plat::DirectDrawSurface* back = GetBackSurface();
        const MEMIMG* target = gMainSurfaces.TargetMemImg;
        const int software0 = IsSoftwareRenderMode();
        const size_t logAt = ReadLog().size();
        EXPECT_EQ(StartGraphicsDevice(plat::HWND{}), -1);
        EXPECT_EQ(GetGraphicsWindow(), window);
        EXPECT_EQ(GetDirectDrawObject(), dd);
        EXPECT_EQ(GetBackSurface(), back);
        EXPECT_EQ(gMainSurfaces.TargetMemImg, target);
        EXPECT_EQ(IsSoftwareRenderMode(), software0);
        EXPECT_EQ(ReadLog().substr(logAt), "") << "nothing is attempted";
        EXPECT_NE(GetGraphRecord(g), nullptr);
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        EXPECT_EQ(ApiDrawGraphAtPoint(0, 0, g, 0), 0);
    }
}

// Leaving a full-screen display and coming back: with GDI output the DirectDraw object goes and
// the window is minimised; with DirectDraw output the objects stay until the activation. Either
// way the activation builds the display again and reloads the graphs from their files.
TEST_F(MainPaths, FullScreenDeactivateAndActivate)
{
    struct Case {
        bool Software;
        bool ReleasedWhileInactive;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Software ? "GDI output" : "DirectDraw output");
        Stop();
        if (c.Software)
            StartSoftware(0);
        else
            StartDirectDraw(0);
        ASSERT_EQ(GetDisplayModeChangedFlag(), 1);
        WriteBmp("sprite.bmp", 32, 32, Gradient);
        int g = ApiLoadImageToGraph("sprite.bmp", 0);
        ASSERT_NE(g, -1);
        ASSERT_EQ(FillGraphColor(g, 0, 0, 0, 0), 0);
        size_t logAt = ReadLog().size();

        Send(plat::D_WM_ACTIVATE, plat::D_WA_INACTIVE);
        EXPECT_EQ(gLibraryState.Active, 0);
        EXPECT_EQ(GetDirectDrawObject() == nullptr, c.ReleasedWhileInactive);
        EXPECT_EQ(plat::IsIconic(gLibraryState.Window) != 0, c.ReleasedWhileInactive);
        std::string log = ReadLog().substr(logAt);
        EXPECT_EQ(log.find("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放しました") != std::string::npos,
                  c.ReleasedWhileInactive);

        FileOpenCounter opens("sprite.bmp");
        ASSERT_TRUE(opens.Ready());
        int perDecode = opens.OpensPerDecode();
        ASSERT_GT(perDecode, 0);
        Send(plat::D_WM_ACTIVATE, plat::D_WA_ACTIVE);
        EXPECT_EQ(gLibraryState.Active, 1);
        ASSERT_NE(GetDirectDrawObject(), nullptr);
        EXPECT_EQ(opens.Take(), perDecode) << "decoded once";
        EXPECT_EQ(GetGraphRecord(g)->LostFlag, 0);
        log = ReadLog().substr(logAt);
        EXPECT_TRUE(InOrder(log, {"ＤｉｒｅｃｔＤｒａｗオブジェクトを解放します", "グラフィックを復帰します"}));
        // The graph shows the file's pixels again.
        ASSERT_EQ(ApiSetDrawTarget(-2), 0);
        ApiClearDrawTarget();
        ASSERT_EQ(ApiDrawGraphAtPoint(0, 0, g, 0), 0);
        ASSERT_EQ(ApiFlipScreen(), 0);
        int w = 0, h = 0;
        std::vector<uint32_t> win = WindowPixels(&w, &h);
        ASSERT_GT(w, 20);
        uint32_t want = Gradient(20, 10);
        uint32_t r = want >> 16, gr = want >> 8 & 0xff, b = want & 0xff;
        want = (r | r >> 5) << 16 | (gr | gr >> 6) << 8 | (b | b >> 5);
        EXPECT_EQ(win[size_t(10 * h / 480) * w + 20 * w / 480], want);
    }
}
