// Handle and message types shared by the platform layer and the library.
#pragma once
#include <cstdint>

namespace plat {

// Kernel objects (threads, events, files) share one handle type; CloseHandle ends any of them.
using HANDLE = void*;

// Window-system objects are distinct types so they cannot be mixed up.
struct WindowObject;
struct MenuObject;
struct RegionObject;
struct AcceleratorObject;
struct HookObject;
struct ModuleObject;
struct BitmapObject;
using HWND = WindowObject*;
using HMENU = MenuObject*;
using HRGN = RegionObject*;
using HACCEL = AcceleratorObject*;
using HHOOK = HookObject*;
using HMODULE = ModuleObject*;
using HINSTANCE = ModuleObject*;
using HBITMAP = BitmapObject*;

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

inline HANDLE const D_INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

}  // namespace plat
