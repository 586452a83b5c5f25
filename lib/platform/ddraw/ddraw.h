// Our own display and DirectDraw-style surfaces.
//
// One virtual framebuffer stands for the screen: the desktop in window mode, the display mode in
// full screen. The primary surface is that framebuffer; what is written to the part covered by
// the library's window reaches the window's framebuffer (SDL window surface or headless memory).
// Display modes come from a configured list, refusals and failures are injectable, and the
// vertical blank runs on an injectable clock so that pacing is deterministic in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace plat {

using HRESULT = int32_t;

// Results.
constexpr HRESULT D_DD_OK = 0;
constexpr HRESULT D_DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT D_DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT D_DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT D_DDERR_INVALIDOBJECT = static_cast<HRESULT>(0x88760082u);
constexpr HRESULT D_DDERR_INVALIDRECT = static_cast<HRESULT>(0x88760096u);
constexpr HRESULT D_DDERR_NOOVERLAYHW = static_cast<HRESULT>(0x887600B4u);
constexpr HRESULT D_DDERR_NOTFOUND = static_cast<HRESULT>(0x887600FFu);
constexpr HRESULT D_DDERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D_DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601AEu);
constexpr HRESULT D_DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2u);
constexpr HRESULT D_DDERR_VERTICALBLANKINPROGRESS = static_cast<HRESULT>(0x88760219u);
constexpr HRESULT D_DDERR_HWNDSUBCLASSED = static_cast<HRESULT>(0x88760230u);
constexpr HRESULT D_DDERR_PRIMARYSURFACEALREADYEXISTS = static_cast<HRESULT>(0x88760234u);
constexpr HRESULT D_DDERR_HWNDALREADYSET = static_cast<HRESULT>(0x8876023Au);
constexpr HRESULT D_DDERR_EXCLUSIVEMODEALREADYSET = static_cast<HRESULT>(0x88760245u);
constexpr HRESULT D_DDERR_NOTLOCKED = static_cast<HRESULT>(0x88760248u);
constexpr HRESULT D_DDERR_UNSUPPORTEDMODE = static_cast<HRESULT>(0x8876024Eu);
constexpr HRESULT D_DDERR_NOEXCLUSIVEMODE = static_cast<HRESULT>(0x887601E1u);
constexpr HRESULT D_DDERR_CANTCREATEDC = static_cast<HRESULT>(0x88760241u);
constexpr HRESULT D_DDERR_DCALREADYCREATED = static_cast<HRESULT>(0x8876026Cu);

// Cooperative levels.
constexpr uint32_t D_DDSCL_FULLSCREEN = 0x1;
constexpr uint32_t D_DDSCL_NORMAL = 0x8;
constexpr uint32_t D_DDSCL_EXCLUSIVE = 0x10;

// Surface description fields.
constexpr uint32_t D_DDSD_CAPS = 0x1;
constexpr uint32_t D_DDSD_HEIGHT = 0x2;
constexpr uint32_t D_DDSD_WIDTH = 0x4;
constexpr uint32_t D_DDSD_PITCH = 0x8;
constexpr uint32_t D_DDSD_BACKBUFFERCOUNT = 0x20;
constexpr uint32_t D_DDSD_LPSURFACE = 0x800;
constexpr uint32_t D_DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t D_DDSD_CKSRCBLT = 0x10000;
constexpr uint32_t D_DDSD_TEXTURESTAGE = 0x100000;

// Surface capabilities.
constexpr uint32_t D_DDSCAPS_BACKBUFFER = 0x4;
constexpr uint32_t D_DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t D_DDSCAPS_FLIP = 0x10;
constexpr uint32_t D_DDSCAPS_FRONTBUFFER = 0x20;
constexpr uint32_t D_DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr uint32_t D_DDSCAPS_OVERLAY = 0x80;
constexpr uint32_t D_DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr uint32_t D_DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr uint32_t D_DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t D_DDSCAPS_3DDEVICE = 0x2000;
constexpr uint32_t D_DDSCAPS_VIDEOMEMORY = 0x4000;
constexpr uint32_t D_DDSCAPS_ZBUFFER = 0x20000;
constexpr uint32_t D_DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr uint32_t D_DDSCAPS2_TEXTUREMANAGE = 0x10;

// Pixel format flags.
constexpr uint32_t D_DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t D_DDPF_FOURCC = 0x4;
constexpr uint32_t D_DDPF_PALETTEINDEXED8 = 0x20;
constexpr uint32_t D_DDPF_RGB = 0x40;
constexpr uint32_t D_DDPF_ZBUFFER = 0x400;

// Lock, Blt, BltFast, Flip, colour keys, vertical blank, palette.
constexpr uint32_t D_DDLOCK_WAIT = 0x1;
constexpr uint32_t D_DDLOCK_READONLY = 0x10;
constexpr uint32_t D_DDLOCK_WRITEONLY = 0x20;
constexpr uint32_t D_DDBLT_COLORFILL = 0x400;
constexpr uint32_t D_DDBLT_WAIT = 0x1000000;
constexpr uint32_t D_DDBLT_DEPTHFILL = 0x2000000;
constexpr uint32_t D_DDBLTFAST_NOCOLORKEY = 0x0;
constexpr uint32_t D_DDBLTFAST_SRCCOLORKEY = 0x1;
constexpr uint32_t D_DDBLTFAST_WAIT = 0x10;
constexpr uint32_t D_DDFLIP_WAIT = 0x1;
constexpr uint32_t D_DDFLIP_NOVSYNC = 0x8;
constexpr uint32_t D_DDCKEY_SRCBLT = 0x8;
constexpr uint32_t D_DDWAITVB_BLOCKBEGIN = 0x1;
constexpr uint32_t D_DDPCAPS_8BIT = 0x4;
constexpr uint32_t D_DDPCAPS_ALLOW256 = 0x40;
constexpr uint32_t D_DDOVER_HIDE = 0x200;
constexpr uint32_t D_DDOVER_SHOW = 0x4000;
constexpr uint32_t D_DDCAPS_ALIGNBOUNDARYDEST = 0x2;
constexpr uint32_t D_DDCAPS_ALIGNSIZEDEST = 0x4;
constexpr uint32_t D_DDCAPS_ALIGNBOUNDARYSRC = 0x8;
constexpr uint32_t D_DDCAPS_ALIGNSIZESRC = 0x10;

constexpr uint32_t D_MAKEFOURCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

struct DDPIXELFORMAT {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwFourCC;
    uint32_t dwRGBBitCount;  // also the Z depth of a Z format
    uint32_t dwRBitMask;     // also the Z mask of a Z format
    uint32_t dwGBitMask;
    uint32_t dwBBitMask;
    uint32_t dwRGBAlphaBitMask;
};

struct DDCOLORKEY {
    uint32_t dwColorSpaceLowValue;
    uint32_t dwColorSpaceHighValue;
};

struct DDSCAPS2 {
    uint32_t dwCaps;
    uint32_t dwCaps2;
};

struct DDSURFACEDESC2 {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwHeight;
    uint32_t dwWidth;
    int32_t lPitch;
    uint32_t dwBackBufferCount;
    uint32_t dwTextureStage;
    void* lpSurface;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
};

struct DDBLTFX {
    uint32_t dwSize;
    uint32_t dwFillColor;  // raw pixel value; also the depth of a depth fill
};

// The capabilities the library reads (overlay stretch limits and alignments).
struct DDCAPS {
    uint32_t dwSize;
    uint32_t dwCaps;
    uint32_t dwMinOverlayStretch;
    uint32_t dwMaxOverlayStretch;
    uint32_t dwAlignBoundarySrc;
    uint32_t dwAlignSizeSrc;
    uint32_t dwAlignBoundaryDest;
    uint32_t dwAlignSizeDest;
    uint32_t dwVidMemTotal;
    uint32_t dwVidMemFree;
    DDSCAPS2 ddsCaps;  // the surface kinds the driver can make
};

struct DDDEVICEIDENTIFIER2 {
    char szDriver[512];
    char szDescription[512];
    uint64_t liDriverVersion;
};

struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags;
};

class DirectDraw;
class DirectDrawSurface;
class DirectDrawClipper;
class DirectDrawPalette;

class DirectDrawClipper {
public:
    HRESULT SetHWnd(uint32_t flags, HWND hwnd);
    HWND Window() const { return hwnd_; }
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

private:
    friend class DirectDraw;
    HWND hwnd_ = nullptr;
    uint32_t refs_ = 1;
};

class DirectDrawPalette {
public:
    HRESULT SetEntries(uint32_t flags, uint32_t start, uint32_t count, const PALETTEENTRY* entries);
    HRESULT GetEntries(uint32_t flags, uint32_t start, uint32_t count, PALETTEENTRY* entries) const;
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();
    PALETTEENTRY entries[256] = {};

private:
    uint32_t refs_ = 1;
};

class DirectDrawSurface {
public:
    HRESULT Lock(const RECT* rect, DDSURFACEDESC2* desc, uint32_t flags, void* event);
    HRESULT Unlock(const RECT* rect);
    HRESULT Blt(const RECT* dstRect, DirectDrawSurface* src, const RECT* srcRect, uint32_t flags, const DDBLTFX* fx);
    HRESULT BltFast(int x, int y, DirectDrawSurface* src, const RECT* srcRect, uint32_t flags);
    HRESULT Flip(DirectDrawSurface* target, uint32_t flags);
    HRESULT GetAttachedSurface(const DDSCAPS2* caps, DirectDrawSurface** out);
    HRESULT AddAttachedSurface(DirectDrawSurface* surface);
    HRESULT DeleteAttachedSurface(uint32_t flags, DirectDrawSurface* surface);
    using EnumCallback = HRESULT (*)(DirectDrawSurface* surface, DDSURFACEDESC2* desc, void* context);
    HRESULT EnumAttachedSurfaces(void* context, EnumCallback callback);
    HRESULT SetColorKey(uint32_t flags, const DDCOLORKEY* key);
    HRESULT GetColorKey(uint32_t flags, DDCOLORKEY* key) const;
    HRESULT SetClipper(DirectDrawClipper* clipper);
    HRESULT SetPalette(DirectDrawPalette* palette);
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) const;
    HRESULT GetCaps(DDSCAPS2* caps) const;
    HRESULT GetPixelFormat(DDPIXELFORMAT* format) const;
    HRESULT IsLost() const;
    HRESULT Restore();
    HRESULT GetDC(HDC* dc);
    HRESULT ReleaseDC(HDC dc);
    HRESULT UpdateOverlay(const RECT* srcRect, DirectDrawSurface* dest, const RECT* dstRect, uint32_t flags, void* fx);
    // Headless display: whether the overlay is shown, and where (its own rectangle and the one on
    // the surface it is shown over).
    bool OverlayShown(RECT* src = nullptr, RECT* dst = nullptr) const;
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

    // Layer helpers (not operations of the interface).
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Pitch() const { return pitch_; }
    int BytesPerPixel() const { return bpp_ / 8; }
    const DDPIXELFORMAT& Format() const { return format_; }
    // For writing: each call marks the contents changed, so write through it before the surface is
    // next read as a texture.
    uint8_t* Bits();
    const uint8_t* Bits() const;
    // Changes whenever the contents may have changed, and no two surfaces share one; 0 while a lock
    // or a DC may still change them, and for the primary (the display's).
    uint64_t Generation() const { return locks_.empty() && !dc_ && !IsPrimary() ? generation_ : 0; }
    bool IsPrimary() const { return (caps_.dwCaps & D_DDSCAPS_PRIMARYSURFACE) != 0; }
    void MarkLost();
    // The colours of an 8-bit surface: its own palette, else the display's (the primary's); null
    // when neither exists.
    const PALETTEENTRY* PaletteEntries() const;
    // Pushes a rectangle of the framebuffer (primary only) to the window that covers it.
    void ShowRect(const RECT& rect);

private:
    friend class DirectDraw;
    friend void SimulateSurfaceLoss();
    DirectDrawSurface() = default;
    ~DirectDrawSurface();
    bool Overlaps(const RECT& r) const;
    void Touch();
    void Fill(const RECT& r, uint32_t value);
    void FinishDepthFill() const;

    DirectDraw* owner_ = nullptr;
    int width_ = 0, height_ = 0, pitch_ = 0, bpp_ = 0;
    DDPIXELFORMAT format_{};
    DDSCAPS2 caps_{};
    std::vector<uint8_t> pixels_;  // the primary's are the display's framebuffer
    bool lost_ = false;
    bool hasSrcKey_ = false;
    DDCOLORKEY srcKey_{};
    std::vector<RECT> locks_;
    HDC dc_ = nullptr;
    DirectDrawClipper* clipper_ = nullptr;
    DirectDrawPalette* palette_ = nullptr;
    DirectDrawSurface* backBuffer_ = nullptr;  // flip chain
    DirectDrawSurface* frontOf_ = nullptr;     // the primary of a back buffer
    DirectDrawSurface* zbuffer_ = nullptr;
    bool overlayShown_ = false;
    RECT overlaySrc_{}, overlayDst_{};
    uint64_t vidmemBytes_ = 0;
    uint64_t generation_ = 0;
    uint32_t refs_ = 1;
    // A whole depth buffer's fill waits for the first read or write of its words: a device that
    // never tests depth never pays for the clear of every frame.
    bool depthFillPending_ = false;
    uint32_t depthFillValue_ = 0;
};

// The widest and highest surface CreateSurface makes (a primary excepted).
constexpr uint32_t kMaxSurfaceSide = 16384;

class DirectDraw {
public:
    HRESULT Initialize(const void* guid);
    HRESULT SetCooperativeLevel(HWND hwnd, uint32_t flags);
    HRESULT SetDisplayMode(uint32_t width, uint32_t height, uint32_t bits, uint32_t refresh, uint32_t flags);
    HRESULT RestoreDisplayMode();
    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) const;
    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) const;
    HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER2* id, uint32_t flags) const;
    HRESULT GetAvailableVidMem(const DDSCAPS2* caps, uint32_t* total, uint32_t* free) const;
    HRESULT CreateSurface(DDSURFACEDESC2* desc, DirectDrawSurface** out, void* outer);
    HRESULT CreateClipper(uint32_t flags, DirectDrawClipper** out, void* outer);
    HRESULT CreatePalette(uint32_t flags, const PALETTEENTRY* entries, DirectDrawPalette** out, void* outer);
    HRESULT WaitForVerticalBlank(uint32_t flags, void* event);
    HRESULT GetVerticalBlankStatus(int* inBlank) const;
    HRESULT GetScanLine(uint32_t* line) const;
    HRESULT FlipToGDISurface();
    // The query for the older interface that the overlay probe uses; it releases itself.
    HRESULT QueryOlderInterface();
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

    uint32_t CooperativeLevel() const { return coop_; }
    HWND CooperativeWindow() const { return coopWindow_; }
    uint64_t VideoMemoryUsed() const { return vidmemUsed_; }

private:
    friend class DirectDrawSurface;
    friend HRESULT DirectDrawCreate(DirectDraw** out);
    friend void SimulateSurfaceLoss();
    DirectDraw() = default;
    ~DirectDraw();
    void Forget(DirectDrawSurface* s);

    bool initialized_ = false;
    uint32_t coop_ = 0;
    HWND coopWindow_ = nullptr;
    bool modeSetByMe_ = false;
    uint64_t vidmemUsed_ = 0;
    std::vector<DirectDrawSurface*> surfaces_;
    uint32_t refs_ = 1;
};

// Creates the DirectDraw object (CoCreateInstance of the DirectDraw 7 class); failure injectable.
HRESULT DirectDrawCreate(DirectDraw** out);

// ---- the display ----

struct DisplayMode {
    int width, height, bits, refresh;  // refresh 0: the display's own rate
};

// The display's current framebuffer format, as GetDisplayMode reports it.
DDPIXELFORMAT DisplayPixelFormat();
void DisplayCurrentMode(int* width, int* height, int* bits);
// True while a full-screen display mode is set (the framebuffer is no longer the desktop).
bool DisplayInFullScreenMode();
// The display's refresh rate: the real one from SDL when known, else 60 Hz.
int DisplayRefreshRate();
// Scan lines of one frame including the blank.
int DisplayTotalScanLines();

// ChangeDisplaySettings, mapped onto the same mode change (null restores the desktop).
struct DEVMODEA {
    uint16_t dmSize;
    uint32_t dmFields;
    uint32_t dmBitsPerPel;
    uint32_t dmPelsWidth;
    uint32_t dmPelsHeight;
    uint32_t dmDisplayFrequency;
};
constexpr uint32_t D_DM_BITSPERPEL = 0x40000;
constexpr uint32_t D_DM_PELSWIDTH = 0x80000;
constexpr uint32_t D_DM_PELSHEIGHT = 0x100000;
constexpr uint32_t D_DM_DISPLAYFREQUENCY = 0x400000;
constexpr uint32_t D_CDS_FULLSCREEN = 0x4;
constexpr int32_t D_DISP_CHANGE_SUCCESSFUL = 0;
constexpr int32_t D_DISP_CHANGE_FAILED = -1;
constexpr int32_t D_DISP_CHANGE_BADMODE = -2;
int32_t ChangeDisplaySettingsA(const DEVMODEA* mode, uint32_t flags);

// The vertical blank runs on the kernel's installed clock (plat::CurrentClock), so a fake clock
// makes pacing deterministic.
uint64_t DisplayNowMicroseconds();

// ---- device enumeration, reached the way a program loads it from the system library ----

constexpr uint32_t D_DDENUM_ATTACHEDSECONDARYDEVICES = 0x1;
// guid is null for the primary display driver; returning 0 stops the enumeration.
using DdEnumerateExCallback = int (*)(const uint8_t* guid, const char* description, const char* driverName,
                                      void* context, void* monitor);
using DdEnumerateExFn = HRESULT (*)(DdEnumerateExCallback callback, void* context, uint32_t flags);
// Null when the library cannot be loaded.
void* DdLoadLibrary();
// Null when the entry point cannot be found.
DdEnumerateExFn DdGetEnumerateProc(void* library);
void DdFreeLibrary(void* library);

// ---- test and configuration hooks ----

struct DisplayConfig {
    int desktopWidth = 1024, desktopHeight = 768, desktopBits = 32;
    bool desktop16Is555 = false;     // a 16-bit desktop or mode as 5:5:5 instead of 5:6:5
    int refresh = 0;                 // 0: ask SDL, else 60
    std::vector<DisplayMode> modes;  // empty: a standard list
    uint64_t videoMemoryBytes = 16u << 20;
    bool overlays = false;
    // With overlays: the largest stretch (1000 = 1.0; from 2000 on the library takes the overlays
    // as unusable) and the alignment rules (D_DDCAPS_ALIGN* flags with their values).
    uint32_t overlayMaxStretch = 20000;
    uint32_t overlayAlignCaps = 0;
    uint32_t alignBoundarySrc = 0, alignSizeSrc = 0, alignBoundaryDest = 0, alignSizeDest = 0;
    bool offer3DDevice = true;  // false: the 3D device is refused (the software road)
};
// Replaces the display (desktop, modes, refusals) and forgets all injected failures.
void ConfigureDisplay(const DisplayConfig& config);
const DisplayConfig& CurrentDisplayConfig();
// Refuses one mode in SetDisplayMode / ChangeDisplaySettings (refresh -1: every refresh).
void InjectDisplayModeRefusal(int width, int height, int bits, int refresh);
void InjectDirectDrawCreateFailure(bool fail);
void InjectClipperCreateFailure(bool fail);
// The display library cannot be loaded, or lacks its enumeration entry point.
void InjectDdrawLibraryFailure(bool load, bool proc);
void InjectCooperativeLevelResult(HRESULT result);  // D_DD_OK clears
// Every surface of the object becomes lost (managed textures excepted), as on a focus loss.
void SimulateSurfaceLoss();
// The desktop's size or depth changed: WM_DISPLAYCHANGE is posted to the window.
void SimulateDesktopChange(int width, int height, int bits, HWND notify);
// Whether the 3D device is offered: TARVO_3D=off refuses it, TARVO_3D=on offers it, otherwise
// the display configuration says (offered by default).
bool Is3DDeviceOffered();

// Marker colour a restored surface is filled with, so un-reloaded pixels show in tests.
constexpr uint8_t kRestoredSurfaceMarker = 0xCD;

}  // namespace plat
