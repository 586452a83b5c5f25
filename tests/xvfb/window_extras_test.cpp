// The window's menu bar and region on a real X server: menu items clicked with xdotool reach the
// program as their IDs, and a region image becomes the window's shape.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "graphics/graphics_fixture.h"
#include "platform/kernel/sync.h"
#include "platform/window/extras.h"
#include "platform/window/parts.h"
#include "shell/menu_toolbar.h"
#include "shell/window_extras.h"
#include "tarvo.h"
#include "xvfb/xvfb_support.h"

#ifdef TARVO_HAVE_X11
#include <X11/extensions/shape.h>
#endif

namespace {

using xvfbtest::Shell;

// Ids in the order OnChosen received them; cleared before the library starts so only this test's
// clicks count.
std::vector<int> g_ids;
void OnChosen(uint16_t id) { g_ids.push_back(id); }

TEST(WindowExtrasXvfb, MenuItemsClickedWithXdotoolArriveAsTheirIds)
{
    if (!xvfbtest::Have("Xvfb") || !xvfbtest::Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    xvfbtest::LibraryOnServer library;
    ASSERT_TRUE(library.Prepare("tarvo_xvfb_menu")) << "Xvfb did not start";

    // Go 301 | Menu ( Item 302 ), loaded before the start as a program would.
    plat::HMENU bar = plat::CreateMenu(), popup = plat::CreatePopupMenu();
    plat::AppendMenuA(popup, plat::D_MF_STRING, 302, "Item");
    plat::AppendMenuA(bar, plat::D_MF_STRING, 301, "Go");
    plat::AppendMenuA(bar, plat::D_MF_POPUP, reinterpret_cast<uintptr_t>(popup), "Menu");
    gLibraryState.Menu = bar;
    gLibraryState.MenuEnabled = 1;
    gLibraryState.MenuCallback = OnChosen;
    g_ids.clear();
    std::strcpy(gLibraryState.WindowTitle, "MenuBar");

    ASSERT_TRUE(library.Start(320, 240));

    // The x positions come from the rendered width of "Go", so they follow the font: goX falls
    // inside "Go", and menuX falls a fixed distance past its end, inside "Menu". The dark-pixel
    // count below scans only columns 2 to menuX - 8.
    int goX = 10, menuX = 2 + plat::parts::TextWidth("Go") + 16 + 8, row = 10;
    // One row below the bar's own height, which lands on the first (and only) entry of the list
    // that opens under "Menu".
    int itemY = plat::MenuBarHeight(gLibraryState.Window) + 2 + 10;
    // The clicks run on another thread while this thread keeps calling ApiProcessMessage, because
    // the menu reacts only while messages are pumped. Pumping stops once two ids have arrived, or
    // 10 s after the clicks finish.
    int result = xvfbtest::PumpWhileDriving(
        [&] {
            std::string window = xvfbtest::FocusOwnWindow();
            // A click of its own after the move: a click sent to a named window is a synthetic event.
            auto click = [&](int x, int y) {
                Shell("xdotool mousemove --sync --window " + window + " " + std::to_string(x) + " " +
                      std::to_string(y) + " >/dev/null 2>&1");
                Shell("xdotool click 1 >/dev/null 2>&1");
            };
            // Order matters. "Go" reports 301 at once. Clicking "Menu" only opens its list and
            // reports nothing, so the expected ids are exactly 301 then 302.
            click(goX, row);
            click(menuX, row);
            click(menuX, itemY);  // the list opens under its bar item
        },
        [] { return g_ids.size() >= 2; });
    // A non-zero result would mean the message loop itself ended before the ids were checked.
    ASSERT_EQ(result, 0);
    EXPECT_EQ(g_ids, (std::vector<int>{301, 302}));
    // The library keeps its own record of chosen items besides the callback; both must list the
    // same two ids in the same order.
    ASSERT_EQ(gLibraryState.ChosenItemCount, 2);
    EXPECT_EQ(gLibraryState.ChosenItems[0], 301);
    EXPECT_EQ(gLibraryState.ChosenItems[1], 302);

#ifdef TARVO_HAVE_X11
    // The bar is drawn in the window itself: its face colour right of the items, text in "Go".
    Display* d = library.OpenDisplay();
    ASSERT_NE(d, nullptr);
    // Installed before the first request on this connection, so a failed read is recorded instead
    // of ending the process.
    xvfbtest::CatchXErrors();
    Window w = xvfbtest::FindNamed(d, DefaultRootWindow(d), "MenuBar");
    ASSERT_NE(w, 0u);
    // A pixel that cannot be read gives 0xFFFFFFFF. Real pixels are masked to 24 bits, so that
    // value never equals any colour compared below.
    auto pixel = [&](int x, int y) {
        XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFFFF;
        if (image) XDestroyImage(image);
        return p;
    };
    // Keeps pumping while polling, since the bar may only be painted after later messages. Column
    // 300 lies right of both items in the 320-wide window.
    bool drawn = xvfbtest::WaitUntil(30, [&] {
        ApiProcessMessage();
        return pixel(300, 10) == 0xF0F0F0;
    });
    EXPECT_TRUE(drawn) << std::hex << pixel(300, 10);
    // Counts pure black pixels over the "Go" text area in the top 20 rows; more than 10 means the
    // label was actually drawn.
    int dark = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 2; x < menuX - 8; ++x) dark += pixel(x, y) == 0;
    EXPECT_GT(dark, 10) << "the text of \"Go\"";
    // TakeXError syncs first, so an error caused by any of the pixel reads above is reported here.
    EXPECT_EQ(xvfbtest::TakeXError(d), "");
#endif
}

#ifdef TARVO_HAVE_X11

// A solid diamond with one-pixel holes inside it; black outside.
uint32_t Diamond(int x, int y)
{
    // Outside the diamond centred at (40, 30) with |dx| + |dy| < 28. For example (60, 30) gives 20
    // and is inside, while (68, 30) gives 28 and is outside.
    if (std::abs(x - 40) + std::abs(y - 30) >= 28) return 0;
    // Holes where x % 9 == 4 and y % 7 == 3. For example (40, 31) is a hole right next to the
    // centre.
    if (x % 9 == 4 && y % 7 == 3) return 0;
    // Both colours are non-zero, so every inside pixel that is not a hole counts as part of the
    // shape whatever its column.
    return (x & 1) ? 0x800000u : 0x000080u;
}

TEST(WindowExtrasXvfb, ARegionImageBecomesTheWindowsShape)
{
    if (!xvfbtest::Have("Xvfb")) GTEST_SKIP() << "Xvfb is needed";
    xvfbtest::LibraryOnServer library;
    ASSERT_TRUE(library.Prepare("tarvo_xvfb_region")) << "Xvfb did not start";
    std::strcpy(gLibraryState.WindowTitle, "RegionShape");
    ASSERT_TRUE(library.Start(320, 240));

    std::string path = library.Dir + "/shape.bmp";
    WriteBmp(path, 80, 60, Diamond);
    LockLibraryApi();
    // Called under the API lock like any other library call from a second context; 0 means the
    // region was set.
    int set = SetWindowRegionFromFile(path.c_str());
    UnlockLibraryApi();
    ASSERT_EQ(set, 0);
    ApiProcessMessage();

    Display* d = library.OpenDisplay();
    ASSERT_NE(d, nullptr);
    xvfbtest::CatchXErrors();
    Window w = 0;
    xvfbtest::WaitUntil(xvfbtest::kStartSeconds, [&] {
        ApiProcessMessage();
        w = xvfbtest::FindNamed(d, DefaultRootWindow(d), "RegionShape");
        return w != 0;
    });
    ASSERT_NE(w, 0u);
    int count = 0, ordering = 0;
    XRectangle* rects = nullptr;
    std::set<std::pair<int, int>> covered;
    // The shape request was flushed before the search; read it back until it is there.
    xvfbtest::WaitUntil(30, [&] {
        // Frees the previous attempt's rectangles before each new query, so only the last list is
        // left to free after the wait.
        if (rects) XFree(rects);
        rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
        covered.clear();
        for (int i = 0; i < count; ++i)
            for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y)
                for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) covered.insert({x, y});
        return covered.size() < 320u * 240u;
    });
    if (rects) XFree(rects);
    EXPECT_EQ(xvfbtest::TakeXError(d), "");
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            if (Diamond(x, y)) want.insert({x, y});
    // The size check gives a readable failure; the set comparison proves every covered pixel is
    // exactly a non-zero image pixel at the window's origin.
    EXPECT_EQ(covered.size(), want.size());
    EXPECT_TRUE(covered == want) << "the shape is the image's non-zero pixels";
}

// The left 16 columns and the rest get different colours, so each half of the 32-pixel strip image
// is distinguishable.
uint32_t ToolImages(int x, int) { return x < 16 ? 0xFFFF00u : 0x00FFFFu; }

// With a real toolbar the picture is shown below its strip, whole: the first row right under
// it, the last row at the bottom of the client area.
TEST(WindowExtrasXvfb, ThePictureIsShownBelowARealToolbar)
{
    if (!xvfbtest::Have("Xvfb")) GTEST_SKIP() << "Xvfb is needed";
    xvfbtest::LibraryOnServer library;
    ASSERT_TRUE(library.Prepare("tarvo_xvfb_toolbar")) << "Xvfb did not start";
    std::strcpy(gLibraryState.WindowTitle, "ToolbarPicture");
    ASSERT_TRUE(library.Start(320, 240));
    std::string path = library.Dir + "/tools.bmp";
    WriteBmp(path, 32, 15, ToolImages);
    LockLibraryApi();
    int set = SetToolbar(path.c_str(), 2);
    // Read under the same lock as SetToolbar, so the height belongs to the toolbar just set.
    int strip = GetToolbarWindowHeight();
    UnlockLibraryApi();
    ASSERT_EQ(set, 0);
    ASSERT_GT(strip, 0);

    Display* d = library.OpenDisplay();
    ASSERT_NE(d, nullptr);
    xvfbtest::CatchXErrors();
    Window w = 0;
    xvfbtest::WaitUntil(xvfbtest::kStartSeconds, [&] {
        ApiProcessMessage();
        w = xvfbtest::FindNamed(d, DefaultRootWindow(d), "ToolbarPicture");
        return w != 0;
    });
    ASSERT_NE(w, 0u);
    auto pixel = [&](int x, int y) {
        XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFFFF;
        if (image) XDestroyImage(image);
        return static_cast<uint32_t>(p);
    };
    // Mostly one channel: red 0, green 1, blue 2.
    auto is = [](uint32_t p, int channel) {
        for (int c = 0; c < 3; ++c) {
            // Shifts 16, 8 and 0 pick red, green and blue out of 0xRRGGBB.
            int v = int(p >> (16 - 8 * c) & 0xFF);
            if (c == channel ? v < 0xC0 : v > 0x40) return false;
        }
        return true;
    };
    // Red fills the whole picture, then green marks its first row and blue its last. Redrawing and
    // flipping on every poll covers a picture that only reaches the window after the toolbar
    // settles.
    auto show = [] {
        ApiSetDrawTarget(-2);
        ApiDrawRectangle(0, 0, 320, 240, ApiMakeScreenColor(255, 0, 0), 1);
        ApiDrawRectangle(0, 0, 320, 1, ApiMakeScreenColor(0, 255, 0), 1);
        ApiDrawRectangle(0, 239, 320, 240, ApiMakeScreenColor(0, 0, 255), 1);
        ApiFlipScreen();
    };
    bool shown = xvfbtest::WaitUntil(30, [&] {
        show();
        ApiProcessMessage();
        // Blue at strip + 239 shows the picture's last row sits 239 rows below the strip, that is,
        // the picture starts right under the toolbar and is not cut.
        return is(pixel(5, strip + 239), 2);
    });
    EXPECT_TRUE(shown) << std::hex << pixel(5, strip + 239);
    EXPECT_TRUE(is(pixel(5, strip), 1)) << std::hex << pixel(5, strip) << " the picture's first row";
    EXPECT_TRUE(is(pixel(5, strip + 1), 0)) << std::hex << pixel(5, strip + 1);
    EXPECT_TRUE(is(pixel(300, strip + 120), 0)) << std::hex << pixel(300, strip + 120);
    // Only tests that the row above is not red, since the toolbar's own colours are not fixed by
    // this test.
    EXPECT_FALSE(is(pixel(5, strip - 1), 0)) << "the strip is not painted over";
    EXPECT_EQ(xvfbtest::TakeXError(d), "");
}

#endif

}  // namespace
