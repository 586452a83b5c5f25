// The X Shape extension behind window regions; kept apart so that Xlib's macros stay here.
#pragma once

#include <vector>

#include "platform/window/window.h"

struct SDL_Window;

namespace plat {

// Sets the bounding shape of the SDL window's X window to the rectangles moved by dx, dy; null
// takes the shape off. False when the window is not an X11 window or the server lacks shapes.
bool ApplyX11Shape(SDL_Window* window, const std::vector<RECT>* rects, int dx, int dy);

}  // namespace plat
