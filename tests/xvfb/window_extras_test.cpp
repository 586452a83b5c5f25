// The window's menu bar and region on a real X server: menu items clicked with xdotool reach the
// program as their IDs, and a region image becomes the window's shape.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "graphics/graphics_fixture.h"
#include "platform/kernel/sync.h"
#include "platform/window/extras.h"
#include "platform/window/parts.h"
#include "shell/window_extras.h"
#include "tarvo.h"
#include "xvfb/xvfb_support.h"

#ifdef TARVO_HAVE_X11
#include <X11/extensions/shape.h>
#endif

namespace {

int Shell(const std::string& command) { return std::system(("timeout 60 " + command).c_str()); }

// The first line a command prints, without its line end.
std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(("timeout 60 " + command).c_str(), "r");
    if (!p) return out;
    char line[256];
    if (std::fgets(line, sizeof line, p)) out = line;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

struct LibraryAndDirectory {
    std::string Dir;
    bool Started = false;
    ~LibraryAndDirectory()
    {
        if (Started) ApiTerminateLibrary();
        if (!Dir.empty()) (void)!std::system(("rm -rf '" + Dir + "'").c_str());
    }
};

std::vector<int> g_ids;
void OnChosen(uint16_t id) { g_ids.push_back(id); }

// An Xvfb of the test's own with the real back ends pointed at it, in a fresh directory.
bool StartServer(xvfbtest::Server& server, LibraryAndDirectory& guard, const char* prefix)
{
    std::string name = server.Start("640x520x24");
    if (name.empty()) return false;
    setenv("DISPLAY", name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("TARVO_VIDEO", "sdl", 1);
    setenv("TARVO_INPUT", "sdl", 1);
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) return false;
    guard.Dir = dir.data();
    return chdir(guard.Dir.c_str()) == 0;
}

TEST(WindowExtrasXvfb, MenuItemsClickedWithXdotoolArriveAsTheirIds)
{
    if (!xvfbtest::Have("Xvfb") || !xvfbtest::Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    xvfbtest::Server server;
    LibraryAndDirectory guard;
    ASSERT_TRUE(StartServer(server, guard, "tarvo_xvfb_menu")) << "Xvfb did not start";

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

    ApiChangeWindowMode(1);
    ApiSetScreenMode(320, 240, 16, 60);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    guard.Started = true;

    int goX = 10, menuX = 2 + plat::parts::TextWidth("Go") + 16 + 8, row = 10;
    int itemY = plat::MenuBarHeight(gLibraryState.Window) + 2 + 10;
    std::atomic<int> stage{0};
    std::string pid = std::to_string(getpid());
    std::thread driver([&] {
        std::string window = Output("xdotool search --sync --onlyvisible --pid " + pid + " 2>/dev/null | head -n 1");
        Shell("xdotool windowfocus --sync " + window + " >/dev/null 2>&1");
        // A click of its own after the move: a click sent to a named window is a synthetic event.
        auto click = [&](int x, int y) {
            Shell("xdotool mousemove --sync --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                  " >/dev/null 2>&1");
            Shell("xdotool click 1 >/dev/null 2>&1");
        };
        click(goX, row);
        click(menuX, row);
        click(menuX, itemY);  // the list opens under its bar item
        stage = 1;
    });
    double giveUp = 0;
    int result = 0;
    while (result == 0 && g_ids.size() < 2) {
        if (stage == 1 && giveUp == 0) giveUp = xvfbtest::NowSeconds() + 10;
        if (giveUp != 0 && xvfbtest::NowSeconds() > giveUp) break;
        result = ApiProcessMessage();
        plat::Sleep(10);
    }
    driver.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(g_ids, (std::vector<int>{301, 302}));
    ASSERT_EQ(gLibraryState.ChosenItemCount, 2);
    EXPECT_EQ(gLibraryState.ChosenItems[0], 301);
    EXPECT_EQ(gLibraryState.ChosenItems[1], 302);

#ifdef TARVO_HAVE_X11
    // The bar is drawn in the window itself: its face colour right of the items, text in "Go".
    Display* d = XOpenDisplay(getenv("DISPLAY"));
    ASSERT_NE(d, nullptr);
    xvfbtest::CatchXErrors();
    Window w = xvfbtest::FindNamed(d, DefaultRootWindow(d), "MenuBar");
    ASSERT_NE(w, 0u);
    auto pixel = [&](int x, int y) {
        XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long p = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xFFFFFFFF;
        if (image) XDestroyImage(image);
        return p;
    };
    bool drawn = xvfbtest::WaitUntil(30, [&] {
        ApiProcessMessage();
        return pixel(300, 10) == 0xF0F0F0;
    });
    EXPECT_TRUE(drawn) << std::hex << pixel(300, 10);
    int dark = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 2; x < menuX - 8; ++x) dark += pixel(x, y) == 0;
    EXPECT_GT(dark, 10) << "the text of \"Go\"";
    EXPECT_EQ(xvfbtest::TakeXError(d), "");
    XCloseDisplay(d);
#endif
}

#ifdef TARVO_HAVE_X11

// A solid diamond with one-pixel holes inside it; black outside.
uint32_t Diamond(int x, int y)
{
    if (std::abs(x - 40) + std::abs(y - 30) >= 28) return 0;
    if (x % 9 == 4 && y % 7 == 3) return 0;
    return (x & 1) ? 0x800000u : 0x000080u;
}

TEST(WindowExtrasXvfb, ARegionImageBecomesTheWindowsShape)
{
    if (!xvfbtest::Have("Xvfb")) GTEST_SKIP() << "Xvfb is needed";
    xvfbtest::Server server;
    LibraryAndDirectory guard;
    ASSERT_TRUE(StartServer(server, guard, "tarvo_xvfb_region")) << "Xvfb did not start";
    std::strcpy(gLibraryState.WindowTitle, "RegionShape");
    ApiChangeWindowMode(1);
    ApiSetScreenMode(320, 240, 16, 60);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    guard.Started = true;

    std::string path = guard.Dir + "/shape.bmp";
    WriteBmp(path, 80, 60, Diamond);
    LockLibraryApi();
    int set = SetWindowRegionFromFile(path.c_str());
    UnlockLibraryApi();
    ASSERT_EQ(set, 0);
    ApiProcessMessage();

    Display* d = XOpenDisplay(getenv("DISPLAY"));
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
    EXPECT_EQ(covered.size(), want.size());
    EXPECT_TRUE(covered == want) << "the shape is the image's non-zero pixels";
    XCloseDisplay(d);
}

#endif

}  // namespace
