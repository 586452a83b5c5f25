// The one device context type every GDI call takes: a window's or the screen's, a memory DC
// with a selected bitmap, or a surface's DC (surface_dc.h keeps what that one stands for).
#pragma once

#include "platform/kernel/handles.h"

namespace plat {

struct GdiObject;

struct DeviceContext {
    HWND hwnd = nullptr;            // the window drawn into; null for the screen and non-window DCs
    GdiObject* Selected = nullptr;  // a memory DC's selected bitmap
    GdiObject* Font = nullptr;      // the selected font; null = the stock font
    bool memory = false;            // made by CreateCompatibleDC: draws into its selected bitmap
};
using HDC = DeviceContext*;

}  // namespace plat
