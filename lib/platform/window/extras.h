// Menus, the common-controls toolbar, window regions and the cursor position.
//
// Menus are our own objects. A top-level window with a menu carries a plain menu bar above its
// client area (part of its frame); a click on an item posts WM_COMMAND with the item's ID, a
// click on an item with a submenu opens a drop-down list over the client area. A toolbar is a
// "ToolbarWindow32" child window: a strip of button images at the top of its parent's client
// area; a click on a button posts WM_COMMAND with the button's command ID to the parent.
// Regions are rectangle lists; a window's region becomes the real window's shape.
#pragma once

#include <cstdint>
#include <vector>

#include <string>
#include "platform/window/window.h"

namespace plat {

// ---- menus ----
constexpr UINT D_MF_STRING = 0x0000;
constexpr UINT D_MF_GRAYED = 0x0001;
constexpr UINT D_MF_POPUP = 0x0010;
constexpr UINT D_MF_SEPARATOR = 0x0800;
constexpr UINT D_MFT_STRING = 0x0000;
constexpr UINT D_MFT_SEPARATOR = 0x0800;
constexpr UINT D_MFS_GRAYED = 0x0003;
constexpr UINT D_MIIM_STATE = 0x0001;
constexpr UINT D_MIIM_ID = 0x0002;
constexpr UINT D_MIIM_SUBMENU = 0x0004;
constexpr UINT D_MIIM_TYPE = 0x0010;
constexpr UINT D_MIIM_STRING = 0x0040;
constexpr UINT D_MIIM_FTYPE = 0x0100;

struct MENUITEMINFOA {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    void* hbmpChecked;
    void* hbmpUnchecked;
    uintptr_t dwItemData;
    char* dwTypeData;  // the text buffer
    UINT cch;          // in: the buffer's size; out: the text's length
    void* hbmpItem;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);  // with its submenus
BOOL IsMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);  // -1 for no menu
// flags: MF_STRING, MF_SEPARATOR, MF_POPUP (idOrSubmenu is then the submenu), MF_GRAYED.
BOOL AppendMenuA(HMENU menu, UINT flags, uintptr_t idOrSubmenu, const char* text);
// The text is cut to the buffer (cch - 1 bytes and a terminator); cch returns the full length.
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info);
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);

// ---- toolbar ----
constexpr UINT D_TB_ADDBITMAP = D_WM_USER + 19;
constexpr UINT D_TB_ADDBUTTONSA = D_WM_USER + 20;
constexpr UINT D_TB_DELETEBUTTON = D_WM_USER + 22;
constexpr UINT D_TB_BUTTONCOUNT = D_WM_USER + 24;
constexpr UINT D_TB_BUTTONSTRUCTSIZE = D_WM_USER + 30;
constexpr UINT D_TB_SETBITMAPSIZE = D_WM_USER + 32;
constexpr UINT D_TB_REPLACEBITMAP = D_WM_USER + 46;
constexpr uint8_t D_TBSTATE_ENABLED = 0x04;
constexpr uint8_t D_BTNS_BUTTON = 0x00;
constexpr uint8_t D_BTNS_SEP = 0x01;

struct TBADDBITMAP {
    HINSTANCE hInst;  // null: nID is a bitmap handle
    uintptr_t nID;
};
struct TBREPLACEBITMAP {
    HINSTANCE hInstOld;
    uintptr_t nIDOld;
    HINSTANCE hInstNew;
    uintptr_t nIDNew;
    int nButtons;
};
struct TBBUTTON {
    int iBitmap;
    int idCommand;
    uint8_t fsState;
    uint8_t fsStyle;
    uint8_t bReserved[6];
    uintptr_t dwData;
    intptr_t iString;
};

// Registers the "ToolbarWindow32" class (once; later calls succeed and do nothing).
BOOL InitCommonControls();

// ---- regions ----
constexpr int D_RGN_OR = 2;
constexpr int D_NULLREGION = 1;
constexpr int D_SIMPLEREGION = 2;
constexpr int D_COMPLEXREGION = 3;
constexpr int D_REGION_ERROR = 0;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Only RGN_OR; destination may be one of the sources.
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
BOOL DeleteObject(HRGN region);
// The region's rectangles in the order they were added (none overlap when built by rows).
std::vector<RECT> GetRegionRects(HRGN region);
// The shape a window was given with SetWindowRgn (in window coordinates, frame included);
// false when it has none.
bool GetWindowRegionRects(HWND hwnd, std::vector<RECT>* rects);

// ---- cursor ----
BOOL GetCursorPos(POINT* point);  // screen coordinates

// ---- the frame's own parts (menu bar, toolbar strips, drop-down list) ----
// The menu bar's height above a window's client area: 0 without a menu.
int MenuBarHeight(HWND hwnd);
// Paints the menu bar, the toolbars and an open drop-down list into a 32-bit X8R8G8B8 picture
// of the whole window below the frame the window manager draws (the menu bar at row 0, the
// client area below it). Returns the rectangles it painted.
std::vector<RECT> PaintWindowParts(HWND hwnd, uint32_t* pixels, int pitch, int width, int height);
// A mouse button at x, y in the same coordinates (button 1 left); true when the menu bar, a
// drop-down list or a toolbar took the click (it is then not a client click).
bool WindowPartsMouseButton(HWND hwnd, int x, int y, int button, bool down);
// Whether a drop-down list is open (it then takes every click).
bool IsDropDownOpen(HWND hwnd);

// Headless controls: the cursor position the system reports, a drop of files (CP932 names,
// delivered as one WM_DROPFILES by the next pump), and a click in the window's own parts as the
// real back end would route it (x, y as for WindowPartsMouseButton).
void HeadlessSetCursorPos(int x, int y);
void HeadlessDropFiles(HWND hwnd, const std::vector<std::string>& names);
bool HeadlessClickWindowParts(HWND hwnd, int x, int y);

}  // namespace plat
