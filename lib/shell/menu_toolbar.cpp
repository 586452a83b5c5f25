// The library's menu and toolbar.
#include "shell/menu_toolbar.h"

#include <cstring>

#include "core/helpers.h"
#include "core/log.h"
#include "image/dib_image.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"
#include "screen/screen.h"
#include "shell/window_extras.h"
#include "shell/window_style.h"

namespace {

using namespace plat;

constexpr int kMaxMenuItems = 128;
constexpr int kNameBufferSize = 128;
constexpr int kMaxToolbarButtons = 64;
constexpr int kMouseNearTopRows = 60;

// Every function here reads and writes the one shared library state through this accessor.
LibraryState& S() { return gLibraryState; }

// Item text is read into this one buffer by every menu operation.
char g_nameBuffer[kNameBufferSize];

// Copies a name into a 128-byte field, cut to 127 bytes (and said so in the log).
void CopyName(char* field, const char* name)
{
    // A null name counts as empty. A 200-byte name becomes its first 127 bytes with byte 127 set
    // to the terminator, and the log notes the cut.
    size_t n = name ? std::strlen(name) : 0;
    if (n > kNameBufferSize - 1) {
        WriteLogString("メニュー項目の名前が127バイトを超えているため切り詰めました\n");
        n = kNameBufferSize - 1;
    }
    if (n) std::memcpy(field, name, n);
    field[n] = '\0';
}

// Only the low 16 bits count, because table IDs are stored as uint16_t: 0x10005 and 5 compare
// equal.
bool SameId(int a, int b) { return (a & 0xFFFF) == (b & 0xFFFF); }

}  // namespace

// ---- menu ----

int IsMenuEnabled() { return S().MenuEnabled; }

// Reports the requested setting, not what is on screen: it is 1 unless the menu has been hidden on
// request.
int GetMenuDisplay() { return S().MenuHidden != 1 ? 1 : 0; }

int IsMenuShown()
{
    LibraryState& s = S();
    // Shown needs a window, an enabled menu and no hide request; then any one of three reasons is
    // enough: always shown, window mode, or the mouse near the top in full screen.
    if (!s.Window || !s.MenuEnabled || s.MenuHidden == 1) return 0;
    return (s.MenuAlwaysShown == 1 || s.WindowMode || s.MouseNearTop) ? 1 : 0;
}

int SetMenuDisplay(int flag)
{
    LibraryState& s = S();
    // Returns 0 without effect while the menu is disabled, which is why SetMenuEnabled clears and
    // sets MenuEnabled only after its own call here.
    if (!s.MenuEnabled) return 0;
    s.MenuHidden = flag == 0 ? 1 : 0;
    if (!s.Window) return 0;
    int shown = IsMenuShown();
    // The window-mode set-up creates the window with the menu attached while the shown field is
    // still 0: what is attached decides, so that hiding it then takes it off.
    s.MenuShown = s.Menu && GetMenu(s.Window) == s.Menu ? 1 : 0;
    // Nothing is redrawn when the wanted state already matches the attached menu.
    if (shown == s.MenuShown) return 0;
    SetMenu(s.Window, shown ? s.Menu : nullptr);
    // In window mode, adding or removing the bar changes the window's frame, so the style is
    // applied again.
    if (s.WindowMode) ShellApplyWindowStyle();
    DrawMenuBar(s.Window);
    InvalidateRect(s.Window, nullptr, 1);
    s.MenuShown = shown;
    return 0;
}

int SetMenuEnabled(int flag)
{
    LibraryState& s = S();
    int on = flag != 0 ? 1 : 0;
    if (on == s.MenuEnabled) return 0;
    if (!on) {
        if (s.Menu) {
            // The menu is taken off the window while MenuEnabled is still 1, before it is
            // destroyed, so the window never holds a destroyed menu.
            SetMenuDisplay(0);
            DestroyMenu(s.Menu);
            s.Menu = nullptr;
        }
        s.MenuEnabled = 0;
    } else {
        if (!s.Menu) {
            s.Menu = CreateMenu();
            if (!s.Menu) return -1;
        }
        s.MenuEnabled = 1;
        // MenuShown is zeroed so SetMenuDisplay compares against what is really attached and
        // attaches the new menu.
        s.MenuShown = 0;
        SetMenuDisplay(1);
    }
    // Both paths empty the chosen list and the item table; any entry would point into a menu that
    // was destroyed or replaced.
    s.ChosenItemCount = 0;
    s.MenuItemCount = 0;
    return 0;
}

int GetMenuItemInfoByPos(HMENU menu, int position, MENUITEMINFOA* info)
{
    MENUITEMINFOA probe{};
    probe.cbSize = sizeof probe;
    probe.fMask = D_MIIM_TYPE;
    // A first query reads only the type so separators are reported as 1 and skipped; the final
    // argument selects the item by position, not by ID.
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(position), 1, &probe)) return -1;
    if (probe.fType & D_MFT_SEPARATOR) return 1;
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    info->fMask = D_MIIM_STATE | D_MIIM_ID | D_MIIM_SUBMENU | D_MIIM_TYPE;
    // The name lands in g_nameBuffer, so the next call here overwrites it; callers copy it out
    // before reading another item.
    info->dwTypeData = g_nameBuffer;
    info->cch = kNameBufferSize;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(position), 1, info)) return -1;
    // A longer name arrives cut to the buffer; cch reports its full length.
    if (info->cch > kNameBufferSize - 1)
        WriteLogString("メニュー項目の名前が127バイトを超えているため切り詰めました\n");
    return 0;
}

MenuItemEntry* FindMenuTableEntry(const char* name, int id)
{
    LibraryState& s = S();
    for (int i = 0; i < s.MenuItemCount; ++i) {
        MenuItemEntry& e = s.MenuItems[i];
        // With a name, entries are matched by name and the ID is ignored; without one, by the low
        // 16 bits of the ID. The first match wins.
        if (name ? CompareStrings(e.Name, name) == 0 : SameId(e.Id, id)) return &e;
    }
    return nullptr;
}

int AddMenuTableEntry(HMENU menu, int position, int id, const char* name)
{
    LibraryState& s = S();
    if (s.MenuItemCount >= kMaxMenuItems) {
        WriteLogString("メニュー項目が128個を超えているため以降の項目は登録しません\n");
        return -1;
    }
    MenuItemEntry& e = s.MenuItems[s.MenuItemCount];
    e.Menu = menu;
    // Position is narrowed to int16_t and the ID to uint16_t; the ID's upper bits are lost, which
    // SameId allows for.
    e.Position = static_cast<int16_t>(position);
    e.Id = static_cast<uint16_t>(id);
    CopyName(e.Name, name);
    ++s.MenuItemCount;
    return 0;
}

int AddMenuItemsToTable(HMENU menu)
{
    int count = GetMenuItemCount(menu);
    // The walk is depth-first: each item is added, then the items of its submenu, each with its
    // position inside its own menu.
    for (int pos = 0; pos < count; ++pos) {
        MENUITEMINFOA info;
        int r = GetMenuItemInfoByPos(menu, pos, &info);
        if (r == -1) return -1;
        if (r == 1) continue;
        // A full table stops the walk: the items behind cannot be listed either.
        if (AddMenuTableEntry(menu, pos, static_cast<int>(info.wID), g_nameBuffer) == -1) return -1;
        if (info.hSubMenu && AddMenuItemsToTable(info.hSubMenu) == -1) return -1;
    }
    return 0;
}

int DeleteMenuTableEntry(const char* name, int id)
{
    LibraryState& s = S();
    MenuItemEntry* e = FindMenuTableEntry(name, id);
    if (!e) return -1;
    int index = static_cast<int>(e - s.MenuItems);
    // Later entries move down one place, keeping the table's order; with 5 entries and index 1
    // removed, 3 entries move. Pointers to those entries now refer to their successors.
    std::memmove(&s.MenuItems[index], &s.MenuItems[index + 1],
                 sizeof(MenuItemEntry) * static_cast<size_t>(s.MenuItemCount - index - 1));
    --s.MenuItemCount;
    return 0;
}

int GetFreeMenuItemID()
{
    LibraryState& s = S();
    // The search starts at the item count and steps up until it finds an ID no entry holds; since
    // the table has at most 128 entries, it ends within 129 tries.
    int id = s.MenuItemCount & 0xFFFF;
    for (;;) {
        bool used = false;
        for (int i = 0; i < s.MenuItemCount && !used; ++i) used = s.MenuItems[i].Id == id;
        if (!used) return id;
        id = (id + 1) & 0xFFFF;
    }
}

HMENU GetMenuItemSubMenu(const char* name, int id)
{
    MenuItemEntry* e = FindMenuTableEntry(name, id);
    if (!e) return nullptr;
    MENUITEMINFOA info;
    // A separator (1) or a read failure (-1) yields null, as does a missing entry.
    if (GetMenuItemInfoByPos(e->Menu, e->Position, &info) != 0) return nullptr;
    if (info.hSubMenu) return info.hSubMenu;
    // An item without a submenu gets a new empty one attached; if attaching fails, it is destroyed
    // so nothing is left behind.
    HMENU sub = CreateMenu();
    if (!sub) return nullptr;
    info.hSubMenu = sub;
    if (!SetMenuItemInfoA(e->Menu, static_cast<UINT>(e->Position), 1, &info)) {
        DestroyMenu(sub);
        return nullptr;
    }
    return sub;
}

int FindMenuItem(const char* name, int id, HMENU menu, HMENU* foundMenu, int* foundPosition)
{
    // Returns 1 when found, 0 when not, and -1 when the menu is disabled or an item cannot be
    // read.
    if (!S().MenuEnabled) return -1;
    int count = GetMenuItemCount(menu);
    if (count < 0) return -1;
    for (int pos = 0; pos < count; ++pos) {
        MENUITEMINFOA info;
        int r = GetMenuItemInfoByPos(menu, pos, &info);
        if (r == -1) return -1;
        if (r == 1) continue;
        bool match = name ? CompareStrings(g_nameBuffer, name) == 0 : SameId(static_cast<int>(info.wID), id);
        if (match) {
            if (foundMenu) *foundMenu = menu;
            if (foundPosition) *foundPosition = pos;
            return 1;
        }
        if (info.hSubMenu) {
            // A nonzero result from the submenu, whether found or an error, ends the search at
            // once.
            int sub = FindMenuItem(name, id, info.hSubMenu, foundMenu, foundPosition);
            if (sub != 0) return sub;
        }
    }
    return 0;
}

int GetMenuItemNameByID(int id, char* name)
{
    if (!S().MenuEnabled) return -1;
    MenuItemEntry* e = FindMenuTableEntry(nullptr, id);
    if (!e) return -1;
    MENUITEMINFOA info;
    if (GetMenuItemInfoByPos(e->Menu, e->Position, &info) != 0) return -1;
    // The name comes from the live menu item, not the table's copy, so a renamed item reports its
    // current text.
    CopyName(name, g_nameBuffer);
    return 0;
}

int UpdateMenuAndCursor()
{
    LibraryState& s = S();
    // Only full screen depends on the mouse; window mode always shows the menu.
    if (s.WindowMode) return 0;
    int y = 0;
    GetMousePoint(nullptr, &y);
    // A mouse y of 59 counts as near the top; 60 does not.
    s.MouseNearTop = y < kMouseNearTopRows ? 1 : 0;
    // Each setting is re-applied with its current value so that it takes the new mouse position
    // into account.
    SetGDISurfaceMode(GetGDISurfaceMode());
    SetMouseDispFlag(GetMouseDisplayFlag());
    SetMenuDisplay(GetMenuDisplay());
    return 0;
}

// ---- toolbar ----

int DeleteAllToolbarButtons()
{
    ToolbarState& t = S().Toolbar;
    if (!t.Exists) return -1;
    // Button 0 is deleted ButtonCount times; each deletion moves the rest down, so this removes
    // them all.
    for (int i = 0; i < t.ButtonCount; ++i) SendMessageA(t.Window, D_TB_DELETEBUTTON, 0, 0);
    t.ButtonCount = 0;
    return 0;
}

int FindToolbarButton(int buttonId)
{
    const ToolbarState& t = S().Toolbar;
    // The walk is capped at 64 entries whatever the count says, and entries of type 3 are never
    // matched; the result is an index into Buttons.
    int count = t.ButtonCount < kMaxToolbarButtons ? t.ButtonCount : kMaxToolbarButtons;
    for (int i = 0; i < count; ++i)
        if (t.Buttons[i].Type != 3 && t.Buttons[i].Id == buttonId) return i;
    return -1;
}

int GetToolbarWindowHeight()
{
    const ToolbarState& t = S().Toolbar;
    if (!t.Exists) return 0;
    RECT r{};
    // Zero when there is no toolbar or its rectangle cannot be read, so callers can add it
    // unconditionally.
    if (!GetWindowRect(t.Window, &r)) return 0;
    return r.bottom - r.top;
}

int SetToolbar(const char* bitmapFileName, int imageCount)
{
    LibraryState& s = S();
    ToolbarState& t = s.Toolbar;
    // Removing a toolbar that does not exist, or any call in full screen, does nothing and
    // succeeds.
    if (!bitmapFileName && !t.Exists) return 0;
    if (!s.WindowMode) return 0;
    // The button images are the bitmap's width divided by their number.
    if (bitmapFileName && imageCount < 1) {
        WriteLogString("ツールバーのボタンの数が不正です\n");
        return -1;
    }
    // Buttons are cleared first in every case, so a new bitmap never shows old buttons.
    DeleteAllToolbarButtons();
    if (!bitmapFileName) {
        SendMessageA(t.Window, D_WM_CLOSE, 0, 0);
        t.Window = nullptr;
        if (t.Bitmap) plat::DeleteObject(static_cast<HGDIOBJ>(t.Bitmap));
        t.Bitmap = nullptr;
        t.Exists = 0;
    } else {
        HBITMAP bitmap = CreateDIBGraphFromFile(bitmapFileName, 0, nullptr);
        if (!bitmap) {
            WriteLogString("ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
            return -1;
        }
        BITMAP info{};
        GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof info, &info);
        if (!t.Exists) {
            InitCommonControls();
            t.Window = CreateWindowExA(0, "ToolbarWindow32", nullptr, D_WS_CHILD | D_WS_VISIBLE, 0, 0, 0, 0, s.Window,
                                       nullptr, s.ModuleInstance, nullptr);
            if (!t.Window) {
                plat::DeleteObject(static_cast<HGDIOBJ>(bitmap));
                WriteLogString("ツールバーウインドウの作成に失敗しました\n");
                return -1;
            }
            SendMessageA(t.Window, D_TB_BUTTONSTRUCTSIZE, 20, 0);
            t.Exists = 1;
            // The first bitmap is added to a new toolbar; later calls below replace the old bitmap
            // in place and then delete it.
            TBADDBITMAP add{nullptr, reinterpret_cast<uintptr_t>(bitmap)};
            SendMessageA(t.Window, D_TB_ADDBITMAP, static_cast<WPARAM>(imageCount), reinterpret_cast<LPARAM>(&add));
            t.Bitmap = bitmap;
            t.ButtonCount = 0;
        } else {
            TBREPLACEBITMAP replace{nullptr, reinterpret_cast<uintptr_t>(t.Bitmap), nullptr,
                                    reinterpret_cast<uintptr_t>(bitmap), imageCount};
            SendMessageA(t.Window, D_TB_REPLACEBITMAP, 0, reinterpret_cast<LPARAM>(&replace));
            plat::DeleteObject(static_cast<HGDIOBJ>(t.Bitmap));
            t.Bitmap = bitmap;
        }
        int w = info.bmWidth / imageCount, h = info.bmHeight;
        // Width goes in the low 16 bits and height in the high 16: 32 by 16 packs to 0x00100020.
        SendMessageA(t.Window, D_TB_SETBITMAPSIZE, 0, static_cast<LPARAM>((w & 0xFFFF) | ((h & 0xFFFF) << 16)));
        SetWindowStyleMode(6);
    }
    // Runs after both adding and removing, because the toolbar's height changes the window the
    // screen needs.
    FitWindowToScreenSize();
    return 0;
}
