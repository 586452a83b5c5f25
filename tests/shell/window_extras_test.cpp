// The window region from an image, dropped files, the cursor rule and the mouse position.
#include <random>
#include <string>
#include <vector>

#include "graphics/graphics_fixture.h"
#include "shell/menu_toolbar.h"
#include "shell/window_extras.h"
#include "window_extras_fixture.h"

using namespace plat;

namespace {

// The rule written plainly: one rectangle per run of non-zero pixels in each row.
std::vector<RECT> ReferenceRuns(int width, int height, const std::vector<uint8_t>& bytes, int pitch, int bpp)
{
    // Each row is scanned up to x == width, one step past the last pixel, so a run still open at
    // the right edge is closed there; a pixel is solid when any of its bpp bytes is non-zero, and
    // bytes past width * bpp are never read.
    std::vector<RECT> out;
    for (int y = 0; y < height; ++y) {
        int start = -1;
        for (int x = 0; x <= width; ++x) {
            bool solid = false;
            if (x < width)
                for (int b = 0; b < bpp; ++b) solid |= bytes[size_t(y) * pitch + size_t(x) * bpp + b] != 0;
            // A run covers [start, x) on row y, so row bytes 0, 5, 5, 0 at bpp 1 give the
            // rectangle {1, y, 3, y + 1}.
            if (solid && start < 0) start = x;
            if (!solid && start >= 0) {
                out.push_back(RECT{start, y, x, y + 1});
                start = -1;
            }
        }
    }
    return out;
}

// Rectangles are compared index by index, so the region must list its rectangles in the same order
// ReferenceRuns makes them: row by row, left to right.
bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right || a[i].bottom != b[i].bottom)
            return false;
    return true;
}

TEST(RegionFromMask, MatchesThePlainRuleForEveryPixelSize)
{
    // A fixed seed gives the same masks on every run, so a failure can be repeated from the
    // printed bpp and round.
    std::mt19937 random(27);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (int round = 0; round < 20; ++round) {
            int w = 1 + int(random() % 40), h = 1 + int(random() % 12);
            // Rows are padded to a multiple of 4 bytes: w = 5 at bpp 3 is 15 bytes, rounded up to
            // a pitch of 16. The padding is filled with non-zero 0xEE, so reading it as pixels
            // would add runs that the reference lacks.
            int pitch = ((w * bpp + 3) / 4) * 4;
            std::vector<uint8_t> bytes(size_t(pitch) * h, 0xEE);  // padding never read
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * bpp; ++x) {
                    // Mostly zero bytes, so that pixels with only one non-zero byte are common.
                    uint32_t r = random();
                    // About a third of the bytes are non-zero, from 1 to 255, so above bpp 1 a
                    // pixel is often solid through a single byte.
                    bytes[size_t(y) * pitch + x] = (r % 3 == 0) ? uint8_t(1 + r % 255) : 0;
                }
            HRGN region = CreateRegionFromMask(w, h, bytes.data(), pitch, bpp);
            EXPECT_TRUE(SameRects(GetRegionRects(region), ReferenceRuns(w, h, bytes, pitch, bpp)))
                << "bpp " << bpp << " round " << round;
            plat::DeleteObject(region);
        }
    }
}

TEST(RegionFromMask, TwentyFourBitHolesAreOnlyPureBlack)
{
    // Black, red, green, blue, black, white, then a row that ends solid and an all-black row.
    const uint8_t row0[] = {0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0};
    // Each coloured pixel here has one channel of 1 instead of 0xFF, so even the smallest non-zero
    // channel makes a pixel solid.
    const uint8_t row1[] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0};
    std::vector<uint8_t> bytes(row0, row0 + 20);
    bytes.insert(bytes.end(), row1, row1 + 20);
    bytes.insert(bytes.end(), 20, 0);
    // Width 6 at 3 bytes per pixel uses 18 of each row's 20 bytes; the last two are padding.
    HRGN region = CreateRegionFromMask(6, 3, bytes.data(), 20, 3);
    // Pixels 1 to 3 are solid and 4 is black, so each of the first two rows gives [1, 4) and [5,
    // 6), the second run closed by the width; the all-zero third row gives none.
    std::vector<RECT> want = {{1, 0, 4, 1}, {5, 0, 6, 1}, {1, 1, 4, 1 + 1}, {5, 1, 6, 2}};
    EXPECT_TRUE(SameRects(GetRegionRects(region), want));
    plat::DeleteObject(region);
    // Starting at byte 40 selects only the third row.
    HRGN empty = CreateRegionFromMask(6, 1, bytes.data() + 40, 20, 3);
    EXPECT_TRUE(GetRegionRects(empty).empty()) << "all black: the whole window is a hole";
    plat::DeleteObject(empty);
}

class WindowExtrasTest : public WindowExtrasFixture {};

TEST_F(WindowExtrasTest, ARegionImageShapesTheWindowAndAFailedLoadKeepsTheOldOne)
{
    Start();
    std::string path = dir_ + "/shape.bmp";
    // A disc-like blob: solid inside a diamond, black outside.
    WriteBmp(path, 40, 30, [](int x, int y) -> uint32_t {
        // Inside the diamond each pixel has a single channel of 1, alternating by column, so every
        // solid pixel rests on one small byte.
        return std::abs(x - 20) + std::abs(y - 15) < 14 ? ((x & 1) ? 0x010000u : 0x000001u) : 0;
    });
    ASSERT_EQ(SetWindowRegionFromFile(path.c_str()), 0);
    ASSERT_NE(gLibraryState.WindowRegion, nullptr);
    std::vector<RECT> shape;
    ASSERT_TRUE(GetWindowRegionRects(window_, &shape));
    std::vector<RECT> want;
    for (int y = 0; y < 30; ++y) {
        // Row y is solid for |x - 20| <= half with half = 13 - |y - 15|; at y = 15 that is x 7 to
        // 33, the rectangle {7, 15, 34, 16}, and rows 0, 1 and 29 get none.
        int half = 13 - std::abs(y - 15);
        if (half >= 0) want.push_back(RECT{20 - half, y, 20 + half + 1, y + 1});
    }
    EXPECT_TRUE(SameRects(shape, want));

    // The handle is kept to check that the failed loads below leave the current region in place.
    HRGN kept = gLibraryState.WindowRegion;
    EXPECT_EQ(SetWindowRegionFromFile((dir_ + "/missing.bmp").c_str()), -1);
    EXPECT_TRUE(LogHas("ウインドウリージョン用の画像ファイルの読み込みに失敗しました\n"));
    EXPECT_EQ(gLibraryState.WindowRegion, kept);
    std::string junk = dir_ + "/junk.bmp";
    // The file starts with BM but holds no image, so the load fails on its content rather than on
    // opening.
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("BM not an image", f);
    std::fclose(f);
    EXPECT_EQ(SetWindowRegionFromFile(junk.c_str()), -1);

    // A null path removes the shape, clears the stored region and returns 0.
    EXPECT_EQ(SetWindowRegionFromFile(nullptr), 0);
    EXPECT_EQ(gLibraryState.WindowRegion, nullptr);
}

TEST_F(WindowExtrasTest, DroppedFilesAreListedUpTo1000AndOverlongNamesRefused)
{
    Start();
    // With the slash the name is 301 characters long, and the test expects it to be refused.
    std::string longName = "/" + std::string(300, 'x');
    HeadlessDropFiles(window_, {"/tmp/a.txt", longName, "/tmp/\x83\x65.png"});
    // Pump runs the message loop, so the window procedure handles the drop.
    Pump();
    ASSERT_EQ(gLibraryState.DroppedFileCount, 2);
    EXPECT_STREQ(gLibraryState.DroppedFiles[0], "/tmp/a.txt");
    EXPECT_STREQ(gLibraryState.DroppedFiles[1], "/tmp/\x83\x65.png");
    EXPECT_TRUE(LogHas("ドロップされたファイルの名前が長すぎるため無視しました\n"));
    std::vector<std::string> many;
    // The two names from the first drop are still held, so the list fills at 1000: those 2 plus
    // /f0 to /f997, and /f998 onwards are left out.
    for (int i = 0; i < 1200; ++i) many.push_back("/f" + std::to_string(i));
    HeadlessDropFiles(window_, many);
    Pump();
    ASSERT_EQ(gLibraryState.DroppedFileCount, 1000);
    EXPECT_STREQ(gLibraryState.DroppedFiles[999], "/f997");
    EXPECT_EQ(FreeDroppedFiles(), 0);
    EXPECT_EQ(gLibraryState.DroppedFileCount, 0);
}

TEST_F(WindowExtrasTest, TheMousePointTakesOutTheClientOffsetTheToolbarAndTheZoom)
{
    Start();
    // The client area is 1280 by 960 at screen 100,50, twice the 640 by 480 screen, which matches
    // the zoom of 2.
    gLibraryState.ClientRect = RectInt{100, 50, 1380, 1010};
    gLibraryState.ZoomRate = 2.0;
    struct Case {
        int ScreenX, ScreenY, X, Y;
    } cases[] = {{105, 50, 2, 0}, {99, 49, 0, 0}, {98, 47, -1, -1}, {100 + 1279, 50 + 959, 639, 479}};
    for (const Case& c : cases) {
        HeadlessSetCursorPos(c.ScreenX, c.ScreenY);
        int x = -99, y = -99;
        EXPECT_EQ(GetMousePoint(&x, &y), 0);
        EXPECT_EQ(x, c.X) << c.ScreenX;
        EXPECT_EQ(y, c.Y) << c.ScreenY;
    }
    // Both outputs may be null, and the call still returns 0.
    EXPECT_EQ(GetMousePoint(nullptr, nullptr), 0);
    // A toolbar's strip is above the picture.
    std::string images = dir_ + "/tools.bmp";
    WriteBmp(images, 32, 15, [](int, int) -> uint32_t { return 0x00FF00u; });
    ASSERT_EQ(SetToolbar(images.c_str(), 2), 0);
    int strip = GetToolbarWindowHeight();
    ASSERT_GT(strip, 0);
    // The strip's height is added to the client rectangle, and the cursor is placed 5 below the
    // strip, so after removing the strip and halving, 5 / 2 = 2.
    gLibraryState.ClientRect = RectInt{100, 50, 1380, 1010 + strip};
    gLibraryState.ZoomRate = 2.0;
    HeadlessSetCursorPos(100, 50 + strip + 5);
    int ty = -99;
    GetMousePoint(nullptr, &ty);
    EXPECT_EQ(ty, 2);
    // Full screen: the screen position as it is.
    gLibraryState.WindowMode = 0;
    HeadlessSetCursorPos(105, 51);
    int x = 0, y = 0;
    GetMousePoint(&x, &y);
    EXPECT_EQ(x, 105);
    EXPECT_EQ(y, 51);
    gLibraryState.WindowMode = 1;
}

TEST_F(WindowExtrasTest, TheCursorCountEndsAtTheThresholdWhateverCameBefore)
{
    Start();
    ASSERT_EQ(gLibraryState.CursorShown, 1);
    // Three extra shows raise the system display count above where the library left it.
    for (int i = 0; i < 3; ++i) ShowCursor(1);  // someone else raised the count
    // Hiding lowers the count until it sits at -1 even after the extra shows, so the next
    // ShowCursor(1) returns 0.
    SetMouseDispFlag(0);
    EXPECT_EQ(gLibraryState.CursorShown, 0);
    EXPECT_EQ(gLibraryState.MouseDisplayFlag, 0);
    EXPECT_EQ(ShowCursor(1), 0) << "the count stopped at -1";
    // Four extra hides leave the count well below zero, and showing raises it only to 0, so the
    // next hide returns -1.
    for (int i = 0; i < 4; ++i) ShowCursor(0);
    SetMouseDispFlag(1);
    EXPECT_EQ(ShowCursor(0), -1) << "the count stopped at 0";
    ShowCursor(1);
    EXPECT_EQ(gLibraryState.CursorShown, 1);
}

}  // namespace
