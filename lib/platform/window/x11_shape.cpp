// Window regions on X11 through the Shape extension.
#include "platform/window/x11_shape.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

namespace plat {

bool ApplyX11Shape(SDL_Window* window, const std::vector<RECT>* rects, int dx, int dy)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    // SDL_GetWindowWMInfo reads info.version to know which struct layout the caller expects, so
    // SDL_VERSION must fill it first.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // A null window, a failed query or a window system other than X11 gives false before any Xlib
    // call is made.
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* display = info.info.x11.display;
    ::Window xw = info.info.x11.window;
    int event = 0, error = 0;
    if (!XShapeQueryExtension(display, &event, &error)) return false;
    if (!rects) {
        // ShapeSet with mask None (0) removes the bounding shape, so the window is its plain
        // rectangle again.
        XShapeCombineMask(display, xw, ShapeBounding, 0, 0, 0 /* no mask: rectangular again */, ShapeSet);
    } else {
        std::vector<XRectangle> xr;
        xr.reserve(rects->size());
        for (const RECT& r : *rects) {
            // Empty or inverted rectangles are skipped; for example, left 10 and right 10 give no
            // width.
            if (r.right <= r.left || r.bottom <= r.top) continue;
            xr.push_back(XRectangle{static_cast<short>(r.left + dx), static_cast<short>(r.top + dy),
                                    static_cast<unsigned short>(r.right - r.left),
                                    static_cast<unsigned short>(r.bottom - r.top)});
        }
        // ShapeSet replaces the whole shape. If every rectangle was skipped, the count is 0 and
        // the shape is set to an empty region. Unsorted promises the server no order.
        XShapeCombineRectangles(display, xw, ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                                Unsorted);
    }
    XFlush(display);
    return true;
#else
    (void)window;
    (void)rects;
    (void)dx;
    (void)dy;
    return false;
#endif
}

}  // namespace plat
