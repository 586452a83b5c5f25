// GDI output of the memory screens: the copies between a memory screen and the window. Kept in a
// file of its own because the DIB header and the window header name their device contexts
// differently.
#pragma once

struct MEMIMG;
struct RectInt;
struct GraphImage;
namespace plat {
class DirectDrawSurface;
}
#include "platform/kernel/handles.h"

// How far down the window's client area the picture starts: the toolbar's height, 0 without one.
int PictureOffsetInClient();
// The back memory screen into the window at (0, top) with size (dw, dh): 1:1 with
// SetDIBitsToDevice, else stretched with StretchDIBits. 0, or -1 without a window DC.
int PresentMemImgToWindow(plat::HWND window, const MEMIMG* image, int top, int dw, int dh);
// A rectangle of the front memory screen into the same place of the picture, which starts top
// rows down the window.
int ShowMemImgRectOnWindow(plat::HWND window, const MEMIMG* image, const RectInt* rect, int top);
// The window's picture (from top rows down the client area) read back into the memory screen.
int CaptureWindowToMemImg(plat::HWND window, MEMIMG* image, int top);
// GetDeviceCaps of the window's DC.
int GetWindowDeviceCaps(plat::HWND window, int index);
// The rectangle r of a decoded image into the surface at (x, y) through GDI: the image as a DIB
// section in a memory DC, copied into the surface's DC (an 8-bit surface takes the nearest
// colours of the palette). 0, or -1 after logging a failed conversion.
int TransferImageRectThroughGdi(plat::DirectDrawSurface* surface, const GraphImage* image, const RectInt* r, int x,
                                int y);
