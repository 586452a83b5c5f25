// The window region, the dropped files, the cursor rule and the mouse position.
#include "shell/window_extras.h"

#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "image/dib_image.h"
#include "platform/gdi/gdi.h"
#include "platform/window/extras.h"
#include "platform/window/window.h"
#include "shell/menu_toolbar.h"
#include "shell/window_style.h"

namespace {

using namespace plat;

// Caps the names held across drops until FreeDroppedFiles empties the list.
constexpr int kMaxDroppedFiles = 1000;
// The library's path buffers hold 260 bytes with the terminator; a longer name could not be
// used with them.
constexpr UINT kMaxDroppedNameLength = 259;

LibraryState& S() { return gLibraryState; }

// A pixel is a hole when all of its bytes are zero. The default branch covers 4 bytes, the widest
// size CreateRegionFromMask accepts.
bool IsHole(const uint8_t* p, int bytesPerPixel)
{
    switch (bytesPerPixel) {
        case 1:
            return p[0] == 0;
        case 2:
            return (p[0] | p[1]) == 0;
        case 3:
            return (p[0] | p[1] | p[2]) == 0;
        default:
            return (p[0] | p[1] | p[2] | p[3]) == 0;
    }
}

}  // namespace

HRGN CreateRegionFromMask(int width, int height, const void* topRow, int pitch, int bytesPerPixel)
{
    // The region starts empty. It is returned empty for null bits or a pixel size outside 1 to 4.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    if (!region || !topRow || bytesPerPixel < 1 || bytesPerPixel > 4) return region;
    // Each row is scanned for runs of non-hole pixels, and each run is OR-ed in as a rectangle one
    // pixel high. Example: a 1-byte row 0,5,5,0,7 adds [1,3) and [4,5) on y 0 to 1.
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(topRow) + ptrdiff_t(y) * pitch;
        int x = 0;
        while (x < width) {
            while (x < width && IsHole(row + ptrdiff_t(x) * bytesPerPixel, bytesPerPixel)) ++x;
            if (x >= width) break;
            int x0 = x;
            while (x < width && !IsHole(row + ptrdiff_t(x) * bytesPerPixel, bytesPerPixel)) ++x;
            HRGN run = CreateRectRgn(x0, y, x, y + 1);
            CombineRgn(region, region, run, D_RGN_OR);
            plat::DeleteObject(run);
        }
    }
    return region;
}

int SetWindowRegionFromFile(const char* fileName)
{
    LibraryState& s = S();
    // A null name removes the current region and leaves the window's region alone.
    if (!fileName) {
        if (s.WindowRegion) {
            plat::DeleteObject(s.WindowRegion);
            s.WindowRegion = nullptr;
        }
        return 0;
    }
    HBITMAP bitmap = CreateDIBGraphFromFile(fileName, 0, nullptr);
    if (!bitmap) {
        WriteLogString("ウインドウリージョン用の画像ファイルの読み込みに失敗しました\n");
        return -1;
    }
    BITMAP info{};
    GetObjectA(static_cast<HGDIOBJ>(bitmap), sizeof info, &info);
    if (s.WindowRegion) plat::DeleteObject(s.WindowRegion);
    s.WindowRegion =
        CreateRegionFromMask(info.bmWidth, info.bmHeight, info.bmBits, info.bmWidthBytes, info.bmBitsPixel / 8);
    plat::DeleteObject(static_cast<HGDIOBJ>(bitmap));
    if (s.Window) SetWindowRgn(s.Window, s.WindowRegion, 1);
    return 0;
}

void StoreDroppedFiles(WPARAM wParam)
{
    LibraryState& s = S();
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    // An index of 0xFFFFFFFF asks for the number of files in the drop.
    UINT count = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count && s.DroppedFileCount < kMaxDroppedFiles; ++i) {
        // The length excludes the terminator, so the buffer and the copy use length + 1.
        UINT length = DragQueryFileA(drop, i, nullptr, 0);
        if (length > kMaxDroppedNameLength) {
            WriteLogString("ドロップされたファイルの名前が長すぎるため無視しました\n");
            continue;
        }
        char* name = static_cast<char*>(AllocMemoryBlock(static_cast<int>(length) + 1, "", 0));
        // If allocation fails, collection stops, but DragFinish still runs.
        if (!name) break;
        DragQueryFileA(drop, i, name, length + 1);
        s.DroppedFiles[s.DroppedFileCount++] = name;
    }
    // Releases the drop handle. The copied names stay in DroppedFiles until FreeDroppedFiles.
    DragFinish(drop);
}

int FreeDroppedFiles()
{
    LibraryState& s = S();
    for (int i = 0; i < s.DroppedFileCount; ++i) {
        FreeMemoryBlock(s.DroppedFiles[i]);
        s.DroppedFiles[i] = nullptr;
    }
    s.DroppedFileCount = 0;
    return 0;
}

int SetMouseDispFlag(int flag)
{
    LibraryState& s = S();
    s.MouseDisplayFlag = flag;
    // The cursor is shown when the flag is 1 or a menu is shown; otherwise it is hidden.
    int want = (flag == 1 || IsMenuShown() == 1) ? 1 : 0;
    if (want == s.CursorShown) return 0;
    // Whatever other code did to the display count, ours ends at the threshold.
    if (want) {
        // ShowCursor returns the display counter. These loops drive it to exactly 0 (shown) or -1
        // (hidden).
        while (ShowCursor(1) < 0) {}
    } else {
        while (ShowCursor(0) >= 0) {}
    }
    // The posted WM_SETCURSOR lets the window procedure hide the cursor again when CursorShown is
    // 0.
    if (s.Window) PostMessageA(s.Window, D_WM_SETCURSOR, reinterpret_cast<WPARAM>(s.Window), 0);
    s.CursorShown = want;
    return 0;
}

int GetMousePoint(int* x, int* y)
{
    LibraryState& s = S();
    POINT p{0, 0};
    GetCursorPos(&p);
    int px = p.x, py = p.y;
    // In window mode the client origin and the toolbar height are subtracted, then the result is
    // divided by the zoom rate. Example: cursor x 500, client left 100, zoom 2 gives 200.
    if (s.WindowMode) {
        double zoom = GetWindowZoomRate();
        px = TruncateDoubleToInt((p.x - s.ClientRect.left) / zoom);
        py = TruncateDoubleToInt((p.y - (s.ClientRect.top + GetToolbarWindowHeight())) / zoom);
    }
    if (x) *x = px;
    if (y) *y = py;
    return 0;
}
