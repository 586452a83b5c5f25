// The library's menu (its table, the chosen items, the callbacks, when the bar is shown) and its
// toolbar, on the headless window.
#include <string>
#include <vector>

#include "core/shell_calls.h"
#include "graphics/graphics.h"
#include "graphics/graphics_fixture.h"
#include "platform/window/parts.h"
#include "screen/screen.h"
#include "shell/menu_toolbar.h"
#include "shell/window_extras.h"
#include "shell/window_style.h"
#include "softrender/pixel_format.h"
#include "window_extras_fixture.h"

using namespace plat;

namespace {

// Item IDs passed to the menu callback, in the order of the calls; StartWithMenu empties it.
std::vector<int> g_chosen;
// Name and ID pairs passed to the name callback, in the order of the calls.
std::vector<std::pair<std::string, int>> g_named;

void OnChosen(uint16_t id) { g_chosen.push_back(id); }
void OnNamed(const char* name, uint16_t id) { g_named.emplace_back(name, id); }

// Start, window_, Pump, LogHas and dir_ come from WindowExtrasFixture.
class MenuTest : public WindowExtrasFixture {
protected:
    // File ( Open 101 | separator | Recent ( A 201 | B 202 ) | Exit 102 ) Help 103, set up
    // before the start as a program would load it.
    void StartWithMenu()
    {
        // The menus are filled from the innermost out, so each popup holds its items before an
        // item points to it.
        HMENU bar = CreateMenu(), file = CreatePopupMenu(), recent = CreatePopupMenu();
        AppendMenuA(recent, D_MF_STRING, 201, "A");
        AppendMenuA(recent, D_MF_STRING, 202, "B");
        AppendMenuA(file, D_MF_STRING, 101, "Open");
        AppendMenuA(file, D_MF_SEPARATOR, 0, nullptr);
        // For D_MF_POPUP the ID argument carries the submenu's handle, cast through uintptr_t.
        AppendMenuA(file, D_MF_POPUP, reinterpret_cast<uintptr_t>(recent), "Recent");
        AppendMenuA(file, D_MF_STRING, 102, "Exit");
        AppendMenuA(bar, D_MF_POPUP, reinterpret_cast<uintptr_t>(file), "File");
        AppendMenuA(bar, D_MF_STRING, 103, "Help");
        bar_ = bar;
        file_ = file;
        recent_ = recent;
        // The menu and both callbacks are in the library state before Start, so the start-up lists
        // this menu in its table.
        gLibraryState.Menu = bar;
        gLibraryState.MenuEnabled = 1;
        gLibraryState.MenuCallback = OnChosen;
        gLibraryState.MenuNameCallback = OnNamed;
        // The lists are globals that outlive each test, so they are emptied before the start.
        g_chosen.clear();
        g_named.clear();
        Start();
    }
    // Kept so the table's entries can be checked against the menus they came from.
    HMENU bar_ = nullptr, file_ = nullptr, recent_ = nullptr;
};

TEST_F(MenuTest, TheSetUpListsItemsDepthFirstAndFindsThemByNameAndId)
{
    StartWithMenu();
    struct Row {
        const char* Name;
        int Id;
        HMENU Menu;
        int Position;
    };
    // Depth first, each popup's own row comes before its items; an item with a submenu has ID 0;
    // Position counts the separator, so "Recent" is at 2 and "Exit" at 3.
    const Row want[] = {{"File", 0, bar_, 0},   {"Open", 101, file_, 0}, {"Recent", 0, file_, 2},
                        {"A", 201, recent_, 0}, {"B", 202, recent_, 1},  {"Exit", 102, file_, 3},
                        {"Help", 103, bar_, 1}};
    ASSERT_EQ(gLibraryState.MenuItemCount, 7) << "the separator is never listed";
    for (int i = 0; i < 7; ++i) {
        const MenuItemEntry& e = gLibraryState.MenuItems[i];
        EXPECT_STREQ(e.Name, want[i].Name) << i;
        EXPECT_EQ(e.Id, want[i].Id) << i;
        EXPECT_EQ(e.Menu, want[i].Menu) << i;
        EXPECT_EQ(e.Position, want[i].Position) << i;
    }
    ASSERT_NE(FindMenuTableEntry("Exit", 0), nullptr);
    EXPECT_EQ(FindMenuTableEntry("Exit", 0)->Id, 102);
    // With a null name the search goes by ID: 0x10000 + 201 finds item 201.
    ASSERT_NE(FindMenuTableEntry(nullptr, 0x10000 + 201), nullptr) << "only the low 16 bits count";
    EXPECT_STREQ(FindMenuTableEntry(nullptr, 0x10000 + 201)->Name, "A");
    EXPECT_EQ(FindMenuTableEntry("Nothing", 0), nullptr);

    char name[128];
    // Copies the name of the item with that ID and returns 0; an unknown ID returns -1.
    EXPECT_EQ(GetMenuItemNameByID(202, name), 0);
    EXPECT_STREQ(name, "B");
    EXPECT_EQ(GetMenuItemNameByID(999, name), -1);

    HMENU found = nullptr;
    int position = -1;
    // Walks the real menus from bar_ and reports the menu that holds the item and its position
    // there; the result is 1 when found.
    EXPECT_EQ(FindMenuItem("B", 0, bar_, &found, &position), 1);
    EXPECT_EQ(found, recent_);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(FindMenuItem(nullptr, 102, bar_, &found, &position), 1);
    EXPECT_EQ(found, file_);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(FindMenuItem("", 0, bar_, &found, &position), 0) << "a separator's empty text never matches";

    // A new ID counts up from the item count past IDs in use.
    EXPECT_EQ(GetFreeMenuItemID(), 7);
    // After these two additions the table holds 9 entries with IDs 7 and 9 among them, so the
    // search starts at 9, finds it taken and returns 10.
    ASSERT_EQ(AddMenuTableEntry(bar_, 9, 7, "Seven"), 0);
    ASSERT_EQ(AddMenuTableEntry(bar_, 10, 9, "Nine"), 0);
    EXPECT_EQ(GetFreeMenuItemID(), 10) << "9 entries: 9 is taken";
    // The second deletion of the same name finds nothing and returns -1.
    EXPECT_EQ(DeleteMenuTableEntry("Seven", 0), 0);
    EXPECT_EQ(DeleteMenuTableEntry("Seven", 0), -1);
    // 9 entries less the deleted one.
    EXPECT_EQ(gLibraryState.MenuItemCount, 8);
    EXPECT_STREQ(gLibraryState.MenuItems[7].Name, "Nine") << "the entries behind moved down";

    // A submenu is made for an item that has none, and found again afterwards.
    HMENU sub = GetMenuItemSubMenu("Help", 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuItemSubMenu("Help", 0), sub);
    // The bits above the low 16 are ignored here too, so 202 + 0x40000 reaches item "B".
    EXPECT_EQ(GetMenuItemSubMenu(nullptr, 202 + 0x40000), GetMenuItemSubMenu("B", 0));
    EXPECT_EQ(GetMenuItemSubMenu("Nothing", 0), nullptr);
    // An item that already has a submenu returns that one instead of a new one.
    EXPECT_EQ(GetMenuItemSubMenu("Recent", 0), recent_);
}

TEST_F(MenuTest, ChosenItemsAreListedOnceAndBothCallbacksRunEveryTime)
{
    StartWithMenu();
    // WM_COMMAND carries the item's ID in wParam.
    SendMessageA(window_, D_WM_COMMAND, 101, 0);
    SendMessageA(window_, D_WM_COMMAND, 101, 0);
    SendMessageA(window_, D_WM_COMMAND, 999, 0);
    // The chosen list keeps each distinct ID once, in the order first chosen; an ID with no menu
    // item is listed too.
    ASSERT_EQ(gLibraryState.ChosenItemCount, 2);
    EXPECT_EQ(gLibraryState.ChosenItems[0], 101);
    EXPECT_EQ(gLibraryState.ChosenItems[1], 999);
    EXPECT_EQ(g_chosen, (std::vector<int>{101, 101, 999}));
    ASSERT_EQ(g_named.size(), 3u);
    EXPECT_EQ(g_named[0], std::make_pair(std::string("Open"), 101));
    EXPECT_EQ(g_named[2], std::make_pair(std::string(""), 999)) << "an unknown ID has an empty name";
    // The IDs from 1000 to 1061 bring the list to 64 entries; the loop's last ID, 1062, is the
    // 65th distinct one and is already left out.
    for (int id = 1000; id < 1000 + 63; ++id) SendMessageA(window_, D_WM_COMMAND, static_cast<WPARAM>(id), 0);
    EXPECT_EQ(gLibraryState.ChosenItemCount, 64);
    EXPECT_EQ(gLibraryState.ChosenItems[63], 1061);
    // Emptied so that only the next call's callback is checked.
    g_chosen.clear();
    SendMessageA(window_, D_WM_COMMAND, 1062, 0);
    EXPECT_EQ(gLibraryState.ChosenItemCount, 64) << "the 65th distinct item is not listed";
    EXPECT_EQ(g_chosen, (std::vector<int>{1062})) << "but the callbacks still run";
    EXPECT_EQ(g_named.back(), std::make_pair(std::string(""), 1062));
}

TEST_F(MenuTest, ClicksOnTheDrawnMenuBarArriveAsTheItemsIds)
{
    StartWithMenu();
    ASSERT_EQ(GetMenu(window_), bar_) << "window mode shows the bar";
    RECT wr, cr;
    GetWindowRect(window_, &wr);
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.right, 640);
    EXPECT_EQ(cr.bottom, 480) << "the bar sits above a full-sized client area";
    // The drawn bar's height in pixels.
    int bar = MenuBarHeight(window_);
    ASSERT_GT(bar, 0);

    // The bar's pixels: its face colour, with dark text in the first item.
    std::vector<uint32_t> picture(640 * (bar + 480), 0);
    std::vector<RECT> painted = PaintWindowParts(window_, picture.data(), 640 * 4, 640, bar + 480);
    ASSERT_FALSE(painted.empty());
    // Row 0 at x 630 lies right of both items, where only the bar's face colour is drawn.
    EXPECT_EQ(picture[630] & 0xFFFFFF, 0xF0F0F0u);
    int dark = 0;
    // Counts black pixels in the first 40 columns of the bar.
    for (int y = 0; y < bar; ++y)
        for (int x = 0; x < 40; ++x) dark += (picture[y * 640 + x] & 0xFFFFFF) == 0;
    EXPECT_GT(dark, 10) << "the text of \"File\"";

    // "Help" sits right of "File": a click there is item 103.
    int helpX = 2 + plat::parts::TextWidth("File") + 16 + 8;
    // A click on the bar or an open list returns true; a click on the client area returns false.
    EXPECT_TRUE(HeadlessClickWindowParts(window_, helpX, 5));
    // The command reaches the callback only once the window's messages are pumped.
    Pump();
    EXPECT_EQ(g_chosen, (std::vector<int>{103}));
    // "File" opens its list over the client area; its first item is "Open".
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 10, 5));
    EXPECT_TRUE(IsDropDownOpen(window_));
    painted = PaintWindowParts(window_, picture.data(), 640 * 4, 640, bar + 480);
    EXPECT_EQ(painted.size(), 2u) << "the bar and the list";
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 20, bar + 2 + 20 + 4)) << "the separator chooses nothing";
    EXPECT_TRUE(IsDropDownOpen(window_));
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 20, bar + 2 + 10));
    EXPECT_FALSE(IsDropDownOpen(window_));
    Pump();
    EXPECT_EQ(g_chosen, (std::vector<int>{103, 101}));
    // "Help" and "Open" are two distinct IDs.
    EXPECT_EQ(gLibraryState.ChosenItemCount, 2);
    // "Recent" opens its own list; a click outside closes it without a command.
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 10, 5));
    // The row of "Recent" opens its submenu's list, and the drop-down stays open.
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 20, bar + 2 + 20 + 8 + 10));
    EXPECT_TRUE(IsDropDownOpen(window_));
    // A click away from every list closes them all and chooses nothing.
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 600, 400));
    EXPECT_FALSE(IsDropDownOpen(window_));
    EXPECT_FALSE(HeadlessClickWindowParts(window_, 600, 400)) << "a client click again";
    Pump();
    EXPECT_EQ(g_chosen.size(), 2u);
    // Hidden, the bar leaves the window and the frame shrinks by its height.
    SetMenuDisplay(0);
    EXPECT_EQ(GetMenu(window_), nullptr);
    EXPECT_EQ(MenuBarHeight(window_), 0);
    RECT wr2;
    GetWindowRect(window_, &wr2);
    // The client area keeps its 480 rows, so the window frame loses exactly the bar's height.
    EXPECT_EQ((wr.bottom - wr.top) - (wr2.bottom - wr2.top), bar);
}

TEST_F(MenuTest, LongNamesAreCutAndTheTableStopsAt128Entries)
{
    // No StartWithMenu here: this menu has no callbacks.
    HMENU bar = CreateMenu();
    std::string longName(200, 'n');
    AppendMenuA(bar, D_MF_STRING, 1, longName.c_str());
    // 141 items in all.
    for (int i = 0; i < 140; ++i) AppendMenuA(bar, D_MF_STRING, static_cast<uintptr_t>(100 + i), "item");
    gLibraryState.Menu = bar;
    gLibraryState.MenuEnabled = 1;
    Start();
    // The long name plus 127 of the "item" entries fill the 128 entries.
    EXPECT_EQ(gLibraryState.MenuItemCount, 128);
    // Cut to 127 bytes.
    EXPECT_EQ(std::string(gLibraryState.MenuItems[0].Name), std::string(127, 'n'));
    // Entry 127 is the 127th "item", whose ID is 100 + 126.
    EXPECT_EQ(gLibraryState.MenuItems[127].Id, 100 + 126);
    EXPECT_TRUE(LogHas("メニュー項目の名前が127バイトを超えているため切り詰めました\n"));
    EXPECT_TRUE(LogHas("メニュー項目が128個を超えているため以降の項目は登録しません\n"));
    // The full table refuses any new entry.
    EXPECT_EQ(AddMenuTableEntry(bar, 0, 5, "more"), -1);
    // With the count set to 0 the bar's 141 items are listed again, overflowing the table a second
    // time.
    gLibraryState.MenuItemCount = 0;
    EXPECT_EQ(AddMenuItemsToTable(bar), -1) << "a full table is not a success";
    char name[128];
    // Filled with 'x' so that a length of 127 shows the terminator was written.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(GetMenuItemNameByID(1, name), 0);
    EXPECT_EQ(std::strlen(name), 127u);
}

TEST_F(MenuTest, TheBarAndTheCursorFollowTheModeAndTheMouse)
{
    // Started without a menu.
    Start();
    EXPECT_EQ(IsMenuShown(), 0) << "no menu";
    // With no menu set, turning the menu on makes one in gLibraryState.Menu.
    ASSERT_EQ(SetMenuEnabled(1), 0);
    HMENU menu = gLibraryState.Menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(IsMenuShown(), 1);
    EXPECT_EQ(gLibraryState.MenuShown, 1);
    EXPECT_EQ(GetMenu(window_), menu);
    // Set by hand so a reset of the chosen list would show.
    gLibraryState.ChosenItemCount = 3;
    EXPECT_EQ(SetMenuEnabled(5), 0) << "already on: nothing happens";
    EXPECT_EQ(gLibraryState.ChosenItemCount, 3);

    // Full screen: only near the top, or always when asked.
    gLibraryState.WindowMode = 0;
    EXPECT_EQ(IsMenuShown(), 0);
    gLibraryState.MouseNearTop = 1;
    EXPECT_EQ(IsMenuShown(), 1);
    gLibraryState.MouseNearTop = 0;
    gLibraryState.MenuAlwaysShown = 1;
    EXPECT_EQ(IsMenuShown(), 1);
    gLibraryState.MenuAlwaysShown = 0;

    // Row 59 counts as near the top; row 60 below does not.
    HeadlessSetCursorPos(300, 59);
    UpdateMenuAndCursor();
    EXPECT_EQ(gLibraryState.MouseNearTop, 1);
    EXPECT_EQ(gLibraryState.MenuShown, 1);
    // Asks to hide the cursor, which a shown bar keeps visible.
    SetMouseDispFlag(0);
    EXPECT_EQ(gLibraryState.CursorShown, 1) << "a shown menu bar keeps the cursor";
    HeadlessSetCursorPos(300, 60);
    UpdateMenuAndCursor();
    EXPECT_EQ(gLibraryState.MouseNearTop, 0);
    EXPECT_EQ(gLibraryState.MenuShown, 0);
    EXPECT_EQ(GetMenu(window_), nullptr);
    EXPECT_EQ(gLibraryState.CursorShown, 0);
    EXPECT_LT(ShowCursor(0), -1) << "the display count went below 0";
    // Brings the display count back one step.
    ShowCursor(1);

    gLibraryState.WindowMode = 1;
    // Turning the menu off destroys it and empties the chosen list.
    ASSERT_EQ(SetMenuEnabled(0), 0);
    EXPECT_EQ(gLibraryState.Menu, nullptr);
    EXPECT_FALSE(IsMenu(menu));
    EXPECT_EQ(gLibraryState.ChosenItemCount, 0);
    // With the menu off, the lookup fails before touching the null buffer.
    EXPECT_EQ(GetMenuItemNameByID(1, nullptr), -1) << "the menu is off";
}

class ToolbarTest : public WindowExtrasFixture {
protected:
    // The bitmap is 16 pixels wide for each image and 15 high; the first 16 columns are red and
    // the rest blue, so image 0 is red and every later image blue.
    std::string WriteImages(int images)
    {
        std::string path = dir_ + "/buttons.bmp";
        WriteBmp(path, 16 * images, 15, [](int x, int) -> uint32_t { return x < 16 ? 0xFF0000u : 0x0000FFu; });
        return path;
    }
};

TEST_F(ToolbarTest, TheToolbarTakesRoomAboveTheClientAreaAndReportsItsButtons)
{
    Start();
    std::string path = WriteImages(3);
    // In full-screen mode SetToolbar returns 0 and makes nothing.
    gLibraryState.WindowMode = 0;
    EXPECT_EQ(SetToolbar(path.c_str(), 3), 0) << "full screen: nothing";
    EXPECT_EQ(gLibraryState.Toolbar.Exists, 0);
    gLibraryState.WindowMode = 1;

    EXPECT_EQ(SetToolbar((dir_ + "/missing.bmp").c_str(), 3), -1);
    EXPECT_TRUE(LogHas("ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n"));
    EXPECT_EQ(SetToolbar(path.c_str(), 0), -1) << "no images to divide the bitmap by";

    ASSERT_EQ(SetToolbar(path.c_str(), 3), 0);
    EXPECT_EQ(gLibraryState.Toolbar.Exists, 1);
    EXPECT_EQ(gLibraryState.WindowStyleMode, 6);
    int height = GetToolbarWindowHeight();
    EXPECT_EQ(height, 15 + 6 + 4) << "the images and the buttons' edges";
    RECT cr;
    GetClientRect(window_, &cr);
    // The client area grows by the strip's height, leaving 480 rows for the picture.
    EXPECT_EQ(cr.bottom, 480 + height);
    ASSERT_EQ(SetToolbar(path.c_str(), 3), 0) << "a second bitmap replaces the first";
    EXPECT_EQ(GetToolbarWindowHeight(), height);

    // A real button: its command arrives from a click on the strip and marks its record.
    TBBUTTON buttons[2] = {};
    buttons[0].iBitmap = 0;
    // The button's command is 0x500 plus the number that FindToolbarButton looks for in the
    // records.
    buttons[0].idCommand = 0x500 + 7;
    buttons[0].fsState = D_TBSTATE_ENABLED;
    buttons[1].iBitmap = 1;
    buttons[1].idCommand = 0x500 + 8;
    buttons[1].fsState = D_TBSTATE_ENABLED;
    SendMessageA(gLibraryState.Toolbar.Window, D_TB_ADDBUTTONSA, 2, reinterpret_cast<LPARAM>(buttons));
    // The records are filled by hand, apart from the buttons sent to the strip.
    gLibraryState.Toolbar.ButtonCount = 2;
    gLibraryState.Toolbar.Buttons[0] = ToolbarButtonRecord{8, 0, 3, 0, 0};  // a gap is never matched
    gLibraryState.Toolbar.Buttons[1] = ToolbarButtonRecord{7, 0, 0, 0, 0};
    // FindToolbarButton returns the index of the record with that number, or -1 when the record is
    // a gap.
    EXPECT_EQ(FindToolbarButton(8), -1);
    EXPECT_EQ(FindToolbarButton(7), 1);

    std::vector<uint32_t> picture(640 * (480 + height), 0);
    PaintWindowParts(window_, picture.data(), 640 * 4, 640, 480 + height);
    EXPECT_EQ(picture[(2 + 3) * 640 + 2 + 3] & 0xFFFFFF, 0xFF0000u) << "the first image in the first button";
    EXPECT_EQ(picture[(2 + 3) * 640 + 2 + 23 + 3] & 0xFFFFFF, 0x0000FFu) << "the second image in the second";

    // The click lands on the first button, whose command 0x507 marks the record with number 7, at
    // index 1.
    EXPECT_TRUE(HeadlessClickWindowParts(window_, 2 + 5, 2 + 5));
    Pump();
    EXPECT_EQ(gLibraryState.Toolbar.Buttons[1].Clicked, 1);
    EXPECT_EQ(gLibraryState.ChosenItemCount, 0) << "a toolbar command is not a menu command";

    // The removal takes the strip and its room away.
    EXPECT_EQ(SetToolbar(nullptr, 0), 0);
    EXPECT_EQ(gLibraryState.Toolbar.Exists, 0);
    EXPECT_EQ(gLibraryState.Toolbar.ButtonCount, 0);
    EXPECT_EQ(GetToolbarWindowHeight(), 0);
    GetClientRect(window_, &cr);
    EXPECT_EQ(cr.bottom, 480);
    // Removing a toolbar when there is none also returns 0.
    EXPECT_EQ(SetToolbar(nullptr, 0), 0);
}

// The picture starts below the toolbar, where the mouse position says it is: a presented back
// screen and a draw on the front screen land there, and the last row is not cut off.
TEST_F(ToolbarTest, ThePictureLiesBelowTheToolbar)
{
    Start();
    ASSERT_EQ(SetDrawTarget(-4), 0);
    ASSERT_EQ(SetToolbar(WriteImages(2).c_str(), 2), 0);
    const int strip = GetToolbarWindowHeight();
    ASSERT_GT(strip, 0);
    // Lets the window handle the size change before the rectangles are read.
    Pump();
    RectInt picture;
    ASSERT_EQ(GetClientScreenRect(&picture), 0);
    EXPECT_EQ(picture.top, gLibraryState.ClientRect.top + strip);
    EXPECT_EQ(gDrawState.FrontWindowRect.top, picture.top) << "front drawing follows the strip";
    auto shown = [&](int x, int y) {
        WindowFramebuffer fb;
        EXPECT_TRUE(LockWindowFramebuffer(window_, &fb));
        // A row past the framebuffer yields 0xDEAD, which matches no expected colour, so a cut-off
        // last row fails.
        uint32_t p = y < fb.height ? fb.pixels[y * (fb.pitch / 4) + x] & 0xF8FCF8 : 0xDEAD;
        UnlockWindowFramebuffer(window_, nullptr, 0);
        return p;
    };
    const uint32_t red = MakeScreenColor(255, 0, 0), green = MakeScreenColor(0, 255, 0);
    const uint32_t blue = MakeScreenColor(0, 0, 255);
    ASSERT_EQ(SetDrawTarget(-2), 0);
    // A red picture with a green first row, presented by the flip, shows where the picture's first
    // and last rows land.
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, red, 1), 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 1, green, 1), 0);
    ASSERT_EQ(FlipScreen(), 0);
    EXPECT_EQ(shown(5, strip), 0x00FC00u) << "the picture's first row";
    EXPECT_EQ(shown(5, strip + 1), 0xF80000u);
    EXPECT_EQ(shown(5, strip + 479), 0xF80000u) << "its last row";
    // Drawing on the front screen addresses the same place, and so does what it reads back.
    ASSERT_EQ(SetDrawTarget(-4), 0);
    EXPECT_EQ(gDrawState.FrontWindowRect.top, picture.top);
    EXPECT_EQ(gDrawState.FrontWindowRect.left, picture.left);
    plat::RECT front;
    ASSERT_EQ(GetFrontScreenRect(&front), 0);
    EXPECT_EQ(front.top, picture.top);
    EXPECT_EQ(front.bottom, picture.top + 480);
    // GDI output of memory screens: presented, drawn on the front and read back below the strip.
    ASSERT_EQ(SetHardwareRenderFlag(0), 0);
    ASSERT_EQ(IsDirectDrawOutput(), 0);
    ASSERT_EQ(SetDrawTarget(-2), 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, red, 1), 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 1, green, 1), 0);
    ASSERT_EQ(FlipScreen(), 0);
    EXPECT_EQ(shown(5, strip), 0x00FC00u);
    EXPECT_EQ(shown(5, strip + 479), 0xF80000u);
    ASSERT_EQ(SetDrawTarget(-4), 0);
    ASSERT_EQ(DrawRectangle(10, 10, 20, 20, blue, 1), 0);
    EXPECT_EQ(shown(15, strip + 15), 0x0000F8u) << "a front draw shows on the picture";
    EXPECT_EQ(shown(5, strip), 0x00FC00u) << "the picture read back before it is the one shown";
    EXPECT_EQ(shown(5, strip + 479), 0xF80000u);
    // The mouse agrees: the picture's row 7 is 7 rows below the toolbar.
    HeadlessSetCursorPos(gLibraryState.ClientRect.left + 5, gLibraryState.ClientRect.top + strip + 7);
    int x = -1, y = -1;
    GetMousePoint(&x, &y);
    EXPECT_EQ(y, 7);
    ASSERT_EQ(SetToolbar(nullptr, 0), 0);
    ASSERT_EQ(GetClientScreenRect(&picture), 0);
    EXPECT_EQ(picture.top, gLibraryState.ClientRect.top) << "no toolbar, no offset";
}

TEST_F(ToolbarTest, AToolbarCommandThatFindsNoButtonGoesOnAsAMenuCommand)
{
    Start();
    ASSERT_EQ(SetMenuEnabled(1), 0);
    ASSERT_EQ(SetToolbar(WriteImages(2).c_str(), 2), 0);
    // Record 0, number 1, is a gap; record 1, number 2, is a button.
    gLibraryState.Toolbar.ButtonCount = 2;
    gLibraryState.Toolbar.Buttons[0] = ToolbarButtonRecord{1, 0, 3, 0, 0};
    gLibraryState.Toolbar.Buttons[1] = ToolbarButtonRecord{2, 0, 0, 0, 0};
    // 0x501 finds only the gap, so it goes on as a menu command and is listed; 0x502 marks record
    // 1 and is not listed.
    SendMessageA(window_, D_WM_COMMAND, 0x501, 0);
    SendMessageA(window_, D_WM_COMMAND, 0x502, 0);
    EXPECT_EQ(gLibraryState.Toolbar.Buttons[0].Clicked, 0);
    EXPECT_EQ(gLibraryState.Toolbar.Buttons[1].Clicked, 1);
    ASSERT_EQ(gLibraryState.ChosenItemCount, 1);
    EXPECT_EQ(gLibraryState.ChosenItems[0], 0x501);
}

}  // namespace
