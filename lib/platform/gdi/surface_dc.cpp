/*
 * Gives each surface DC and memory DC a fresh DeviceContext token and records, in a mutex-guarded
 * map, what that token stands for. Lookup finds the record and Free erases it before deleting the
 * token, so Free deletes only tokens this registry made.
 */
#include "platform/gdi/surface_dc.h"

#include <map>
#include <mutex>

namespace plat::gdidc {
namespace {
std::mutex g_mutex;
std::map<HDC, Target>& Registry()
{
    static std::map<HDC, Target> r;
    return r;
}
HDC NewToken()
{
    // No window: the window layer treats it as no window of its own.
    return new DeviceContext{};
}
}  // namespace

HDC MakeSurfaceDC(DirectDrawSurface* surface)
{
    HDC dc = NewToken();
    std::lock_guard<std::mutex> lock(g_mutex);
    Registry()[dc] = Target{surface, nullptr, false};
    return dc;
}

HDC MakeMemoryDC()
{
    HDC dc = NewToken();
    std::lock_guard<std::mutex> lock(g_mutex);
    Registry()[dc] = Target{nullptr, nullptr, true};
    return dc;
}

// The returned pointer stays valid after the lock is released, because map nodes do not move when
// other entries are added. It stops being valid once Free erases that DC.
Target* Lookup(HDC dc)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find(dc);
    return it == Registry().end() ? nullptr : &it->second;
}

void Free(HDC dc)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!Registry().erase(dc)) return;
    }
    delete dc;
}

}  // namespace plat::gdidc
