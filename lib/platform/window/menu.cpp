// Menus as our own objects, and the plain menu bar with its drop-down lists.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/window/backend.h"
#include "platform/window/extras.h"
#include "platform/window/parts.h"

namespace plat {

// One menu entry. type ends up either D_MFT_STRING or D_MFT_SEPARATOR, and SetMenuItemInfoA masks
// fType down to the separator bit. state is only tested for the D_MFS_GRAYED bits. id is what
// WM_COMMAND carries. A non-null submenu makes the item open a list instead of being chosen.
struct MenuItem {
    UINT type = D_MFT_STRING;
    UINT state = 0;
    UINT id = 0;
    HMENU submenu = nullptr;
    std::string text;
};

// An HMENU points at one of these. Position indices are indices into items, which keep append
// order, separators included.
struct MenuObject {
    std::vector<MenuItem> items;
};

namespace {

// MenuBarHeight, painting and hit-testing all use this one height for the bar strip.
constexpr int kBarHeight = winsys::kMenuBarRows;
constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
// Colours are 0xAARRGGBB words for the X8R8G8B8 picture, so the top byte does not show.
constexpr uint32_t kFace = 0xFFF0F0F0u;
constexpr uint32_t kText = 0xFF000000u;
constexpr uint32_t kGrayText = 0xFF909090u;
constexpr uint32_t kOpenFace = 0xFFC8D8F0u;
constexpr uint32_t kLine = 0xFF808080u;

// Shared state of every menu. A handle counts as a menu only while it is in live, and Live is
// checked before any dereference, so destroyed or unknown handles fail instead of being read.
struct Menus {
    std::recursive_mutex mutex;
    std::set<HMENU> live;
    // The one open drop-down list: its window, menu, and where it is (window-part coordinates).
    HWND openWindow = nullptr;
    // openBarItem counts only non-separator bar items, as LayoutBar does; -1 means none.
    HMENU open = nullptr;
    int openBarItem = -1;
    RECT openRect{};
};

Menus& M()
{
    // Never deleted, so it stays usable during static destruction.
    static Menus* m = new Menus;  // lives to process exit
    return *m;
}

bool Live(HMENU menu) { return menu && M().live.count(menu) != 0; }

// Caller holds the lock. By position, only the menu's own items are indexed. By command, submenus
// are searched depth-first, and items with a submenu never match by id, so the first match in that
// order wins. For example, with bar [File→S, Exit id 2] and S [Open id 1], item 1 finds Open in S.
MenuItem* ItemAt(HMENU menu, UINT item, BOOL byPosition)
{
    if (!Live(menu)) return nullptr;
    if (byPosition) return item < menu->items.size() ? &menu->items[item] : nullptr;
    for (MenuItem& i : menu->items) {
        if (i.type != D_MFT_SEPARATOR && !i.submenu && i.id == item) return &i;
        if (i.submenu)
            if (MenuItem* found = ItemAt(i.submenu, item, 0)) return found;
    }
    return nullptr;
}

// The menu is erased from live before recursing, so a submenu reached twice is deleted only once.
// Clearing open keeps painting and clicks from reading a freed list.
void Destroy(HMENU menu)
{
    if (!Live(menu)) return;
    M().live.erase(menu);
    for (MenuItem& i : menu->items) Destroy(i.submenu);
    if (M().open == menu) M().open = nullptr;
    delete menu;
}

// item points into the menu's vector, so it is used only under the lock and before that vector
// changes.
struct BarItem {
    RECT box;
    MenuItem* item;
};

// Items run left to right from x = 2, each as wide as its text plus 8 pixels on each side; text is
// drawn at left + 8. For example, text 32 wide gives the box {2, 0, 50, kBarHeight}, and the next
// item starts at 50. Separators take no space and no index.
std::vector<BarItem> LayoutBar(HMENU menu)
{
    std::vector<BarItem> out;
    int x = 2;
    for (MenuItem& i : menu->items) {
        if (i.type == D_MFT_SEPARATOR) continue;
        int w = parts::TextWidth(i.text) + 16;
        out.push_back(BarItem{RECT{x, 0, x + w, kBarHeight}, &i});
        x += w;
    }
    return out;
}

// At least 60 pixels, else the widest text plus 32, which leaves the 12-pixel left margin and room
// for the ">" drawn at right - 14.
int DropWidth(HMENU menu)
{
    int w = 60;
    for (const MenuItem& i : menu->items)
        if (i.type != D_MFT_SEPARATOR) w = std::max(w, parts::TextWidth(i.text) + 32);
    return w;
}

// 2 pixels of padding above and below. For example, two items and a separator give 4 + 20 + 20 + 8
// = 52.
int DropHeight(HMENU menu)
{
    int h = 4;
    for (const MenuItem& i : menu->items) h += i.type == D_MFT_SEPARATOR ? kSeparatorHeight : kItemHeight;
    return h;
}

// Only one list exists at a time. Opening a submenu replaces its parent list, and barItem keeps
// the bar item highlighted.
void OpenDropDown(HWND hwnd, HMENU menu, int barItem, int x, int y)
{
    Menus& m = M();
    m.openWindow = hwnd;
    m.open = menu;
    m.openBarItem = barItem;
    m.openRect = RECT{x, y, x + DropWidth(menu), y + DropHeight(menu)};
}

// openRect is left as is; every check tests open first.
void CloseDropDown()
{
    Menus& m = M();
    m.openWindow = nullptr;
    m.open = nullptr;
    m.openBarItem = -1;
}

// D_MFS_GRAYED is two bits, and either one counts.
bool Grayed(const MenuItem& i) { return (i.state & D_MFS_GRAYED) != 0; }

// The list closes before the command is posted. wParam is the low 16 bits of the id and lParam is
// 0, and the message is handled on a later pump, not inside this call.
void Choose(HWND hwnd, const MenuItem& i)
{
    CloseDropDown();
    winsys::InvalidateFrame(hwnd);
    PostMessageA(hwnd, D_WM_COMMAND, i.id & 0xFFFF, 0);
}

}  // namespace

// CreatePopupMenu makes the same object, so any menu can serve as a bar or as a list.
HMENU CreateMenu()
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    auto* menu = new MenuObject;
    M().live.insert(menu);
    return menu;
}

HMENU CreatePopupMenu() { return CreateMenu(); }

BOOL DestroyMenu(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    if (!Live(menu)) return 0;
    Destroy(menu);
    return 1;
}

BOOL IsMenu(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    return Live(menu) ? 1 : 0;
}

int GetMenuItemCount(HMENU menu)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    return Live(menu) ? static_cast<int>(menu->items.size()) : -1;
}

// The separator flag wins over MF_POPUP, and text is ignored for separators. A popup whose submenu
// is not live returns 0 and appends nothing. A null text becomes empty. MF_GRAYED applies to any
// kind.
BOOL AppendMenuA(HMENU menu, UINT flags, uintptr_t idOrSubmenu, const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    if (!Live(menu)) return 0;
    MenuItem i;
    if (flags & D_MF_SEPARATOR) {
        i.type = D_MFT_SEPARATOR;
    } else {
        i.text = text ? text : "";
        if (flags & D_MF_POPUP) {
            i.submenu = reinterpret_cast<HMENU>(idOrSubmenu);
            if (!Live(i.submenu)) return 0;
        } else {
            i.id = static_cast<UINT>(idOrSubmenu);
        }
    }
    if (flags & D_MF_GRAYED) i.state |= D_MFS_GRAYED;
    menu->items.push_back(std::move(i));
    return 1;
}

// Only fields whose mask bits are set are written, and cbSize is not checked. For text, at most
// cch - 1 bytes and a terminator are copied, then cch is set to the full length. For example,
// "Open" with cch 3 gives "Op" and cch 4. A null buffer or cch 0 only reports the length.
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    MenuItem* i = ItemAt(menu, item, byPosition);
    if (!i || !info) return 0;
    if (info->fMask & D_MIIM_STATE) info->fState = i->state;
    if (info->fMask & D_MIIM_ID) info->wID = i->id;
    if (info->fMask & D_MIIM_SUBMENU) info->hSubMenu = i->submenu;
    if (info->fMask & (D_MIIM_TYPE | D_MIIM_FTYPE)) info->fType = i->type;
    if (info->fMask & (D_MIIM_TYPE | D_MIIM_STRING)) {
        if (i->type == D_MFT_SEPARATOR) {
            info->cch = 0;
        } else {
            if (info->dwTypeData && info->cch > 0) {
                size_t n = std::min<size_t>(i->text.size(), info->cch - 1);
                std::memcpy(info->dwTypeData, i->text.data(), n);
                info->dwTypeData[n] = '\0';
            }
            info->cch = static_cast<UINT>(i->text.size());
        }
    }
    return 1;
}

// The submenu is checked before anything changes, so a failing call leaves the item untouched. A
// null hSubMenu clears the submenu, which lets the item match by id again. Type is set before
// text, so an item turned into a separator ignores the text given with it.
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    MenuItem* i = ItemAt(menu, item, byPosition);
    if (!i || !info) return 0;
    if ((info->fMask & D_MIIM_SUBMENU) && info->hSubMenu && !Live(info->hSubMenu)) return 0;
    if (info->fMask & D_MIIM_STATE) i->state = info->fState;
    if (info->fMask & D_MIIM_ID) i->id = info->wID;
    if (info->fMask & D_MIIM_SUBMENU) i->submenu = info->hSubMenu;
    if (info->fMask & (D_MIIM_TYPE | D_MIIM_FTYPE)) i->type = info->fType & D_MFT_SEPARATOR;
    if ((info->fMask & (D_MIIM_TYPE | D_MIIM_STRING)) && info->dwTypeData && i->type != D_MFT_SEPARATOR)
        i->text = info->dwTypeData;
    return 1;
}

HMENU GetMenu(HWND hwnd) { return winsys::WindowMenu(hwnd); }

// This only marks the frame; the bar is drawn by the next PaintWindowParts.
BOOL DrawMenuBar(HWND hwnd)
{
    if (!IsWindow(hwnd)) return 0;
    winsys::InvalidateFrame(hwnd);
    return 1;
}

// A window whose menu was destroyed gets 0, even though winsys still returns the handle.
int MenuBarHeight(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    return Live(winsys::WindowMenu(hwnd)) ? kBarHeight : 0;
}

bool IsDropDownOpen(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    return M().open && M().openWindow == hwnd;
}

// Painting order is bar strip, then toolbars placed just below the bar, then the open list last so
// it covers them. A null picture paints nothing.
std::vector<RECT> PaintWindowParts(HWND hwnd, uint32_t* pixels, int pitch, int width, int height)
{
    std::vector<RECT> painted;
    if (!pixels) return painted;
    std::lock_guard<std::recursive_mutex> lock(M().mutex);
    Menus& m = M();
    HMENU menu = winsys::WindowMenu(hwnd);
    int bar = Live(menu) ? kBarHeight : 0;
    if (bar) {
        RECT strip{0, 0, width, bar};
        parts::FillBox(pixels, pitch, width, height, strip, kFace);
        // The highlight follows openBarItem, so the bar item stays lit while one of its submenus
        // is the open list.
        bool openHere = m.open && m.openWindow == hwnd;
        int index = 0;
        for (const BarItem& b : LayoutBar(menu)) {
            if (openHere && index == m.openBarItem) parts::FillBox(pixels, pitch, width, height, b.box, kOpenFace);
            parts::DrawText(pixels, pitch, width, height, b.box.left + 8, 2, b.item->text,
                            Grayed(*b.item) ? kGrayText : kText);
            ++index;
        }
        painted.push_back(strip);
    }
    parts::PaintToolbars(hwnd, pixels, pitch, width, height, bar, &painted);
    if (m.open && m.openWindow == hwnd && Live(m.open)) {
        RECT r = m.openRect;
        parts::FillBox(pixels, pitch, width, height, r, kLine);
        parts::FillBox(pixels, pitch, width, height, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kFace);
        int y = r.top + 2;
        for (const MenuItem& i : m.open->items) {
            if (i.type == D_MFT_SEPARATOR) {
                // The separator is a 1-pixel line at row 3 of its 8-pixel slot, inset 4 pixels
                // from each side.
                parts::FillBox(pixels, pitch, width, height, RECT{r.left + 4, y + 3, r.right - 4, y + 4}, kLine);
                y += kSeparatorHeight;
                continue;
            }
            parts::DrawText(pixels, pitch, width, height, r.left + 12, y + 2, i.text, Grayed(i) ? kGrayText : kText);
            if (i.submenu) parts::DrawText(pixels, pitch, width, height, r.right - 14, y + 2, ">", kText);
            y += kItemHeight;
        }
        painted.push_back(r);
    }
    return painted;
}

// Order of handling: an open list of this window, then the bar, then the toolbars. Toolbars get
// client coordinates (y - bar), and the menu lock is released first.
bool WindowPartsMouseButton(HWND hwnd, int x, int y, int button, bool down)
{
    std::unique_lock<std::recursive_mutex> lock(M().mutex);
    Menus& m = M();
    HMENU menu = winsys::WindowMenu(hwnd);
    int bar = Live(menu) ? kBarHeight : 0;
    bool open = m.open && m.openWindow == hwnd && Live(m.open);
    if (open) {
        // An open list takes every click: a release chooses, a press elsewhere closes it.
        const RECT& r = m.openRect;
        bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        // A press outside both list and bar closes the list, and a release there is swallowed. A
        // press or release on the bar falls through, so clicking another bar title switches lists.
        if (!inside) {
            if (down && !(bar && y >= 0 && y < bar)) {
                CloseDropDown();
                winsys::InvalidateFrame(hwnd);
                return true;
            }
            if (!(bar && y >= 0 && y < bar)) return true;
        } else {
            // Items are chosen on a left release, so pressing a bar title and releasing over a
            // list row chooses that row.
            if (down || button != 1) return true;
            // Rows are walked with the same heights and 2-pixel top padding that DropHeight and
            // painting use.
            int iy = r.top + 2;
            for (MenuItem& i : m.open->items) {
                int h = i.type == D_MFT_SEPARATOR ? kSeparatorHeight : kItemHeight;
                if (y >= iy && y < iy + h) {
                    if (i.type == D_MFT_SEPARATOR || Grayed(i)) return true;
                    if (i.submenu) {
                        OpenDropDown(hwnd, i.submenu, m.openBarItem, r.right - 4, iy);
                        winsys::InvalidateFrame(hwnd);
                        return true;
                    }
                    Choose(hwnd, i);
                    return true;
                }
                iy += h;
            }
            // A click in the padding is swallowed.
            return true;
        }
    }
    // Titles with a submenu act on press, and a press on the title of the open list closes it.
    // Plain titles choose on release, and grayed titles do nothing. Non-left buttons are
    // swallowed.
    if (bar && y >= 0 && y < bar) {
        if (button != 1) return true;
        int index = 0;
        for (const BarItem& b : LayoutBar(menu)) {
            if (x >= b.box.left && x < b.box.right) {
                if (Grayed(*b.item)) return true;
                if (b.item->submenu) {
                    if (!down) return true;
                    if (open && m.openBarItem == index)
                        CloseDropDown();
                    else
                        OpenDropDown(hwnd, b.item->submenu, index, b.box.left, bar);
                    winsys::InvalidateFrame(hwnd);
                } else if (!down) {
                    Choose(hwnd, *b.item);
                }
                return true;
            }
            ++index;
        }
        // A press on the empty part of the bar closes the list.
        if (down && open) {
            CloseDropDown();
            winsys::InvalidateFrame(hwnd);
        }
        return true;
    }
    lock.unlock();
    if (button == 1) return parts::ToolbarMouseButton(hwnd, x, y - bar, down);
    return false;
}

// The press is made first and both calls always run. For example, on a plain bar title the press
// does nothing but returns true, and the release posts the command.
bool HeadlessClickWindowParts(HWND hwnd, int x, int y)
{
    bool taken = WindowPartsMouseButton(hwnd, x, y, 1, true);
    return WindowPartsMouseButton(hwnd, x, y, 1, false) || taken;
}

}  // namespace plat
