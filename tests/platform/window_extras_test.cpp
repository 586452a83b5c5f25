// The window layer's menus, menu bar, regions, drop lists and cursor position, headless.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/extras.h"
#include "platform/window/window.h"

using namespace plat;

namespace {

// Every message the Recording procedure sees, in order. SetUp clears it, and Drain clears it again
// before pumping, so a check sees only what came after that point.
std::vector<MSG> g_messages;

// Window procedure of the "ExtrasClass" class. It records each message with its time, point and
// last field zeroed, then hands it to DefWindowProcA so default handling still happens.
LRESULT Recording(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_messages.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}, 0});
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Selects the headless back end and registers "ExtrasClass" before each test. TearDown resets the
// window system so classes, windows and menus do not carry into the next test.
class WindowExtrasLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SelectWindowBackend("headless"));
        g_messages.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Recording;
        wc.lpszClassName = "ExtrasClass";
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override { ResetWindowSystemForTests(); }
    // Makes a popup window with a caption at (10, 20), 300 by 200 outside, with an optional menu
    // bar. The client figures in the menu-bar test are worked from this size.
    HWND Make(HMENU menu = nullptr)
    {
        return CreateWindowExA(0, "ExtrasClass", "T", D_WS_POPUP | D_WS_CAPTION, 10, 20, 300, 200, nullptr, menu,
                               nullptr, nullptr);
    }
    // Pumps the queue dry through the recording procedure and returns only the recorded messages
    // of one kind. Clearing first keeps messages that were sent earlier out of the result.
    static std::vector<MSG> Drain(UINT only)
    {
        g_messages.clear();
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, D_PM_REMOVE)) DispatchMessageA(&m);
        std::vector<MSG> out;
        for (const MSG& s : g_messages)
            if (s.message == only) out.push_back(s);
        return out;
    }
};

TEST_F(WindowExtrasLayer, MenuTextIsCutToTheBufferAndItsLengthReported)
{
    HMENU menu = CreateMenu(), sub = CreatePopupMenu();
    // The 300-character name is far longer than the 16-byte buffer below, so the query must cut it
    // and still report its full length.
    std::string name(300, 'q');
    ASSERT_TRUE(AppendMenuA(menu, D_MF_STRING | D_MF_GRAYED, 7, name.c_str()));
    ASSERT_TRUE(AppendMenuA(menu, D_MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(menu, D_MF_POPUP, reinterpret_cast<uintptr_t>(sub), "Sub"));
    // 12345 is not a menu handle, so this popup item is refused and the count stays at 3.
    EXPECT_FALSE(AppendMenuA(menu, D_MF_POPUP, 12345, "not a menu"));
    EXPECT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(GetMenuItemCount(nullptr), -1);

    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    MENUITEMINFOA info{};
    info.fMask = D_MIIM_TYPE | D_MIIM_ID | D_MIIM_STATE;
    info.dwTypeData = buffer;
    // A cch of 8 allows 7 characters and the terminator. The buffer was filled with 'x', so
    // buffer[8] shows whether any byte was written past that limit.
    info.cch = 8;
    // Third argument 1 looks the item up by position, here position 0. At the lookup by command ID
    // further down it is 0.
    ASSERT_TRUE(GetMenuItemInfoA(menu, 0, 1, &info));
    EXPECT_STREQ(buffer, "qqqqqqq") << "7 bytes and the terminator";
    EXPECT_EQ(buffer[8], 'x') << "nothing written past the buffer";
    // On return cch holds the whole text length, 300, not the 7 characters copied.
    EXPECT_EQ(info.cch, 300u);
    EXPECT_EQ(info.wID, 7u);
    EXPECT_EQ(info.fState & D_MFS_GRAYED, D_MFS_GRAYED);
    info.fMask = D_MIIM_TYPE;
    ASSERT_TRUE(GetMenuItemInfoA(menu, 1, 1, &info));
    EXPECT_EQ(info.fType, D_MFT_SEPARATOR);
    // Position 3 is one past the last of the three items, so the lookup fails.
    EXPECT_FALSE(GetMenuItemInfoA(menu, 3, 1, &info));
    // By command ID the search goes into submenus.
    AppendMenuA(sub, D_MF_STRING, 9, "Nine");
    info.fMask = D_MIIM_TYPE;
    info.dwTypeData = buffer;
    // cch must be set again: the earlier call left 300 in it, which is larger than the buffer.
    info.cch = sizeof buffer;
    ASSERT_TRUE(GetMenuItemInfoA(menu, 9, 0, &info));
    EXPECT_STREQ(buffer, "Nine");

    // Destroying the menu also destroys sub, which is attached as its popup. The second
    // DestroyMenu fails because the handle is gone.
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(IsMenu(sub)) << "submenus go with their menu";
    EXPECT_FALSE(DestroyMenu(menu));
}

TEST_F(WindowExtrasLayer, AMenuBarTakesItsRowsFromTheClientAreaAndKeepsTheWindowRectangle)
{
    HWND hwnd = Make();
    RECT before, client;
    // The outer rectangle before the menu is set. SetMenu must leave it unchanged and take the
    // bar's rows from the client area only.
    GetWindowRect(hwnd, &before);
    HMENU menu = CreateMenu();
    AppendMenuA(menu, D_MF_STRING, 5, "Five");
    // Cleared so that the WM_SIZE check below sees only the messages caused by SetMenu.
    g_messages.clear();
    ASSERT_TRUE(SetMenu(hwnd, menu));
    EXPECT_EQ(GetMenu(hwnd), menu);
    RECT after;
    GetWindowRect(hwnd, &after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    GetClientRect(hwnd, &client);
    int bar = MenuBarHeight(hwnd);
    EXPECT_GT(bar, 0);
    // The client height is the outer 200, less the headless frame's 26 top and 3 bottom rows, less
    // the bar.
    EXPECT_EQ(client.bottom, 200 - 26 - 3 - bar) << "the headless frame and the bar";
    bool sized = false;
    for (const MSG& m : g_messages) sized |= m.message == D_WM_SIZE;
    EXPECT_TRUE(sized);
    RECT adjusted{0, 0, 100, 100}, plain{0, 0, 100, 100};
    // The third argument 1 asks for room for a menu, so the top moves up by exactly the bar height
    // that MenuBarHeight reports.
    AdjustWindowRectEx(&adjusted, D_WS_POPUP | D_WS_CAPTION, 1, 0);
    AdjustWindowRectEx(&plain, D_WS_POPUP | D_WS_CAPTION, 0, 0);
    EXPECT_EQ(plain.top - adjusted.top, bar);

    // A click on the item posts its command; a click below the bar is the client's.
    EXPECT_TRUE(HeadlessClickWindowParts(hwnd, 10, bar / 2));
    std::vector<MSG> commands = Drain(D_WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 5u);
    // Five rows below the bar is client area, so the call returns false and posts no command.
    EXPECT_FALSE(HeadlessClickWindowParts(hwnd, 10, bar + 5));
    EXPECT_TRUE(Drain(D_WM_COMMAND).empty());
    // Without a menu the bar and its rows are gone.
    SetMenu(hwnd, nullptr);
    EXPECT_EQ(MenuBarHeight(hwnd), 0);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.bottom, 200 - 26 - 3);
    DestroyMenu(menu);
}

TEST_F(WindowExtrasLayer, RegionsAreRectangleListsTheWindowCopies)
{
    HWND hwnd = Make();
    // a spans one row and b is a 1 by 1 square apart from it. empty has left equal to right, so it
    // holds no rectangles.
    HRGN a = CreateRectRgn(0, 0, 10, 1), b = CreateRectRgn(5, 3, 6, 4), empty = CreateRectRgn(4, 4, 4, 9);
    EXPECT_TRUE(GetRegionRects(empty).empty());
    // The OR of two separate rectangles keeps both, hence D_COMPLEXREGION and two rectangles.
    EXPECT_EQ(CombineRgn(a, a, b, D_RGN_OR), D_COMPLEXREGION);
    EXPECT_EQ(CombineRgn(a, a, b, 1), D_REGION_ERROR) << "only OR";
    EXPECT_EQ(GetRegionRects(a).size(), 2u);
    std::vector<RECT> shape;
    EXPECT_FALSE(GetWindowRegionRects(hwnd, &shape));
    ASSERT_TRUE(SetWindowRgn(hwnd, a, 1));
    // SetWindowRgn took the rectangles, so the caller's handle a is still live and can be deleted
    // once. A second delete fails.
    EXPECT_TRUE(DeleteObject(a)) << "the caller keeps its handle";
    EXPECT_FALSE(DeleteObject(a));
    ASSERT_TRUE(GetWindowRegionRects(hwnd, &shape));
    ASSERT_EQ(shape.size(), 2u);
    // shape[1] is b's rectangle (5, 3)-(6, 4), which follows a's row.
    EXPECT_EQ(shape[1].left, 5);
    EXPECT_EQ(shape[1].bottom, 4);
    // A null region removes the window's shape, so the query fails again.
    SetWindowRgn(hwnd, nullptr, 1);
    EXPECT_FALSE(GetWindowRegionRects(hwnd, &shape));
    DeleteObject(b);
    DeleteObject(empty);
}

TEST_F(WindowExtrasLayer, DropsArriveAsOneListReadInto)
{
    HWND hwnd = Make();
    HeadlessDropFiles(hwnd, {"/a", "/bb/ccc"});
    std::vector<MSG> drops = Drain(D_WM_DROPFILES);
    ASSERT_EQ(drops.size(), 1u);
    // The recording procedure does not end the drop: read it here, then end it.
    auto drop = reinterpret_cast<HDROP>(drops[0].wParam);
    // Index 0xFFFFFFFF asks for the number of files, here 2.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    // With a null buffer the call returns the length of path 1, "/bb/ccc": 7, without the
    // terminator.
    EXPECT_EQ(DragQueryFileA(drop, 1, nullptr, 0), 7u);
    char small[4];
    std::memset(small, 'x', sizeof small);
    // A size of 3 holds 2 characters and the terminator, giving "/b" and a count of 2. small[3]
    // keeps its 'x'.
    EXPECT_EQ(DragQueryFileA(drop, 1, small, 3), 2u);
    EXPECT_STREQ(small, "/b");
    EXPECT_EQ(small[3], 'x');
    // Index 2 is past the two files, so 0 characters are copied.
    EXPECT_EQ(DragQueryFileA(drop, 2, small, 3), 0u);
    DragFinish(drop);
}

TEST_F(WindowExtrasLayer, TheHeadlessCursorPositionIsTheOneSet)
{
    // The stored position is returned as given: negative and beyond 16 bits, not clamped to a
    // desktop.
    HeadlessSetCursorPos(-3, 70000);
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, -3);
    EXPECT_EQ(p.y, 70000);
    EXPECT_FALSE(GetCursorPos(nullptr));
}

}  // namespace
