// Screen branches a program reaches on its own: device enumeration, a palette read from a BMP
// and the video card report while Shift is held. Compiled to Shift-JIS like the library, so
// the log literals compare byte for byte.
#include "file/file_access.h"
#include "graphics_fixture.h"
#include "platform/dinput/dinput.h"

namespace {

// The library is not started here, so the log is read from the debugger output.
class ScreenBranches : public GraphicsFixture {
protected:
    // NoTimeStamp keeps time prefixes out of the log, and the sink drops '\r', so the literals
    // ending in "\n" match line for line.
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        std::snprintf(gLibraryState.StartDirectory, sizeof gLibraryState.StartDirectory, "%s/", dir_.c_str());
        std::snprintf(gLibraryState.LogFileName, sizeof gLibraryState.LogFileName, "Log.txt");
        gLibraryState.NoTimeStamp = 1;
        plat::SetDebugOutputSink([this](const char* text) {
            for (; *text; ++text)
                if (*text != '\r') log_ += *text;
        });
    }
    // The sink's lambda captures this, so it is removed before the base tear-down can log through
    // it.
    void TearDown() override
    {
        plat::SetDebugOutputSink({});
        GraphicsFixture::TearDown();
    }
    ::testing::AssertionResult LogHasInOrder(std::initializer_list<const char*> texts) const
    {
        // Each text is searched only after the end of the previous match, so the texts must appear
        // in the given order without overlapping. An empty list passes.
        size_t at = 0;
        for (const char* t : texts) {
            size_t found = log_.find(t, at);
            if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << t;
            at = found + std::strlen(t);
        }
        return ::testing::AssertionSuccess();
    }
    std::string log_;
};

// An 8-bit BMP header (14 + 40 bytes) and `entries` palette bytes; another depth when asked.
std::vector<uint8_t> BmpWithPalette(int bits, size_t entries)
{
    // Offset 14 holds the info-header size (40) and offset 28 the bit depth. The palette bytes are
    // i * 7 + 3 truncated to 8 bits: entry byte 40 is 283, stored as 27.
    std::vector<uint8_t> f(54, 0);
    f[0] = 'B';
    f[1] = 'M';
    f[14] = 40;
    f[28] = uint8_t(bits);
    for (size_t i = 0; i < entries; ++i) f.push_back(uint8_t(i * 7 + 3));
    return f;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* out = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

}  // namespace

TEST_F(ScreenBranches, EnumeratesTheOneDisplayDevice)
{
    // The same enumeration runs without and then with a 3D device, so the log holds the "none"
    // entry before the "present" one.
    for (bool offer3D : {false, true}) {
        plat::DisplayConfig config;
        config.offer3DDevice = offer3D;
        config.videoMemoryBytes = 32u << 20;
        plat::ConfigureDisplay(config);
        DirectDrawDeviceTable.Devices[3].InUse = 1;  // the table starts empty on every call
        ASSERT_EQ(EnumDirectDrawDevices(), 0);
        ASSERT_EQ(DirectDrawDeviceTable.Count, 1);
        const DirectDrawDeviceInfo& d = DirectDrawDeviceTable.Devices[0];
        EXPECT_EQ(d.InUse, 1);
        EXPECT_EQ(DirectDrawDeviceTable.Devices[3].InUse, 0);
        EXPECT_EQ(d.Has3D, offer3D ? 1 : 0);
        EXPECT_EQ(d.TotalVideoMemory, 32u << 20);
        EXPECT_STREQ(d.DriverName, "tarvo-display");
        for (uint8_t b : d.Guid) EXPECT_EQ(b, 0);  // the primary display driver
    }
    EXPECT_TRUE(
        LogHasInOrder({"DirectDraw デバイスを列挙します\n", "ドライバドライバ:tarvo-display ", "３Ｄ機能の有無:なし ",
                       "ビデオメモリ総量:32.00MB ビデオメモリ空き容量:32.00MB \n", "３Ｄ機能の有無:あり "}));
    // Each case makes a different step fail: loading the library, or looking up the enumeration
    // function. Each must return -1, leave the table empty and log its own message.
    struct {
        bool Load, Proc;
        const char* Message;
    } failures[] = {{true, false, "DDRAW.DLL のロードに失敗しました\n"},
                    {false, true, "DirectDraw デバイスの列挙用関数のポインタ取得に失敗しました\n"}};
    for (const auto& f : failures) {
        plat::InjectDdrawLibraryFailure(f.Load, f.Proc);
        EXPECT_EQ(EnumDirectDrawDevices(), -1);
        EXPECT_EQ(DirectDrawDeviceTable.Count, 0);
        EXPECT_TRUE(LogHasInOrder({f.Message}));
    }
    plat::InjectDdrawLibraryFailure(false, false);
    // This checks that every path, the failing ones included, leaves the log indentation where it
    // started.
    EXPECT_EQ(gLibraryState.LogIndent, 0);
}

TEST_F(ScreenBranches, PaletteFromABmpFile)
{
    SetFileAccessFunctions(GetPlainFileFunctions());
    WriteFile("eight.bmp", BmpWithPalette(8, 1024));
    WriteFile("deep.bmp", BmpWithPalette(24, 1024));
    WriteFile("short.bmp", BmpWithPalette(8, 1000));
    std::vector<uint8_t> notBmp = BmpWithPalette(8, 1024);
    notBmp[0] = 'X';
    WriteFile("other.bmp", notBmp);
    uint8_t out[1024];
    // The 0xEE fill shows whether a call wrote anything into out.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(LoadPaletteFromBmpFile("deep.bmp", out), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);  // another depth writes nothing
    EXPECT_EQ(LoadPaletteFromBmpFile("other.bmp", out), -1);
    EXPECT_EQ(LoadPaletteFromBmpFile("missing.bmp", out), -1);
    // 1000 palette bytes are fewer than the 1024 read, so the call fails without writing a partial
    // palette.
    EXPECT_EQ(LoadPaletteFromBmpFile("short.bmp", out), -1);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
    EXPECT_EQ(LoadPaletteFromBmpFile("eight.bmp", out), 0);
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(out[i], uint8_t(i * 7 + 3)) << i;
}

TEST_F(ScreenBranches, VideoCardReportOnlyWhileShiftIsHeld)
{
    plat::DisplayConfig config;
    config.videoMemoryBytes = 8u << 20;
    plat::ConfigureDisplay(config);
    SystemInfoRecord* info = GetSystemInfoRecord();
    for (bool shift : {true, false}) {
        // The first pass holds Shift down and the second releases it.
        plat::FeedKeyEvent(0, int(plat::D_VK_SHIFT), shift);
        plat::DirectDraw* dd = nullptr;
        ASSERT_EQ(CreateDirectDrawObject(&dd), 0);
        dd->Release();
        // The second pass expects empty strings after the first pass filled them, so the record is
        // rewritten on each call rather than kept.
        EXPECT_STREQ(info->DisplayDriverName, shift ? "tarvo-display" : "");
        EXPECT_STREQ(info->DisplayDriverDescription, shift ? "Tarvo software display" : "");
        // Without Shift the record holds 16777216 (16 << 20) total and 0 free, not the configured
        // 8 MB.
        EXPECT_EQ(info->TotalVideoMemory, shift ? 8u << 20 : 16777216u);
        EXPECT_EQ(info->FreeVideoMemory, 0u + (shift ? 8u << 20 : 0u));
    }
    EXPECT_TRUE(LogHasInOrder({"ビデオカードの情報\n", "ビデオカードドライバ:tarvo-display バージョン:1.0.0.0 ",
                               "ドライバ記述:Tarvo software display \n",
                               "ビデオメモリ総量:8.00MB ビデオメモリ空き容量:8.00MB"}));
}

// On a 32-bit display the top byte belongs to no channel: a capture into a surface graph reads
// it back as set, whatever the draw target held there.
TEST_F(ScreenBranches, CaptureIntoASurfaceGraphSetsTheBitsNoChannelOwns)
{
    StartGame(true, 32);
    ASSERT_EQ(IsDirectDrawOutput(), 1);
    ASSERT_EQ(GetScreenColorData()->NM, 0xff000000u);
    ASSERT_EQ(ApiSetDrawTarget(-2), 0);
    // The fill colour's top byte is 0, so a top byte read back as 0xff comes from the capture, not
    // from the target.
    plat::DDBLTFX fx{sizeof(plat::DDBLTFX), 0x00123456u};
    ASSERT_EQ(GetBackSurface()->Blt(nullptr, nullptr, nullptr, plat::D_DDBLT_COLORFILL | plat::D_DDBLT_WAIT, &fx),
              plat::D_DD_OK);
    int g = CreateEmptyGraph(16, 8, 1);
    GraphRecord* graph = GetGraphRecord(g);
    SurfaceData* d = GetSurfaceData(GetSurface2D(graph->PartHandles[0])->SurfaceDataHandle);
    ASSERT_EQ(d->MemImgFlag, 0);
    // From 10,20 to 26,29 is 16 x 9, one row more than the 16 x 8 graph.
    EXPECT_EQ(CaptureScreenRectToGraph2D(10, 20, 26, 29, graph), -1);  // not the graph's size
    ASSERT_EQ(CaptureScreenRectToGraph2D(10, 20, 26, 28, graph), 0);
    plat::DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(d->Surface->Lock(nullptr, &desc, plat::D_DDLOCK_WAIT, nullptr), plat::D_DD_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(desc.lpSurface) + y * desc.lPitch)[x],
                      0xff123456u)
                << x << "," << y;
    // The surface is unlocked only after every pixel has passed; an ASSERT failure inside the loop
    // returns before this line.
    d->Surface->Unlock(nullptr);
}
