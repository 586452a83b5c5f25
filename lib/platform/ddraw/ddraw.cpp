/*
 * Emulates a display and DirectDraw-style objects in software. One lazily configured DisplayState,
 * reached through D(), holds the desktop and current mode, the framebuffer behind the primary
 * surface, injected failures and mode refusals, and the object that holds exclusive mode.
 * DirectDraw objects change modes through SetMode and BackToDesktop and create surfaces, charging
 * them to a video-memory budget. Writes to the primary through Unlock, Blt, BltFast, Flip or
 * ReleaseDC end in ShowRect, which converts the changed area into the window's framebuffer.
 * Vertical-blank and scan-line answers are derived from the current clock and the refresh rate.
 */
#include "platform/ddraw/ddraw.h"

#include <SDL.h>

#include <time.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/ddraw/pixels.h"
#include "platform/gdi/surface_dc.h"
#include "platform/kernel/clock.h"

namespace plat {
namespace {

// A mode to refuse, injected by a test; a refresh of -1 matches any rate in ModeListed.
struct Refusal {
    int width, height, bits, refresh;
};

// State shared by every object here; ConfigureDisplay resets most of it, and the Inject functions
// set the failure fields.
struct DisplayState {
    bool configured = false;
    DisplayConfig config;
    std::vector<Refusal> refusals;
    bool failCreate = false, failClipper = false;
    bool failLibrary = false, failProc = false;
    // When this is not D_DD_OK, SetCooperativeLevel returns it without changing anything.
    HRESULT coopResult = D_DD_OK;
    // The current framebuffer: the desktop, or the full-screen mode.
    int width = 0, height = 0, bits = 32;
    bool fullScreen = false;
    // These are the primary surface's bytes. AllocateFramebuffer replaces them, cleared, on every
    // mode or desktop change, and Flip swaps them with the back buffer's pixels.
    std::vector<uint8_t> fb;
    int pitch = 0;
    // Only one primary exists at a time: CreateSurface sets this, and the surface's destructor
    // clears it.
    DirectDrawSurface* primary = nullptr;
    // Set by SetCooperativeLevel with the exclusive flag; cleared when that object drops the flag
    // or is destroyed.
    DirectDraw* exclusive = nullptr;
};

DisplayState& D()
{
    // A function-local static, built on first use.
    static DisplayState d;
    return d;
}

// 8 bits are palette-indexed with no masks. 16 bits use 555 or 565 masks, and every other depth,
// 24 included, gets 888 masks.
DDPIXELFORMAT FormatForBits(int bits, bool is555)
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = D_DDPF_RGB;
    f.dwRGBBitCount = uint32_t(bits);
    if (bits == 8) {
        f.dwFlags |= D_DDPF_PALETTEINDEXED8;
    } else if (bits == 16) {
        f.dwRBitMask = is555 ? 0x7c00 : 0xf800;
        f.dwGBitMask = is555 ? 0x3e0 : 0x7e0;
        f.dwBBitMask = 0x1f;
    } else {
        f.dwRBitMask = 0xff0000;
        f.dwGBitMask = 0xff00;
        f.dwBBitMask = 0xff;
    }
    return f;
}

void AllocateFramebuffer(int w, int h, int bits)
{
    DisplayState& d = D();
    d.width = w;
    d.height = h;
    d.bits = bits;
    // The pitch is rounded up to a multiple of 4 bytes: 641 pixels at 24 bits is 1923 bytes, which
    // becomes 1924.
    d.pitch = ((w * ((bits + 7) / 8)) + 3) & ~3;
    d.fb.assign(size_t(d.pitch) * h, 0);
}

// Runs once. ConfigureDisplay also sets configured, so an explicit configuration is never
// overwritten by the queried desktop.
void EnsureConfigured()
{
    DisplayState& d = D();
    if (d.configured) return;
    d.configured = true;
    // The desktop the window layer reports (headless: 1024 x 768 x 32 unless a test says else).
    int w = GetSystemMetrics(D_SM_CXSCREEN), h = GetSystemMetrics(D_SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    // Without a screen DC the depth is taken as 32; depths other than 8, 16, 24 or 32 keep the
    // configured default.
    int bits = screen ? GetDeviceCaps(screen, D_BITSPIXEL) : 32;
    if (screen) ReleaseDC(nullptr, screen);
    // Zero or negative metrics keep the configured desktop size.
    if (w > 0 && h > 0) {
        d.config.desktopWidth = w;
        d.config.desktopHeight = h;
    }
    if (bits == 8 || bits == 16 || bits == 24 || bits == 32) d.config.desktopBits = bits;
    AllocateFramebuffer(d.config.desktopWidth, d.config.desktopHeight, d.config.desktopBits);
}

bool ModeListed(int w, int h, int bits, int refresh)
{
    DisplayState& d = D();
    // Injected refusals are checked first and override any mode list.
    for (const Refusal& r : d.refusals)
        if (r.width == w && r.height == h && r.bits == bits && (r.refresh == -1 || r.refresh == refresh)) return false;
    // With no configured mode list, 24-bit modes are never offered. The fixed sizes plus the
    // desktop size are allowed at 8, 16 or 32 bits, and the refresh must be 0 or equal the current
    // rate: 640x480x16 at 75 passes only if DisplayRefreshRate returns 75.
    if (bits == 24 && d.config.modes.empty()) return false;
    if (d.config.modes.empty()) {
        static const int sizes[][2] = {{320, 240}, {480, 480}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
        bool sizeOk = false;
        for (auto& s : sizes) sizeOk |= (s[0] == w && s[1] == h);
        if (w == d.config.desktopWidth && h == d.config.desktopHeight) sizeOk = true;
        if (!sizeOk || (bits != 8 && bits != 16 && bits != 32)) return false;
        return refresh == 0 || refresh == DisplayRefreshRate();
    }
    // With a mode list, a requested or listed refresh of 0 matches any rate.
    for (const DisplayMode& m : d.config.modes)
        if (m.width == w && m.height == h && m.bits == bits && (refresh == 0 || m.refresh == 0 || m.refresh == refresh))
            return true;
    return false;
}

bool SetMode(int w, int h, int bits, int refresh)
{
    if (!ModeListed(w, h, bits, refresh)) return false;
    // The framebuffer is reallocated and cleared even when the mode is unchanged.
    AllocateFramebuffer(w, h, bits);
    D().fullScreen = true;
    return true;
}

void BackToDesktop()
{
    DisplayState& d = D();
    // When already on the desktop this does nothing, so the desktop framebuffer is not cleared.
    if (!d.fullScreen) return;
    d.fullScreen = false;
    AllocateFramebuffer(d.config.desktopWidth, d.config.desktopHeight, d.config.desktopBits);
}

// Intersects r with c in place. It returns false when the result is empty, in which case r may be
// inverted.
bool ClipTo(RECT& r, const RECT& c)
{
    r.left = std::max(r.left, c.left);
    r.top = std::max(r.top, c.top);
    r.right = std::min(r.right, c.right);
    r.bottom = std::min(r.bottom, c.bottom);
    return r.left < r.right && r.top < r.bottom;
}

// Requires the rect to lie within 0..w and 0..h and not be inverted; empty rects pass.
bool Inside(const RECT& r, int w, int h)
{
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left <= r.right && r.top <= r.bottom;
}

// The comparisons are strict, so rects that only touch do not intersect, and an empty rect never
// intersects anything.
bool Intersect(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Gives the client area in desktop coordinates, or an empty rect when hwnd is null or has no
// client rect.
RECT ClientOnDesktop(HWND hwnd)
{
    RECT c{0, 0, 0, 0};
    if (!hwnd || !GetClientRect(hwnd, &c)) return RECT{0, 0, 0, 0};
    POINT p{0, 0};
    ClientToScreen(hwnd, &p);
    return RECT{p.x, p.y, p.x + c.right - c.left, p.y + c.bottom - c.top};
}

// Emulated beam: the blank takes the last 8% of a frame (over a millisecond at 60 Hz, so a fake
// clock that sleeps in whole milliseconds still lands inside it).
struct Beam {
    // The length of one frame.
    uint64_t period;  // microseconds
    // Microseconds elapsed in the current frame.
    uint64_t phase;
    // Scan lines per frame, blank included.
    int total;
    // Visible lines: the current framebuffer height.
    int visible;
};

// Example: at 60 Hz the period is 16666 us. With a height of 768 the total is 835, so the blank
// starts at 16666*768/835 = 15328 and lasts 1338 us.
Beam Now()
{
    Beam b;
    int refresh = DisplayRefreshRate();
    b.period = 1000000u / uint64_t(refresh);
    b.phase = DisplayNowMicroseconds() % b.period;
    b.visible = std::max(1, D().height);
    b.total = DisplayTotalScanLines();
    return b;
}

uint64_t BlankStart(const Beam& b) { return b.period * uint64_t(b.visible) / uint64_t(b.total); }

void SleepMicroseconds(uint64_t us)
{
    // Real time uses nanosleep, restarting with the remaining time after an interruption. Other
    // clocks sleep whole milliseconds rounded up, so 1338 us becomes 2 ms.
    if (!us) return;
    Clock& c = CurrentClock();
    if (&c == &SystemClock()) {
        // <chrono> cannot be compiled with the library's execution character set.
        timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000};
        while (nanosleep(&ts, &ts) != 0) {}
    } else {
        c.Sleep(uint32_t((us + 999) / 1000));
    }
}

}  // namespace

// Dividing before scaling keeps t*1e6 from overflowing. With f = 10,000,000 and t = 25,000,000,
// the result is 2*1e6 + 5,000,000*1e6/1e7 = 2,500,000. A zero frequency falls back to the
// millisecond timer.
uint64_t DisplayNowMicroseconds()
{
    Clock& c = CurrentClock();
    uint64_t f = c.QueryPerformanceFrequency();
    if (!f) return uint64_t(c.TimeGetTime()) * 1000u;
    uint64_t t = c.QueryPerformanceCounter();
    return (t / f) * 1000000u + (t % f) * 1000000u / f;
}

int DisplayRefreshRate()
{
    EnsureConfigured();
    DisplayState& d = D();
    // A configured rate always wins.
    if (d.config.refresh > 0) return d.config.refresh;
    // SDL is asked only on the first call. The answer, 0 when video is not initialised or the rate
    // is outside 30..500, is kept, and 0 then reads as 60.
    static int sdlRate = -1;
    if (sdlRate < 0) {
        sdlRate = 0;
        SDL_DisplayMode m;
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetCurrentDisplayMode(0, &m) == 0 && m.refresh_rate >= 30 &&
            m.refresh_rate <= 500)
            sdlRate = m.refresh_rate;
    }
    return sdlRate > 0 ? sdlRate : 60;
}

int DisplayTotalScanLines()
{
    EnsureConfigured();
    int h = std::max(1, D().height);
    // The visible lines are 92% of the total: 768 gives 76800/92 + 1 = 835.
    return h * 100 / 92 + 1;
}

DDPIXELFORMAT DisplayPixelFormat()
{
    EnsureConfigured();
    // The format follows the current framebuffer's depth, which may be a full-screen mode's depth
    // rather than the desktop's.
    return FormatForBits(D().bits, D().config.desktop16Is555);
}

void DisplayCurrentMode(int* w, int* h, int* bits)
{
    EnsureConfigured();
    if (w) *w = D().width;
    if (h) *h = D().height;
    if (bits) *bits = D().bits;
}

bool DisplayInFullScreenMode() { return D().fullScreen; }

// Replaces the configuration and clears injected refusals and failures. It also leaves full screen
// without going through BackToDesktop and gives the desktop a fresh framebuffer.
void ConfigureDisplay(const DisplayConfig& config)
{
    DisplayState& d = D();
    d.configured = true;
    d.config = config;
    d.refusals.clear();
    d.failCreate = d.failClipper = false;
    d.failLibrary = d.failProc = false;
    d.coopResult = D_DD_OK;
    d.fullScreen = false;
    HeadlessSetDesktop(config.desktopWidth, config.desktopHeight, config.desktopBits);
    AllocateFramebuffer(config.desktopWidth, config.desktopHeight, config.desktopBits);
}

const DisplayConfig& CurrentDisplayConfig()
{
    EnsureConfigured();
    return D().config;
}

// Refusals accumulate until ConfigureDisplay clears them.
void InjectDisplayModeRefusal(int w, int h, int bits, int refresh) { D().refusals.push_back({w, h, bits, refresh}); }
void InjectDirectDrawCreateFailure(bool fail) { D().failCreate = fail; }
void InjectClipperCreateFailure(bool fail) { D().failClipper = fail; }
void InjectDdrawLibraryFailure(bool load, bool proc)
{
    D().failLibrary = load;
    D().failProc = proc;
}

namespace {
// Only the address matters: it serves as the library handle that DdGetEnumerateProc recognises.
int g_ddrawLibraryToken;

// One display device: the primary display driver.
HRESULT EnumerateDisplayDevices(DdEnumerateExCallback callback, void* context, uint32_t)
{
    // The callback is called once, with a null device pointer, and its return value is ignored.
    if (!callback) return D_DDERR_INVALIDPARAMS;
    callback(nullptr, "Primary Display Driver", "display", context, nullptr);
    return D_DD_OK;
}
}  // namespace

// Loading fails only when a test has injected it.
void* DdLoadLibrary() { return D().failLibrary ? nullptr : &g_ddrawLibraryToken; }
DdEnumerateExFn DdGetEnumerateProc(void* library)
{
    // A handle other than the token also yields no procedure.
    return library == &g_ddrawLibraryToken && !D().failProc ? EnumerateDisplayDevices : nullptr;
}
void DdFreeLibrary(void*) {}
void InjectCooperativeLevelResult(HRESULT result) { D().coopResult = result; }
bool Is3DDeviceOffered()
{
    EnsureConfigured();
    // The environment variable overrides the configuration only when it is exactly off or on; any
    // other value falls through.
    if (const char* env = std::getenv("TARVO_3D")) {
        if (std::strcmp(env, "off") == 0) return false;
        if (std::strcmp(env, "on") == 0) return true;
    }
    return D().config.offer3DDevice;
}

int32_t ChangeDisplaySettingsA(const DEVMODEA* mode, uint32_t)
{
    EnsureConfigured();
    // A null mode returns to the desktop.
    if (!mode) {
        BackToDesktop();
        return D_DISP_CHANGE_SUCCESSFUL;
    }
    // The refresh rate counts only when its field flag is set; otherwise 0 accepts any rate.
    // Unlike SetDisplayMode, this needs no exclusive cooperation and does not mark an object as
    // the mode's owner.
    int refresh = (mode->dmFields & D_DM_DISPLAYFREQUENCY) ? int(mode->dmDisplayFrequency) : 0;
    return SetMode(int(mode->dmPelsWidth), int(mode->dmPelsHeight), int(mode->dmBitsPerPel), refresh)
               ? D_DISP_CHANGE_SUCCESSFUL
               : D_DISP_CHANGE_BADMODE;
}

void SimulateDesktopChange(int width, int height, int bits, HWND notify)
{
    DisplayState& d = D();
    EnsureConfigured();
    d.config.desktopWidth = width;
    d.config.desktopHeight = height;
    d.config.desktopBits = bits;
    HeadlessSetDesktop(width, height, bits);
    // In full screen only the configuration changes; BackToDesktop later allocates at the new
    // size.
    if (!d.fullScreen) AllocateFramebuffer(width, height, bits);
    // lParam packs the height high and the width low: 1024x768 gives 0x03000400.
    if (notify)
        PostMessageA(notify, D_WM_DISPLAYCHANGE, WPARAM(bits), LPARAM(uint32_t(height) << 16 | uint32_t(width)));
}

// ---- clipper and palette ----

HRESULT DirectDrawClipper::SetHWnd(uint32_t, HWND hwnd)
{
    hwnd_ = hwnd;
    return D_DD_OK;
}

uint32_t DirectDrawClipper::Release()
{
    // The object deletes itself when the count reaches zero.
    if (--refs_) return refs_;
    delete this;
    return 0;
}

HRESULT DirectDrawPalette::SetEntries(uint32_t, uint32_t start, uint32_t count, const PALETTEENTRY* e)
{
    // Requires start + count to be at most 256, checked by subtraction so the sum cannot wrap.
    // Start 250 with count 6 passes; count 7 fails.
    if (!e || start > 256 || count > 256 - start) return D_DDERR_INVALIDPARAMS;
    std::memcpy(entries + start, e, count * sizeof(PALETTEENTRY));
    return D_DD_OK;
}

HRESULT DirectDrawPalette::GetEntries(uint32_t, uint32_t start, uint32_t count, PALETTEENTRY* e) const
{
    // Uses the same range rule as SetEntries.
    if (!e || start > 256 || count > 256 - start) return D_DDERR_INVALIDPARAMS;
    std::memcpy(e, entries + start, count * sizeof(PALETTEENTRY));
    return D_DD_OK;
}

uint32_t DirectDrawPalette::Release()
{
    if (--refs_) return refs_;
    delete this;
    return 0;
}

// ---- the object ----

HRESULT DirectDrawCreate(DirectDraw** out)
{
    EnsureConfigured();
    // *out is nulled before the injected failure, so a failing call leaves the caller with null.
    if (!out) return D_DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (D().failCreate) return D_DDERR_GENERIC;
    *out = new DirectDraw();
    return D_DD_OK;
}

DirectDraw::~DirectDraw()
{
    // Surfaces outliving their object keep their memory but lose the display.
    for (DirectDrawSurface* s : surfaces_) s->owner_ = nullptr;
    if (D().exclusive == this) {
        D().exclusive = nullptr;
        // Only a mode set through SetDisplayMode is undone here.
        if (modeSetByMe_) BackToDesktop();
    }
}

uint32_t DirectDraw::Release()
{
    if (--refs_) return refs_;
    delete this;
    return 0;
}

void DirectDraw::Forget(DirectDrawSurface* s)
{
    // Removes the surface and returns its video-memory charge, never letting the total drop below
    // zero.
    surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), s), surfaces_.end());
    vidmemUsed_ -= std::min(vidmemUsed_, s->vidmemBytes_);
}

HRESULT DirectDraw::Initialize(const void*)
{
    initialized_ = true;
    return D_DD_OK;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND hwnd, uint32_t flags)
{
    DisplayState& d = D();
    // An injected result short-circuits the call before any state changes.
    if (d.coopResult != D_DD_OK) return d.coopResult;
    if (flags & D_DDSCL_EXCLUSIVE) {
        // Only one object can hold exclusive mode. Calling again without the flag releases it, and
        // the flags are stored either way.
        if (d.exclusive && d.exclusive != this) return D_DDERR_EXCLUSIVEMODEALREADYSET;
        d.exclusive = this;
    } else if (d.exclusive == this) {
        d.exclusive = nullptr;
    }
    coop_ = flags;
    coopWindow_ = hwnd;
    return D_DD_OK;
}

HRESULT DirectDraw::SetDisplayMode(uint32_t w, uint32_t h, uint32_t bits, uint32_t refresh, uint32_t)
{
    EnsureConfigured();
    // Checks the flags from the latest SetCooperativeLevel call.
    if (!(coop_ & D_DDSCL_EXCLUSIVE)) return D_DDERR_NOEXCLUSIVEMODE;
    if (!SetMode(int(w), int(h), int(bits), int(refresh))) return D_DDERR_UNSUPPORTEDMODE;
    // Setting modeSetByMe_ makes the destructor return to the desktop.
    modeSetByMe_ = true;
    return D_DD_OK;
}

HRESULT DirectDraw::RestoreDisplayMode()
{
    // Returns to the desktop whoever set the mode.
    BackToDesktop();
    modeSetByMe_ = false;
    return D_DD_OK;
}

HRESULT DirectDraw::GetDisplayMode(DDSURFACEDESC2* desc) const
{
    EnsureConfigured();
    if (!desc) return D_DDERR_INVALIDPARAMS;
    // Reports the current framebuffer, whether desktop or full screen.
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(*desc);
    desc->dwFlags = D_DDSD_WIDTH | D_DDSD_HEIGHT | D_DDSD_PITCH | D_DDSD_PIXELFORMAT;
    desc->dwWidth = uint32_t(D().width);
    desc->dwHeight = uint32_t(D().height);
    desc->lPitch = D().pitch;
    desc->ddpfPixelFormat = DisplayPixelFormat();
    return D_DD_OK;
}

HRESULT DirectDraw::GetCaps(DDCAPS* driver, DDCAPS* hel) const
{
    for (DDCAPS* c : {driver, hel}) {
        if (!c) continue;
        // The caller's dwSize survives the clear.
        uint32_t size = c->dwSize;
        std::memset(c, 0, sizeof(*c));
        c->dwSize = size;
        // Totals are capped at 32 bits, and free memory is the budget minus usage floored at 0: a
        // budget of 8 MiB with 3 MiB used reports 5 MiB free.
        c->dwVidMemTotal = uint32_t(std::min<uint64_t>(D().config.videoMemoryBytes, 0xffffffffu));
        c->dwVidMemFree = uint32_t(std::min<uint64_t>(
            D().config.videoMemoryBytes - std::min(vidmemUsed_, D().config.videoMemoryBytes), 0xffffffffu));
        // Without overlay hardware the stretch limits say nothing; the probe's test surface fails.
        const DisplayConfig& cfg = D().config;
        c->dwMinOverlayStretch = 1000;
        c->dwMaxOverlayStretch = cfg.overlays ? cfg.overlayMaxStretch : 1000;
        if (cfg.overlays) {
            c->dwCaps |= cfg.overlayAlignCaps;
            c->dwAlignBoundarySrc = cfg.alignBoundarySrc;
            c->dwAlignSizeSrc = cfg.alignSizeSrc;
            c->dwAlignBoundaryDest = cfg.alignBoundaryDest;
            c->dwAlignSizeDest = cfg.alignSizeDest;
        }
        // The texture capability is advertised only when the 3D device is offered.
        if (Is3DDeviceOffered()) c->ddsCaps.dwCaps = D_DDSCAPS_TEXTURE;
    }
    return D_DD_OK;
}

HRESULT DirectDraw::GetDeviceIdentifier(DDDEVICEIDENTIFIER2* id, uint32_t) const
{
    if (!id) return D_DDERR_INVALIDPARAMS;
    // Identifies the device with fixed strings and a fixed version.
    std::memset(id, 0, sizeof(*id));
    std::strcpy(id->szDriver, "tarvo-display");
    std::strcpy(id->szDescription, "Tarvo software display");
    id->liDriverVersion = 0x0001000000000000ull;
    return D_DD_OK;
}

HRESULT DirectDraw::GetAvailableVidMem(const DDSCAPS2*, uint32_t* total, uint32_t* free) const
{
    // Uses the same arithmetic as GetCaps; the requested caps are ignored.
    uint64_t budget = D().config.videoMemoryBytes;
    if (total) *total = uint32_t(std::min<uint64_t>(budget, 0xffffffffu));
    if (free) *free = uint32_t(std::min<uint64_t>(budget - std::min(vidmemUsed_, budget), 0xffffffffu));
    return D_DD_OK;
}

HRESULT DirectDraw::CreateClipper(uint32_t, DirectDrawClipper** out, void*)
{
    if (!out) return D_DDERR_INVALIDPARAMS;
    *out = nullptr;
    // The injected failure happens after *out is nulled.
    if (D().failClipper) return D_DDERR_GENERIC;
    *out = new DirectDrawClipper();
    return D_DD_OK;
}

HRESULT DirectDraw::CreatePalette(uint32_t, const PALETTEENTRY* entries, DirectDrawPalette** out, void*)
{
    if (!out) return D_DDERR_INVALIDPARAMS;
    auto* p = new DirectDrawPalette();
    // Copies the whole entries array when entries is given.
    if (entries) std::memcpy(p->entries, entries, sizeof(p->entries));
    *out = p;
    return D_DD_OK;
}

// Succeeds without doing anything.
HRESULT DirectDraw::QueryOlderInterface() { return D_DD_OK; }

// Succeeds without doing anything.
HRESULT DirectDraw::FlipToGDISurface() { return D_DD_OK; }

HRESULT DirectDraw::GetVerticalBlankStatus(int* inBlank) const
{
    if (!inBlank) return D_DDERR_INVALIDPARAMS;
    Beam b = Now();
    *inBlank = b.phase >= BlankStart(b) ? 1 : 0;
    return D_DD_OK;
}

HRESULT DirectDraw::GetScanLine(uint32_t* line) const
{
    if (!line) return D_DDERR_INVALIDPARAMS;
    Beam b = Now();
    *line = uint32_t(b.phase * uint64_t(b.total) / b.period);
    return *line >= uint32_t(b.visible) ? D_DDERR_VERTICALBLANKINPROGRESS : D_DD_OK;
}

HRESULT DirectDraw::WaitForVerticalBlank(uint32_t, void*)
{
    Beam b = Now();
    uint64_t start = BlankStart(b);
    // Sleeps until the next blank start. Already inside the blank, it waits for the following
    // frame's: phase 15500 with the blank starting at 15328 waits 16666 - 15500 + 15328 = 16494
    // us.
    uint64_t wait = b.phase < start ? start - b.phase : b.period - b.phase + start;
    SleepMicroseconds(wait);
    return D_DD_OK;
}

HRESULT DirectDraw::CreateSurface(DDSURFACEDESC2* desc, DirectDrawSurface** out, void*)
{
    EnsureConfigured();
    if (!desc || !out) return D_DDERR_INVALIDPARAMS;
    *out = nullptr;
    DisplayState& d = D();
    // Caps count only when the caps flag is set.
    uint32_t caps = (desc->dwFlags & D_DDSD_CAPS) ? desc->ddsCaps.dwCaps : 0;
    uint32_t caps2 = (desc->dwFlags & D_DDSD_CAPS) ? desc->ddsCaps.dwCaps2 : 0;
    if (caps & D_DDSCAPS_OVERLAY) {
        if (!d.config.overlays) return D_DDERR_NOOVERLAYHW;
    }
    bool primary = caps & D_DDSCAPS_PRIMARYSURFACE;
    // A second primary is refused while the first is alive.
    if (primary && d.primary) return D_DDERR_PRIMARYSURFACEALREADYEXISTS;

    auto* s = new DirectDrawSurface();
    s->owner_ = this;
    if (primary) {
        // A primary takes the current framebuffer's size and format.
        s->width_ = d.width;
        s->height_ = d.height;
        s->format_ = DisplayPixelFormat();
    } else {
        // Other surfaces need an explicit size between 1 and kMaxSurfaceSide on each side.
        if (!(desc->dwFlags & D_DDSD_WIDTH) || !(desc->dwFlags & D_DDSD_HEIGHT) || desc->dwWidth == 0 ||
            desc->dwHeight == 0 || desc->dwWidth > kMaxSurfaceSide || desc->dwHeight > kMaxSurfaceSide) {
            delete s;
            return D_DDERR_INVALIDPARAMS;
        }
        s->width_ = int(desc->dwWidth);
        s->height_ = int(desc->dwHeight);
        if (desc->dwFlags & D_DDSD_PIXELFORMAT) {
            s->format_ = desc->ddpfPixelFormat;
            if (caps & D_DDSCAPS_ZBUFFER) {
                s->format_.dwFlags |= D_DDPF_ZBUFFER;
                // A depth format without a bit count becomes 16-bit.
                if (!s->format_.dwRGBBitCount) s->format_.dwRGBBitCount = 16;
            }
            // FOURCC formats are stored as 16 bits per pixel.
            if (s->format_.dwFlags & D_DDPF_FOURCC) s->format_.dwRGBBitCount = 16;
        } else if (caps & D_DDSCAPS_ZBUFFER) {
            s->format_ = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), D_DDPF_ZBUFFER, 0, 16, 0xffff, 0, 0, 0};
        } else {
            s->format_ = DisplayPixelFormat();
        }
    }
    s->bpp_ = int(s->format_.dwRGBBitCount);
    // The depth check runs after the format choice, so a supplied format with an unsupported bit
    // count is rejected here.
    if (s->bpp_ != 8 && s->bpp_ != 16 && s->bpp_ != 24 && s->bpp_ != 32) {
        delete s;
        return D_DDERR_INVALIDPARAMS;
    }
    // A primary shares the display's pitch; other surfaces round their row to 4 bytes.
    s->pitch_ = primary ? d.pitch : ((s->width_ * (s->bpp_ / 8)) + 3) & ~3;
    uint64_t bytes = uint64_t(s->pitch_) * uint64_t(s->height_);

    // Where it lives: system memory when asked, managed textures never count, video memory within the budget.
    bool managed = (caps & D_DDSCAPS_TEXTURE) && (caps2 & D_DDSCAPS2_TEXTUREMANAGE);
    bool system = (caps & D_DDSCAPS_SYSTEMMEMORY) != 0;
    uint32_t memCaps = 0;
    if (primary) {
        // A primary is reported in video memory but not charged, and managed textures are never
        // charged either.
        memCaps = D_DDSCAPS_VIDEOMEMORY | D_DDSCAPS_LOCALVIDMEM;
    } else if (system) {
        memCaps = D_DDSCAPS_SYSTEMMEMORY;
    } else if (managed) {
        memCaps = D_DDSCAPS_VIDEOMEMORY | D_DDSCAPS_LOCALVIDMEM;
    } else {
        // A flipping surface needs room for two copies. Over budget, surfaces that demand video
        // memory, or are textures, depth buffers or 3D targets, fail; others fall back to system
        // memory. Example: 0.5 MiB free and a 640x480x16 surface (614400 bytes) go to system
        // memory.
        uint64_t need = bytes * ((caps & D_DDSCAPS_FLIP) ? 2 : 1);
        if (vidmemUsed_ + need > d.config.videoMemoryBytes) {
            if (caps & D_DDSCAPS_VIDEOMEMORY || caps & D_DDSCAPS_TEXTURE || caps & D_DDSCAPS_ZBUFFER ||
                caps & D_DDSCAPS_3DDEVICE) {
                delete s;
                return D_DDERR_OUTOFVIDEOMEMORY;
            }
            memCaps = D_DDSCAPS_SYSTEMMEMORY;
        } else {
            memCaps = D_DDSCAPS_VIDEOMEMORY | D_DDSCAPS_LOCALVIDMEM;
            s->vidmemBytes_ = bytes;
            vidmemUsed_ += bytes;
        }
    }
    // The memory caps are replaced by where the surface actually went.
    s->caps_.dwCaps = (caps & ~(D_DDSCAPS_SYSTEMMEMORY | D_DDSCAPS_VIDEOMEMORY | D_DDSCAPS_LOCALVIDMEM)) | memCaps;
    s->caps_.dwCaps2 = caps2;
    // A primary has no pixels of its own; Bits() reads the display framebuffer.
    if (!primary) s->pixels_.assign(size_t(bytes), 0);
    // Touch gives the new surface a fresh generation.
    s->Touch();
    if (desc->dwFlags & D_DDSD_CKSRCBLT) {
        s->hasSrcKey_ = true;
        s->srcKey_ = desc->ddckCKSrcBlt;
    }
    surfaces_.push_back(s);
    if (primary) {
        d.primary = s;
        // With flip caps and a back-buffer count of at least 1, one back buffer is made with the
        // primary's geometry and charged to video memory. It is linked both ways, so Release and
        // Flip can find it.
        if ((caps & D_DDSCAPS_FLIP) && (desc->dwFlags & D_DDSD_BACKBUFFERCOUNT) && desc->dwBackBufferCount >= 1) {
            auto* back = new DirectDrawSurface();
            back->owner_ = this;
            back->width_ = s->width_;
            back->height_ = s->height_;
            back->format_ = s->format_;
            back->bpp_ = s->bpp_;
            back->pitch_ = s->pitch_;
            back->pixels_.assign(size_t(bytes), 0);
            back->Touch();
            back->caps_.dwCaps =
                (s->caps_.dwCaps & ~(D_DDSCAPS_PRIMARYSURFACE | D_DDSCAPS_FRONTBUFFER)) | D_DDSCAPS_BACKBUFFER;
            back->vidmemBytes_ = bytes;
            vidmemUsed_ += bytes;
            back->frontOf_ = s;
            s->backBuffer_ = back;
            s->caps_.dwCaps |= D_DDSCAPS_FRONTBUFFER;
            surfaces_.push_back(back);
        }
    }
    *out = s;
    return D_DD_OK;
}

// ---- surfaces ----

DirectDrawSurface::~DirectDrawSurface()
{
    // The DC, clipper, palette and depth buffer are released first, then the surface leaves its
    // owner's list and, if it is the display's primary, the display.
    if (dc_) gdidc::Free(dc_);
    if (clipper_) clipper_->Release();
    if (palette_) palette_->Release();
    if (zbuffer_) zbuffer_->Release();
    if (owner_) owner_->Forget(this);
    if (D().primary == this) D().primary = nullptr;
}

uint32_t DirectDrawSurface::Release()
{
    if (--refs_) return refs_;
    // Releasing the front buffer also releases its back buffer, after unlinking it so that its own
    // Release does not reach back.
    if (backBuffer_) {
        DirectDrawSurface* back = backBuffer_;
        backBuffer_ = nullptr;
        back->frontOf_ = nullptr;
        back->Release();
    }
    // A back buffer freed first detaches from its front.
    if (frontOf_) frontOf_->backBuffer_ = nullptr;
    delete this;
    return 0;
}

uint8_t* DirectDrawSurface::Bits()
{
    // Bumps the generation because the caller may write through the pointer.
    Touch();
    return const_cast<uint8_t*>(std::as_const(*this).Bits());
}

const uint8_t* DirectDrawSurface::Bits() const
{
    // A primary reads the shared framebuffer only while it is still the display's primary.
    if (IsPrimary() && D().primary == this) return D().fb.data();
    // A deferred depth fill is completed before anyone sees the words.
    if (depthFillPending_) FinishDepthFill();
    return pixels_.data();
}

void DirectDrawSurface::FinishDepthFill() const
{
    // The words were never handed out while the fill waited: it is done now, as it would have been.
    auto* self = const_cast<DirectDrawSurface*>(this);
    // The flag must be cleared before Fill, because Fill calls Bits(), which would otherwise come
    // back here without end.
    self->depthFillPending_ = false;
    self->Fill(RECT{0, 0, width_, height_}, depthFillValue_);
}

void DirectDrawSurface::Fill(const RECT& c, uint32_t value)
{
    // The rect must already be clipped to the surface.
    const int bytes = bpp_ / 8;
    uint8_t* first =
        const_cast<uint8_t*>(std::as_const(*this).Bits()) + size_t(c.top) * pitch_ + size_t(c.left) * bytes;
    const size_t rowBytes = size_t(c.right - c.left) * bytes;
    uint8_t pattern[4];
    // The value is encoded once in the surface's byte layout, so it can be tested for a repeated
    // byte: 0 in a 16-bit surface is.
    px::Write(pattern, bytes, value);
    if (std::all_of(pattern, pattern + bytes, [&](uint8_t b) { return b == pattern[0]; })) {
        // One byte repeated (black, most often, and every clear of a frame): set, rows at once where
        // they lie end to end.
        if (size_t(pitch_) == rowBytes)
            std::memset(first, pattern[0], rowBytes * size_t(c.bottom - c.top));
        else
            for (int y = c.top; y < c.bottom; ++y)
                std::memset(first + size_t(y - c.top) * pitch_, pattern[0], rowBytes);
    } else if (bytes == 4 && sizeof(wchar_t) == 4) {
        // A 32-bit word repeated (a frame's black keeps its unused top byte set): stored as a string
        // of words, which writes whole cache lines without reading them first.
        const wchar_t w = wchar_t(value);
        if (size_t(pitch_) == rowBytes)
            std::wmemset(reinterpret_cast<wchar_t*>(first), w, size_t(c.right - c.left) * size_t(c.bottom - c.top));
        else
            for (int y = c.top; y < c.bottom; ++y)
                std::wmemset(reinterpret_cast<wchar_t*>(first + size_t(y - c.top) * pitch_), w,
                             size_t(c.right - c.left));
    } else {
        // The first row pixel by pixel, the others copied from it.
        for (int x = c.left; x < c.right; ++x) px::Write(first + (x - c.left) * bytes, bytes, value);
        for (int y = c.top + 1; y < c.bottom; ++y) std::memcpy(first + size_t(y - c.top) * pitch_, first, rowBytes);
    }
}

// A single global counter gives every call, on any surface, a strictly larger generation.
void DirectDrawSurface::Touch()
{
    static std::atomic<uint64_t> generations{0};
    generation_ = ++generations;
}

bool DirectDrawSurface::Overlaps(const RECT& r) const
{
    // Any existing lock that intersects r blocks it.
    for (const RECT& l : locks_)
        if (Intersect(l, r)) return true;
    return false;
}

void DirectDrawSurface::MarkLost()
{
    // Managed textures survive a loss.
    bool managed = (caps_.dwCaps & D_DDSCAPS_TEXTURE) && (caps_.dwCaps2 & D_DDSCAPS2_TEXTUREMANAGE);
    if (!managed) lost_ = true;
}

void SimulateSurfaceLoss()
{
    // Only the live object's surfaces are lost; the primary first, as a focus change loses it.
    DisplayState& d = D();
    // Nothing is lost when no primary exists.
    if (d.primary) {
        DirectDraw* owner = d.primary->owner_;
        if (owner)
            for (DirectDrawSurface* s : owner->surfaces_) s->MarkLost();
    }
}

HRESULT DirectDrawSurface::IsLost() const { return lost_ ? D_DDERR_SURFACELOST : D_DD_OK; }

HRESULT DirectDrawSurface::Restore()
{
    if (!lost_) return D_DD_OK;
    lost_ = false;
    depthFillPending_ = false;
    // Non-primary contents are overwritten with a marker, and a pending depth fill is dropped, so
    // the content must be redrawn.
    if (!IsPrimary()) std::fill(pixels_.begin(), pixels_.end(), kRestoredSurfaceMarker);
    Touch();
    return D_DD_OK;
}

HRESULT DirectDrawSurface::Lock(const RECT* rect, DDSURFACEDESC2* desc, uint32_t, void*)
{
    if (!desc) return D_DDERR_INVALIDPARAMS;
    if (lost_) return D_DDERR_SURFACELOST;
    // A surface with an outstanding DC cannot be locked.
    if (dc_) return D_DDERR_SURFACEBUSY;
    RECT r = rect ? *rect : RECT{0, 0, width_, height_};
    if (!Inside(r, width_, height_)) return D_DDERR_INVALIDRECT;
    RECT test = r;
    // An empty rect is widened by one for the overlap test only, so even an empty lock conflicts:
    // {5,5,5,8} is tested as {5,5,6,8}. Locks on disjoint rects can coexist.
    if (test.left == test.right) test.right++;
    if (test.top == test.bottom) test.bottom++;
    if (Overlaps(test)) return D_DDERR_SURFACEBUSY;
    locks_.push_back(r);
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(*desc);
    desc->dwFlags = D_DDSD_WIDTH | D_DDSD_HEIGHT | D_DDSD_PITCH | D_DDSD_PIXELFORMAT | D_DDSD_CAPS | D_DDSD_LPSURFACE;
    desc->dwWidth = uint32_t(width_);
    desc->dwHeight = uint32_t(height_);
    desc->lPitch = pitch_;
    desc->ddpfPixelFormat = format_;
    desc->ddsCaps = caps_;
    // The pointer is to the rect's top-left pixel, while lPitch stays the whole row's.
    desc->lpSurface = Bits() + size_t(r.top) * pitch_ + size_t(r.left) * (bpp_ / 8);
    return D_DD_OK;
}

HRESULT DirectDrawSurface::Unlock(const RECT* rect)
{
    if (locks_.empty()) return D_DDERR_NOTLOCKED;
    // A null rect releases the oldest lock; a given rect must match one exactly.
    size_t i = 0;
    if (rect) {
        for (i = 0; i < locks_.size(); ++i) {
            const RECT& l = locks_[i];
            if (l.left == rect->left && l.top == rect->top && l.right == rect->right && l.bottom == rect->bottom) break;
        }
        if (i == locks_.size()) return D_DDERR_NOTLOCKED;
    }
    RECT shown = locks_[i];
    locks_.erase(locks_.begin() + long(i));
    Touch();
    // Unlocking the primary shows the region that was locked.
    if (IsPrimary()) ShowRect(shown);
    return D_DD_OK;
}

const PALETTEENTRY* DirectDrawSurface::PaletteEntries() const
{
    // A surface's own palette wins.
    if (palette_) return palette_->entries;
    // Without a palette of its own an 8-bit surface is seen through the display's palette.
    const DirectDrawSurface* primary = D().primary;
    return primary && primary->palette_ ? primary->palette_->entries : nullptr;
}

void DirectDrawSurface::ShowRect(const RECT& rect)
{
    DisplayState& d = D();
    // Only the live display primary with an owner is shown. The window comes from the clipper,
    // falling back to the cooperative window.
    if (!IsPrimary() || d.primary != this || !owner_) return;
    HWND hwnd = clipper_ && clipper_->Window() ? clipper_->Window() : owner_->CooperativeWindow();
    if (!hwnd) return;
    WindowFramebuffer fb;
    if (!LockWindowFramebuffer(hwnd, &fb)) return;
    px::Format src = px::FromDD(format_, PaletteEntries());
    px::Format dst = px::Xrgb8888();
    RECT shown{0, 0, 0, 0};
    if (d.fullScreen) {
        // The mode fills the window's framebuffer, nearest-scaled.
        RECT r = rect;
        // Full screen uses nearest scaling. A 640-wide mode on a 1280-wide window maps rect left
        // 10 to x0 20, and window column 21 reads source column 10.
        if (ClipTo(r, RECT{0, 0, width_, height_})) {
            int x0 = int(int64_t(r.left) * fb.width / width_), x1 = int(int64_t(r.right) * fb.width / width_);
            int y0 = int(int64_t(r.top) * fb.height / height_), y1 = int(int64_t(r.bottom) * fb.height / height_);
            for (int y = y0; y < y1; ++y) {
                int sy = int(int64_t(y) * height_ / fb.height);
                uint32_t* row =
                    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(fb.pixels) + size_t(y) * fb.pitch);
                const uint8_t* srow = Bits() + size_t(sy) * pitch_;
                for (int x = x0; x < x1; ++x) {
                    int sx = int(int64_t(x) * width_ / fb.width);
                    row[x] = px::ToRgb(px::Read(srow + sx * src.bytes, src.bytes), src);
                }
            }
            shown = RECT{x0, y0, x1, y1};
        }
    } else {
        // In windowed mode the primary is the desktop: the rect is cut to the client area, then to
        // the window framebuffer, and source pixels are read at desktop coordinates.
        RECT client = ClientOnDesktop(hwnd);
        RECT r = rect;
        if (ClipTo(r, client) && ClipTo(r, RECT{0, 0, width_, height_})) {
            RECT local{r.left - client.left, r.top - client.top, r.right - client.left, r.bottom - client.top};
            if (ClipTo(local, RECT{0, 0, fb.width, fb.height})) {
                px::ConvertRect(
                    reinterpret_cast<uint8_t*>(fb.pixels) + size_t(local.top) * fb.pitch + size_t(local.left) * 4,
                    fb.pitch, dst,
                    Bits() + size_t(local.top + client.top) * pitch_ + size_t(local.left + client.left) * src.bytes,
                    pitch_, src, local.right - local.left, local.bottom - local.top);
                shown = local;
            }
        }
    }
    bool any = shown.left < shown.right && shown.top < shown.bottom;
    // The window framebuffer is unlocked with the shown rect, or with none when nothing was drawn.
    UnlockWindowFramebuffer(hwnd, any ? &shown : nullptr, any ? 1 : 0);
}

HRESULT DirectDrawSurface::Blt(const RECT* dstRect, DirectDrawSurface* src, const RECT* srcRect, uint32_t flags,
                               const DDBLTFX* fx)
{
    // A lost or locked surface, or one with an outstanding DC, fails on either side.
    if (lost_ || (src && src->lost_)) return D_DDERR_SURFACELOST;
    if (!locks_.empty() || dc_ || (src && (!src->locks_.empty() || src->dc_))) return D_DDERR_SURFACEBUSY;
    RECT d = dstRect ? *dstRect : RECT{0, 0, width_, height_};
    if (d.left > d.right || d.top > d.bottom) return D_DDERR_INVALIDRECT;
    const int bytes = bpp_ / 8;
    if (flags & (D_DDBLT_COLORFILL | D_DDBLT_DEPTHFILL)) {
        if (!fx) return D_DDERR_INVALIDPARAMS;
        RECT c = d;
        // Fills with a windowed clipper are cut to the client area and silently skip off-window
        // rects; otherwise the rect must lie inside the surface.
        if (clipper_ && clipper_->Window() && !D().fullScreen) {
            if (!ClipTo(c, ClientOnDesktop(clipper_->Window()))) return D_DD_OK;
        } else if (!Inside(c, width_, height_)) {
            return D_DDERR_INVALIDRECT;
        }
        if (!ClipTo(c, RECT{0, 0, width_, height_})) return D_DD_OK;
        // A depth fill covering the whole depth surface is deferred until its words are next read
        // through Bits().
        if ((flags & D_DDBLT_DEPTHFILL) && (caps_.dwCaps & D_DDSCAPS_ZBUFFER) && c.left == 0 && c.top == 0 &&
            c.right == width_ && c.bottom == height_) {
            depthFillPending_ = true;
            depthFillValue_ = fx->dwFillColor;
            Touch();
            return D_DD_OK;
        }
        Fill(c, fx->dwFillColor);
        Touch();
        if (IsPrimary()) ShowRect(c);
        return D_DD_OK;
    }
    if (!src) return D_DDERR_INVALIDPARAMS;
    RECT s = srcRect ? *srcRect : RECT{0, 0, src->width_, src->height_};
    // The source must be inside and non-empty, while an empty destination succeeds without
    // drawing.
    if (!Inside(s, src->width_, src->height_) || s.left == s.right || s.top == s.bottom) return D_DDERR_INVALIDRECT;
    if (d.left == d.right || d.top == d.bottom) return D_DD_OK;
    // With a clipper the destination is cut to the window on the desktop, the source with it.
    RECT c = d;
    // With a windowed clipper, an off-window destination succeeds without drawing.
    if (clipper_ && clipper_->Window() && !D().fullScreen) {
        if (!ClipTo(c, ClientOnDesktop(clipper_->Window())) || !ClipTo(c, RECT{0, 0, width_, height_})) return D_DD_OK;
    } else if (!Inside(d, width_, height_)) {
        return D_DDERR_INVALIDRECT;
    }
    const int dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
    px::Format df = px::FromDD(format_, PaletteEntries());
    px::Format sf = px::FromDD(src->format_, src->PaletteEntries());
    const int sbytes = src->bpp_ / 8;
    // One source copy first: source and destination may be the same surface.
    std::vector<uint8_t> copy(size_t(sw) * sh * sbytes);
    for (int y = 0; y < sh; ++y)
        std::memcpy(copy.data() + size_t(y) * sw * sbytes,
                    std::as_const(*src).Bits() + size_t(s.top + y) * src->pitch_ + size_t(s.left) * sbytes,
                    size_t(sw) * sbytes);
    if (dw == sw && dh == sh) {
        // Clipping shifts the read position in the copy by the same amount it trimmed the
        // destination.
        px::ConvertRect(Bits() + size_t(c.top) * pitch_ + size_t(c.left) * bytes, pitch_, df,
                        copy.data() + size_t(c.top - d.top) * sw * sbytes + size_t(c.left - d.left) * sbytes,
                        sw * sbytes, sf, c.right - c.left, c.bottom - c.top);
    } else {
        bool same = px::SameLayout(df, sf);
        for (int y = c.top; y < c.bottom; ++y) {
            // Nearest scaling: doubling 2 source rows onto 4 reads source rows 0, 0, 1, 1.
            int sy = int(int64_t(y - d.top) * sh / dh);
            const uint8_t* srow = copy.data() + size_t(sy) * sw * sbytes;
            uint8_t* row = Bits() + size_t(y) * pitch_;
            for (int x = c.left; x < c.right; ++x) {
                int sx = int(int64_t(x - d.left) * sw / dw);
                uint32_t v = px::Read(srow + sx * sbytes, sbytes);
                // Identical layouts copy raw values; others convert through RGB.
                px::Write(row + x * bytes, bytes, same ? v : px::FromRgb(px::ToRgb(v, sf), df));
            }
        }
    }
    if (IsPrimary()) ShowRect(c);
    return D_DD_OK;
}

HRESULT DirectDrawSurface::BltFast(int x, int y, DirectDrawSurface* src, const RECT* srcRect, uint32_t flags)
{
    if (!src) return D_DDERR_INVALIDPARAMS;
    if (lost_ || src->lost_) return D_DDERR_SURFACELOST;
    if (!locks_.empty() || dc_ || !src->locks_.empty() || src->dc_) return D_DDERR_SURFACEBUSY;
    RECT s = srcRect ? *srcRect : RECT{0, 0, src->width_, src->height_};
    if (!Inside(s, src->width_, src->height_)) return D_DDERR_INVALIDRECT;
    int w = s.right - s.left, h = s.bottom - s.top;
    // BltFast neither clips nor stretches: the source must land wholly inside the destination.
    if (x < 0 || y < 0 || x + w > width_ || y + h > height_) return D_DDERR_INVALIDRECT;
    const int bytes = bpp_ / 8, sbytes = src->bpp_ / 8;
    px::Format df = px::FromDD(format_, PaletteEntries());
    px::Format sf = px::FromDD(src->format_, src->PaletteEntries());
    bool keyed = (flags & D_DDBLTFAST_SRCCOLORKEY) && src->hasSrcKey_;
    std::vector<uint8_t> copy(size_t(w) * h * sbytes);
    for (int r = 0; r < h; ++r)
        std::memcpy(copy.data() + size_t(r) * w * sbytes,
                    std::as_const(*src).Bits() + size_t(s.top + r) * src->pitch_ + size_t(s.left) * sbytes,
                    size_t(w) * sbytes);
    if (!keyed) {
        px::ConvertRect(Bits() + size_t(y) * pitch_ + size_t(x) * bytes, pitch_, df, copy.data(), w * sbytes, sf, w, h);
    } else {
        bool same = px::SameLayout(df, sf);
        for (int r = 0; r < h; ++r) {
            const uint8_t* srow = copy.data() + size_t(r) * w * sbytes;
            uint8_t* row = Bits() + size_t(y + r) * pitch_;
            for (int i = 0; i < w; ++i) {
                uint32_t v = px::Read(srow + i * sbytes, sbytes);
                // Keyed pixels are compared in the source's raw format, and the key range is
                // inclusive: a key of 0..0 skips only pixels whose raw value is 0.
                if (v >= src->srcKey_.dwColorSpaceLowValue && v <= src->srcKey_.dwColorSpaceHighValue) continue;
                px::Write(row + (x + i) * bytes, bytes, same ? v : px::FromRgb(px::ToRgb(v, sf), df));
            }
        }
    }
    if (IsPrimary()) ShowRect(RECT{x, y, x + w, y + h});
    return D_DD_OK;
}

HRESULT DirectDrawSurface::Flip(DirectDrawSurface*, uint32_t flags)
{
    if (!IsPrimary() || !backBuffer_) return D_DDERR_INVALIDOBJECT;
    if (lost_ || backBuffer_->lost_) return D_DDERR_SURFACELOST;
    if (!locks_.empty() || !backBuffer_->locks_.empty()) return D_DDERR_SURFACEBUSY;
    // Waits for the blank unless NOVSYNC is set.
    if (!(flags & D_DDFLIP_NOVSYNC) && owner_) owner_->WaitForVerticalBlank(D_DDWAITVB_BLOCKBEGIN, nullptr);
    // Swapping means the back buffer now holds the old front. When the sizes differ nothing is
    // swapped, but the whole screen is still shown.
    if (D().primary == this && D().fb.size() == backBuffer_->pixels_.size()) std::swap(D().fb, backBuffer_->pixels_);
    backBuffer_->Touch();
    ShowRect(RECT{0, 0, width_, height_});
    return D_DD_OK;
}

HRESULT DirectDrawSurface::GetAttachedSurface(const DDSCAPS2* caps, DirectDrawSurface** out)
{
    if (!caps || !out) return D_DDERR_INVALIDPARAMS;
    *out = nullptr;
    // The back buffer is looked up before the depth buffer.
    if ((caps->dwCaps & D_DDSCAPS_BACKBUFFER) && backBuffer_)
        *out = backBuffer_;
    else if ((caps->dwCaps & D_DDSCAPS_ZBUFFER) && zbuffer_)
        *out = zbuffer_;
    if (!*out) return D_DDERR_NOTFOUND;
    (*out)->AddRef();
    return D_DD_OK;
}

HRESULT DirectDrawSurface::AddAttachedSurface(DirectDrawSurface* surface)
{
    // Only a depth surface of the same size can be attached, one at a time; the attachment holds a
    // reference.
    if (!surface || !(surface->caps_.dwCaps & D_DDSCAPS_ZBUFFER) || zbuffer_) return D_DDERR_INVALIDPARAMS;
    if (surface->width_ != width_ || surface->height_ != height_) return D_DDERR_INVALIDPARAMS;
    zbuffer_ = surface;
    surface->AddRef();
    return D_DD_OK;
}

HRESULT DirectDrawSurface::DeleteAttachedSurface(uint32_t, DirectDrawSurface* surface)
{
    // A null surface detaches the current depth buffer.
    if (!zbuffer_ || (surface && surface != zbuffer_)) return D_DDERR_NOTFOUND;
    DirectDrawSurface* z = zbuffer_;
    zbuffer_ = nullptr;
    z->Release();
    return D_DD_OK;
}

HRESULT DirectDrawSurface::EnumAttachedSurfaces(void* context, EnumCallback callback)
{
    if (!callback) return D_DDERR_INVALIDPARAMS;
    // The back buffer comes before the depth buffer. Each surface passed to the callback gets a
    // reference, and a return of 0 stops.
    for (DirectDrawSurface* s : {backBuffer_, zbuffer_}) {
        if (!s) continue;
        DDSURFACEDESC2 desc;
        s->GetSurfaceDesc(&desc);
        s->AddRef();
        if (callback(s, &desc, context) == 0) break;
    }
    return D_DD_OK;
}

HRESULT DirectDrawSurface::SetColorKey(uint32_t flags, const DDCOLORKEY* key)
{
    if (!(flags & D_DDCKEY_SRCBLT)) return D_DDERR_INVALIDPARAMS;
    // A null key removes the source key.
    hasSrcKey_ = key != nullptr;
    if (key) srcKey_ = *key;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::GetColorKey(uint32_t flags, DDCOLORKEY* key) const
{
    if (!(flags & D_DDCKEY_SRCBLT) || !key || !hasSrcKey_) return D_DDERR_NOTFOUND;
    *key = srcKey_;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::SetClipper(DirectDrawClipper* clipper)
{
    // The AddRef comes before the Release, so setting the current clipper again cannot free it.
    if (clipper) clipper->AddRef();
    if (clipper_) clipper_->Release();
    clipper_ = clipper;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::SetPalette(DirectDrawPalette* palette)
{
    // The same ordering protects reassigning the current palette.
    if (palette) palette->AddRef();
    if (palette_) palette_->Release();
    palette_ = palette;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::GetSurfaceDesc(DDSURFACEDESC2* desc) const
{
    if (!desc) return D_DDERR_INVALIDPARAMS;
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(*desc);
    desc->dwFlags = D_DDSD_WIDTH | D_DDSD_HEIGHT | D_DDSD_PITCH | D_DDSD_PIXELFORMAT | D_DDSD_CAPS;
    desc->dwWidth = uint32_t(width_);
    desc->dwHeight = uint32_t(height_);
    desc->lPitch = pitch_;
    desc->ddpfPixelFormat = format_;
    desc->ddsCaps = caps_;
    if (hasSrcKey_) {
        desc->dwFlags |= D_DDSD_CKSRCBLT;
        desc->ddckCKSrcBlt = srcKey_;
    }
    return D_DD_OK;
}

HRESULT DirectDrawSurface::GetCaps(DDSCAPS2* caps) const
{
    if (!caps) return D_DDERR_INVALIDPARAMS;
    *caps = caps_;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::GetPixelFormat(DDPIXELFORMAT* format) const
{
    if (!format) return D_DDERR_INVALIDPARAMS;
    *format = format_;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::GetDC(HDC* dc)
{
    if (!dc) return D_DDERR_INVALIDPARAMS;
    if (lost_) return D_DDERR_SURFACELOST;
    if (!locks_.empty()) return D_DDERR_SURFACEBUSY;
    // Only one DC exists at a time, and while it does Lock, Blt and BltFast report busy.
    if (dc_) return D_DDERR_DCALREADYCREATED;
    dc_ = gdidc::MakeSurfaceDC(this);
    *dc = dc_;
    return D_DD_OK;
}

HRESULT DirectDrawSurface::ReleaseDC(HDC dc)
{
    if (!dc_ || dc != dc_) return D_DDERR_INVALIDPARAMS;
    gdidc::Free(dc_);
    dc_ = nullptr;
    Touch();
    // The whole primary is shown, since the DC may have drawn anywhere.
    if (IsPrimary()) ShowRect(RECT{0, 0, width_, height_});
    return D_DD_OK;
}

HRESULT DirectDrawSurface::UpdateOverlay(const RECT* srcRect, DirectDrawSurface* dest, const RECT* dstRect,
                                         uint32_t flags, void*)
{
    if (!(caps_.dwCaps & D_DDSCAPS_OVERLAY)) return D_DDERR_NOOVERLAYHW;
    if (!dest) return D_DDERR_INVALIDPARAMS;
    // Hide takes precedence over show.
    if (flags & D_DDOVER_HIDE) {
        overlayShown_ = false;
        return D_DD_OK;
    }
    if (!(flags & D_DDOVER_SHOW)) return D_DDERR_INVALIDPARAMS;
    const RECT src = srcRect ? *srcRect : RECT{0, 0, width_, height_};
    const RECT dst = dstRect ? *dstRect : RECT{0, 0, dest->width_, dest->height_};
    // Only the source rect is checked against this surface. The destination must merely be
    // non-empty, and both are only recorded.
    if (src.left < 0 || src.top < 0 || src.right > width_ || src.bottom > height_ || src.left >= src.right ||
        src.top >= src.bottom || dst.left >= dst.right || dst.top >= dst.bottom)
        return D_DDERR_INVALIDRECT;
    overlaySrc_ = src;
    overlayDst_ = dst;
    overlayShown_ = true;
    return D_DD_OK;
}

bool DirectDrawSurface::OverlayShown(RECT* src, RECT* dst) const
{
    // The stored rects are returned even while the overlay is hidden.
    if (src) *src = overlaySrc_;
    if (dst) *dst = overlayDst_;
    return overlayShown_;
}

}  // namespace plat
