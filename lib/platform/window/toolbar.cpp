// The common-controls toolbar: a child window holding one bitmap of button images side by side
// and a row of buttons, painted as a strip at the top of its parent's client area.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/window/backend.h"
#include "platform/window/extras.h"
#include "platform/window/parts.h"

namespace plat {

namespace {

constexpr uint32_t kStripFace = 0xFFE4E4E4u;
constexpr uint32_t kButtonLine = 0xFFA0A0A0u;
constexpr int kPadX = 7, kPadY = 6;  // a button is its image plus these
constexpr int kMargin = 2;           // around the row of buttons
constexpr int kGapWidth = 8;

// Per-toolbar state, keyed in Toolbars by the toolbar's window handle.
struct Toolbar {
    HWND parent = nullptr;
    HBITMAP bitmap = nullptr;  // not owned: the creator deletes it
    // Images sit side by side in the bitmap: image i starts at column i * imageWidth.
    int imageCount = 0;
    int imageWidth = 16, imageHeight = 15;
    std::vector<TBBUTTON> buttons;
    // Index of the button held down by the mouse, or -1; PaintToolbars shifts that button's image
    // by one pixel.
    int pressed = -1;
};

struct Toolbars {
    // Recursive, so a message handled here can reach code that locks it again on the same thread.
    std::recursive_mutex mutex;
    std::map<HWND, Toolbar> bars;
};

Toolbars& T()
{
    static Toolbars* t = new Toolbars;  // lives to process exit
    return *t;
}

// With the default 16x15 images: 15 + 6 + 2*2 = 25 rows.
int StripHeight(const Toolbar& t) { return t.imageHeight + kPadY + 2 * kMargin; }

void Refit(HWND hwnd, const Toolbar& t)
{
    RECT pr{};
    GetClientRect(t.parent, &pr);
    // Keeps its place along the top of the parent, as wide as the parent.
    SetWindowPos(hwnd, nullptr, 0, 0, pr.right - pr.left, StripHeight(t), D_SWP_NOZORDER);
}

// The buttons' boxes in client coordinates of the parent, below `top`.
std::vector<RECT> Layout(const Toolbar& t, int top)
{
    // Example with the default size: a button and then a separator give columns [2,25) and
    // [25,33), both spanning rows top+2 to top+23.
    std::vector<RECT> boxes;
    int x = kMargin;
    for (const TBBUTTON& b : t.buttons) {
        int w = (b.fsStyle & D_BTNS_SEP) ? kGapWidth : t.imageWidth + kPadX;
        boxes.push_back(RECT{x, top + kMargin, x + w, top + kMargin + t.imageHeight + kPadY});
        x += w;
    }
    return boxes;
}

// Returns an opaque 0xAARRGGBB pixel; 24-bit rows store blue first, 16-bit pixels use the bitmap's
// masks or 5-6-5 masks where a mask is zero, and other depths give opaque black.
uint32_t PixelOf(const BitmapObject* b, int x, int y)
{
    const uint8_t* row = b->Bits + ptrdiff_t(y) * b->Stride;
    switch (b->BitCount) {
        case 8: {
            const RGBQUAD& q = b->Palette[row[x]];
            return 0xFF000000u | (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
        case 24:
            return 0xFF000000u | (uint32_t(row[x * 3 + 2]) << 16) | (uint32_t(row[x * 3 + 1]) << 8) | row[x * 3];
        case 32:
            return 0xFF000000u | (reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF);
        case 16: {
            uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
            uint32_t out;
            WidenRow16ToX888(&v, &out, 1, b->R.Mask ? b->R.Mask : 0xF800, b->G.Mask ? b->G.Mask : 0x07E0,
                             b->B.Mask ? b->B.Mask : 0x001F);
            return 0xFF000000u | out;
        }
        default:
            return 0xFF000000u;
    }
}

// Copies one image cell, clipped to the cell, the bitmap's size and the target's width and height;
// pixels outside are skipped.
void DrawImage(const Toolbar& t, int image, uint32_t* pixels, int pitch, int width, int height, int x0, int y0)
{
    const auto* b = reinterpret_cast<const BitmapObject*>(t.bitmap);
    if (!b || !b->Bits || image < 0 || image >= t.imageCount) return;
    int sx0 = image * t.imageWidth;
    for (int y = 0; y < t.imageHeight && y < b->Height; ++y) {
        int py = y0 + y;
        if (py < 0 || py >= height) continue;
        auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + ptrdiff_t(py) * pitch);
        for (int x = 0; x < t.imageWidth && sx0 + x < b->Width; ++x) {
            int px = x0 + x;
            if (px >= 0 && px < width) row[px] = PixelOf(b, sx0 + x, y);
        }
    }
}

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Toolbars& ts = T();
    std::unique_lock<std::recursive_mutex> lock(ts.mutex);
    switch (message) {
        case D_WM_CREATE:
            // Each toolbar window gets its record on creation; messages for a window with no
            // record go to DefWindowProcA.
            ts.bars[hwnd] = Toolbar{};
            return 0;
        case D_WM_DESTROY: {
            HWND parent = ts.bars.count(hwnd) ? ts.bars[hwnd].parent : nullptr;
            ts.bars.erase(hwnd);
            // The record is already gone, so the parent's frame is repainted after the lock is
            // released, without the removed strip.
            lock.unlock();
            if (parent) winsys::InvalidateFrame(parent);
            return 0;
        }
        default:
            break;
    }
    auto it = ts.bars.find(hwnd);
    if (it == ts.bars.end()) return DefWindowProcA(hwnd, message, wParam, lParam);
    Toolbar& t = it->second;
    // The parent is looked up on the first message after creation and then kept.
    if (!t.parent) t.parent = winsys::Parent(hwnd);
    LRESULT result = 0;
    switch (message) {
        case D_TB_BUTTONSTRUCTSIZE:
            return 0;
        case D_TB_ADDBITMAP: {
            const auto* add = reinterpret_cast<const TBADDBITMAP*>(lParam);
            // Only a bitmap handle passed in nID with no instance is accepted. Example: with 4
            // images, adding 3 returns 4 and leaves 7 images, all drawn from the newest bitmap.
            if (!add || add->hInst) return -1;
            int first = t.imageCount;
            t.bitmap = reinterpret_cast<HBITMAP>(add->nID);
            t.imageCount += static_cast<int>(wParam);
            result = first;
            break;
        }
        case D_TB_REPLACEBITMAP: {
            const auto* r = reinterpret_cast<const TBREPLACEBITMAP*>(lParam);
            if (!r || r->hInstNew) return 0;
            t.bitmap = reinterpret_cast<HBITMAP>(r->nIDNew);
            t.imageCount = r->nButtons;
            result = 1;
            break;
        }
        case D_TB_SETBITMAPSIZE:
            // lParam packs the width in the low word and the height in the high word; 0x00100014
            // gives 20 wide by 16 high.
            t.imageWidth = static_cast<int>(lParam & 0xFFFF);
            t.imageHeight = static_cast<int>((lParam >> 16) & 0xFFFF);
            result = 1;
            break;
        case D_TB_ADDBUTTONSA: {
            const auto* b = reinterpret_cast<const TBBUTTON*>(lParam);
            if (!b) return 0;
            // wParam is the count of TBBUTTON records read from lParam.
            t.buttons.insert(t.buttons.end(), b, b + wParam);
            result = 1;
            break;
        }
        case D_TB_DELETEBUTTON:
            if (wParam >= t.buttons.size()) return 0;
            t.buttons.erase(t.buttons.begin() + static_cast<ptrdiff_t>(wParam));
            result = 1;
            break;
        case D_TB_BUTTONCOUNT:
            return static_cast<LRESULT>(t.buttons.size());
        // A size change only refits the strip below.
        case D_WM_SIZE:
            break;
        default:
            lock.unlock();
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    // Every change that reaches here refits the strip to the parent's width and repaints the
    // parent's frame; the copy lets both run after the lock is released, since they call into
    // window code.
    Toolbar copy = t;
    lock.unlock();
    Refit(hwnd, copy);
    winsys::InvalidateFrame(copy.parent);
    return result;
}

}  // namespace

BOOL InitCommonControls()
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ToolbarProc;
    wc.lpszClassName = "ToolbarWindow32";
    RegisterClassExA(&wc);  // fails harmlessly when already registered
    return 1;
}

namespace parts {

// Total height of every live toolbar of this parent, stacked; the parent's own drawing starts
// below it.
int ToolbarStripHeight(HWND parent)
{
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    int h = 0;
    for (auto& [hwnd, t] : T().bars)
        if (t.parent == parent && IsWindow(hwnd)) h += StripHeight(t);
    return h;
}

void PaintToolbars(HWND parent, uint32_t* pixels, int pitch, int width, int height, int top, std::vector<RECT>* painted)
{
    std::lock_guard<std::recursive_mutex> lock(T().mutex);
    // Strips stack from the top in map order, each starting where the previous one ended; each
    // painted strip is reported in painted.
    for (auto& [hwnd, t] : T().bars) {
        if (t.parent != parent || !IsWindow(hwnd)) continue;
        RECT strip{0, top, width, top + StripHeight(t)};
        FillBox(pixels, pitch, width, height, strip, kStripFace);
        std::vector<RECT> boxes = Layout(t, top);
        for (size_t i = 0; i < boxes.size(); ++i) {
            const TBBUTTON& b = t.buttons[i];
            if (b.fsStyle & D_BTNS_SEP) continue;
            const RECT& r = boxes[i];
            FillBox(pixels, pitch, width, height, r, kButtonLine);
            FillBox(pixels, pitch, width, height, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kStripFace);
            // The held button's image moves one pixel right and down.
            int shift = t.pressed == static_cast<int>(i) ? 1 : 0;
            DrawImage(t, b.iBitmap, pixels, pitch, width, height, r.left + kPadX / 2 + shift,
                      r.top + kPadY / 2 + shift);
        }
        painted->push_back(strip);
        top = strip.bottom;
    }
}

bool ToolbarMouseButton(HWND parent, int x, int y, bool down)
{
    std::unique_lock<std::recursive_mutex> lock(T().mutex);
    int top = 0;
    for (auto& [hwnd, t] : T().bars) {
        if (t.parent != parent || !IsWindow(hwnd)) continue;
        int h = StripHeight(t);
        // Walks the stacked strips the same way PaintToolbars does, to find the strip under y.
        if (y < top || y >= top + h) {
            top += h;
            continue;
        }
        std::vector<RECT> boxes = Layout(t, top);
        int hit = -1;
        // Separators never hit; a point on no button leaves hit at -1, so a press there clears
        // pressed.
        for (size_t i = 0; i < boxes.size(); ++i)
            if (x >= boxes[i].left && x < boxes[i].right && y >= boxes[i].top && y < boxes[i].bottom &&
                !(t.buttons[i].fsStyle & D_BTNS_SEP))
                hit = static_cast<int>(i);
        int pressed = t.pressed;
        t.pressed = down ? hit : -1;
        WPARAM command = 0;
        // A command fires only when the release lands on the same enabled button the press did.
        bool fire = !down && hit >= 0 && hit == pressed && (t.buttons[hit].fsState & D_TBSTATE_ENABLED);
        if (fire) command = static_cast<WPARAM>(t.buttons[hit].idCommand) & 0xFFFF;
        HWND bar = hwnd;
        lock.unlock();
        winsys::InvalidateFrame(parent);
        // The command id goes in the low word of wParam and the toolbar's handle in lParam;
        // posting runs it later from the parent's queue.
        if (fire) PostMessageA(parent, D_WM_COMMAND, command, reinterpret_cast<LPARAM>(bar));
        // Any point inside a strip is consumed, even between buttons.
        return true;
    }
    return false;
}

}  // namespace parts

}  // namespace plat
