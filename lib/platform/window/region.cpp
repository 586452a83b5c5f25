// Regions as rectangle lists, and the cursor position.
#include <mutex>
#include <set>

#include "platform/window/backend.h"
#include "platform/window/extras.h"

namespace plat {

// A region is an unordered list of rectangles; an empty list is the null region.
struct RegionObject {
    std::vector<RECT> rects;
};

namespace {

struct Regions {
    std::mutex mutex;
    // Every handle handed out is recorded here, so calls given a deleted or never-created handle
    // fail without reading it.
    std::set<HRGN> live;
    int cursorX = 0, cursorY = 0;  // the headless back end's cursor
};

Regions& R()
{
    static Regions* r = new Regions;  // lives to process exit
    return *r;
}

// Callers must hold the mutex.
bool Live(HRGN region) { return region && R().live.count(region) != 0; }

// Maps the rectangle count to the kind: 0 gives null, 1 gives simple, 2 or more give complex.
int Kind(HRGN region)
{
    if (region->rects.empty()) return D_NULLREGION;
    return region->rects.size() == 1 ? D_SIMPLEREGION : D_COMPLEXREGION;
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto* r = new RegionObject;
    // An empty or inverted rectangle, such as (5,5,5,9), adds nothing, so the handle starts as the
    // null region.
    if (left < right && top < bottom) r->rects.push_back(RECT{left, top, right, bottom});
    std::lock_guard<std::mutex> lock(R().mutex);
    R().live.insert(r);
    return r;
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    // Only union is supported; any other mode, or any unregistered handle, returns the error code
    // and leaves the destination unchanged.
    if (mode != D_RGN_OR || !Live(destination) || !Live(source1) || !Live(source2)) return D_REGION_ERROR;
    // The union is the two lists appended without merging: two copies of one rectangle give a
    // two-entry complex region. Building in a temporary lets the destination also be a source.
    std::vector<RECT> rects = source1->rects;
    rects.insert(rects.end(), source2->rects.begin(), source2->rects.end());
    destination->rects = std::move(rects);
    return Kind(destination);
}

BOOL DeleteObject(HRGN region)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    if (!Live(region)) return 0;
    R().live.erase(region);
    delete region;
    return 1;
}

std::vector<RECT> GetRegionRects(HRGN region)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    return Live(region) ? region->rects : std::vector<RECT>{};
}

// A null region removes the window's shape.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL)
{
    if (!IsWindow(hwnd)) return 0;
    // The window keeps a copy; the caller keeps and deletes its handle.
    if (!region) {
        winsys::SetWindowShape(hwnd, nullptr);
        return 1;
    }
    std::vector<RECT> rects = GetRegionRects(region);
    winsys::SetWindowShape(hwnd, &rects);
    return 1;
}

bool GetWindowRegionRects(HWND hwnd, std::vector<RECT>* rects) { return winsys::GetWindowShape(hwnd, rects); }

BOOL GetCursorPos(POINT* point)
{
    if (!point) return 0;
    int x = 0, y = 0;
    // The back end's position wins; without one, the position last set by HeadlessSetCursorPos is
    // used, starting at (0,0).
    if (!winsys::BackendCursorPos(&x, &y)) {
        std::lock_guard<std::mutex> lock(R().mutex);
        x = R().cursorX;
        y = R().cursorY;
    }
    point->x = x;
    point->y = y;
    return 1;
}

void HeadlessSetCursorPos(int x, int y)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    R().cursorX = x;
    R().cursorY = y;
}

void HeadlessDropFiles(HWND hwnd, const std::vector<std::string>& names)
{
    // The drop list travels as wParam; the receiver frees it with DragFinish.
    winsys::PostFromSystem(hwnd, D_WM_DROPFILES, reinterpret_cast<WPARAM>(winsys::MakeDropList(names)), 0, 0);
}

}  // namespace plat
