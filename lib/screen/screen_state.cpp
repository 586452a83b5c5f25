// The DirectDraw device and the screen state: object, clipper, palette, display format, output
// flags, the blend tables, device loss and the getters the rest of the library reads.
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/com.h"
#include "screen/screen.h"
#include "softrender/blend_tables.h"
#include "softrender/draw_state.h"
#include "softrender/pixel_format.h"

// Holds the library's one DirectDraw device together with its clipper, palette, overlay probe
// result and the global screen record, and exposes them through small getters and setters.
// Start-up creates the device, fills in default size and colour depth, applies the screen mode,
// probes overlay formats and builds the blend tables; shut-down tears these down in reverse.
// Device loss is handled as a pair: ReleaseDirectDrawObjects drops surface data, display mode,
// palette, clipper and device, and RecreateDirectDrawObjects rebuilds device, display mode,
// surface data and clipper. Most functions do nothing when no device exists, and GDI output also
// counts as the screen being up.
ScreenStateRecord gScreenState;
plat::PALETTEENTRY ScreenPaletteEntries[256];
int UseMmxFlag = 1;

namespace {
plat::DirectDraw* g_dd = nullptr;
plat::DirectDrawClipper* g_clipper = nullptr;
plat::DirectDrawPalette* g_palette = nullptr;
// Copy of the driver capability block taken by ProbeOverlays; CopyDirectDrawCaps hands out all 380
// bytes of it.
uint8_t g_caps[380];
plat::HWND g_window = nullptr;

// Candidate overlay formats, tried in this order; rows line up with the first four entries of
// kOverlayNames.
constexpr plat::DDPIXELFORMAT kOverlayFormats[4] = {
    {32, plat::D_DDPF_FOURCC, plat::D_MAKEFOURCC('U', 'Y', 'V', 'Y'), 0, 0, 0, 0, 0},
    {32, plat::D_DDPF_FOURCC, plat::D_MAKEFOURCC('Y', 'U', 'Y', '2'), 0, 0, 0, 0, 0},
    {32, plat::D_DDPF_RGB, 0, 16, 0x7c00, 0x3e0, 0x1f, 0},
    {32, plat::D_DDPF_RGB, 0, 16, 0xf800, 0x7e0, 0x1f, 0},
};
// The trailing empty string ends the probe loop in ProbeOverlays, so the name table must stay one
// longer than kOverlayFormats.
const char* const kOverlayNames[5] = {" UYVY", " YUY2", " 16-bit RGB 5:5:5 ", " 16-bit RGB 5:6:5 ", ""};

void ToGlobal(const plat::DDPIXELFORMAT& in, DDPIXELFORMAT* out)
{
    static_assert(sizeof(plat::DDPIXELFORMAT) == sizeof(DDPIXELFORMAT));
    std::memcpy(out, &in, sizeof(in));
}

// Leaves OverlayFormatIndex at -1 unless a format is found, so every early return means no
// overlay.
void ProbeOverlays()
{
    gScreenState.OverlayFormatIndex = -1;
    if (gLibraryState.OsCode == 0x108) return;
    if (g_dd->QueryOlderInterface() != plat::D_DD_OK) return;
    plat::DDCAPS caps{};
    caps.dwSize = 380;
    g_dd->GetCaps(&caps, nullptr);
    std::memset(g_caps, 0, sizeof(g_caps));
    std::memcpy(g_caps, &caps, sizeof(caps));
    // When the driver's stretch limits reach these thresholds, overlays are refused outright and
    // no format is tried.
    if (caps.dwMinOverlayStretch >= 1000 && caps.dwMaxOverlayStretch >= 2000) {
        WriteLogString("オーバーレイサーフェスは使用しません\n");
        return;
    }
    // First format that gives a 16x16 overlay surface wins; later rows are not tried once one
    // succeeds.
    for (int row = 0; kOverlayNames[row][0]; ++row) {
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = plat::D_DDSD_CAPS | plat::D_DDSD_HEIGHT | plat::D_DDSD_WIDTH | plat::D_DDSD_PIXELFORMAT;
        desc.dwWidth = desc.dwHeight = 16;
        desc.ddsCaps.dwCaps = plat::D_DDSCAPS_OVERLAY | plat::D_DDSCAPS_VIDEOMEMORY;
        desc.ddpfPixelFormat = kOverlayFormats[row];
        plat::DirectDrawSurface* s = nullptr;
        if (g_dd->CreateSurface(&desc, &s, nullptr) != plat::D_DD_OK) continue;
        plat::DDSCAPS2 c{};
        s->GetCaps(&c);
        s->Release();
        // A surface the driver placed in system memory counts as a failure for that format, so the
        // next row is tried.
        if (c.dwCaps & plat::D_DDSCAPS_SYSTEMMEMORY) continue;
        gScreenState.OverlayFormatIndex = row;
        WriteLogFormat("オーバーレイサーフェスを使用します　　　%s", kOverlayNames[row]);
        return;
    }
    WriteLogString("オーバーレイサーフェスは使用しません\n");
}

// Integer ramp from lo to hi over n steps, rounding down; e.g. Ramp(3, 6, 0, 255) = 255*3/5 = 153.
// n must be above 1.
uint8_t Ramp(int i, int n, int lo, int hi) { return uint8_t(lo + (hi - lo) * i / (n - 1)); }
}  // namespace

// The default palette: the rows the program relies on, and a colour cube between them.
namespace {
uint8_t g_defaultPalette[256][3];
}
// Built once on first call and returned as the same static table after that.
const uint8_t (*GetDefaultScreenPalette())[3]
{
    static bool built = false;
    if (!built) {
        built = true;
        for (int i = 0; i < 256; ++i) {
            // Splits the index into a 6x7x6 colour cube: for i = 47, r = 5, g = 7 % 7 = 0, b =
            // 47/42 = 1, giving (255, 0, 51).
            int r = i % 6, g = (i / 6) % 7, b = (i / 42) % 6;
            g_defaultPalette[i][0] = Ramp(r, 6, 0, 255);
            g_defaultPalette[i][1] = Ramp(g, 7, 0, 255);
            g_defaultPalette[i][2] = Ramp(b, 6, 0, 255);
        }
        const uint8_t first[5][3] = {{0, 0, 0}, {14, 0, 0}, {0, 7, 28}, {14, 6, 0}, {30, 0, 0}};
        const uint8_t last[3][3] = {{253, 247, 192}, {253, 254, 239}, {255, 255, 255}};
        // The fixed rows overwrite cube entries 0 to 4 and 253 to 255 after the cube is filled, so
        // they take precedence.
        std::memcpy(g_defaultPalette[0], first, sizeof(first));
        std::memcpy(g_defaultPalette[253], last, sizeof(last));
    }
    return g_defaultPalette;
}

plat::HWND GetGraphicsWindow() { return g_window; }
void SetGraphicsWindow(plat::HWND window) { g_window = window; }
plat::DirectDraw* GetDirectDrawObjectPtr() { return g_dd; }
void* GetDirectDrawObject() { return g_dd; }
int IsDirectDrawOutput() { return gScreenState.GdiOutput ? 0 : 1; }
int IsSoftwareRenderMode() { return gScreenState.SoftwareRendering; }
int GetNoDirect3DFlag() { return gScreenState.NoDirect3D; }
int GetPresentVSyncFlag() { return gScreenState.VSync; }
int GetGDISurfaceMode() { return gScreenState.GdiSurfaceModeAsked; }
int GetDisplayModeChangedFlag() { return gScreenState.DisplayModeChanged; }
// Reports the screen as up when GDI output is selected, even with no device.
int IsScreenUp() { return gScreenState.GdiOutput || g_dd ? 1 : 0; }
int AreScreenBuffersMemImg() { return gScreenState.SoftwareRendering && gScreenState.DisplayColorBits != 8 ? 1 : 0; }

int GetScreenSize(int* w, int* h)
{
    // Unset sizes read as 640x480; either pointer may be null and is then skipped.
    if (w) *w = gScreenState.Width ? gScreenState.Width : 640;
    if (h) *h = gScreenState.Height ? gScreenState.Height : 480;
    return 0;
}
// An unset requested depth reads as 16 bits.
int GetScreenColorBits() { return gScreenState.RequestedColorBits ? gScreenState.RequestedColorBits : 16; }
int QueryScreenColorBits() { return GetScreenColorBits(); }
PixelFormatInfo* GetScreenColorData() { return &gScreenState.ScreenPixelFormatInfo; }
DDPIXELFORMAT* GetScreenDDPixelFormat()
{
    // One static buffer, refreshed on each call, so a pointer from an earlier call sees the latest
    // format.
    static DDPIXELFORMAT out;
    ToGlobal(gScreenState.ScreenDDPixelFormat, &out);
    return &out;
}
plat::DDPIXELFORMAT GetScreenPlatPixelFormat() { return gScreenState.ScreenDDPixelFormat; }
const plat::DDPIXELFORMAT* GetOverlayPixelFormat()
{
    if (gScreenState.OverlayFormatIndex == -1) return nullptr;
    int w, h;
    GetScreenSize(&w, &h);
    // An overlay format is offered only when the probe found one and the screen is at least
    // 640x400.
    return w >= 640 && h >= 400 ? &kOverlayFormats[gScreenState.OverlayFormatIndex] : nullptr;
}
void* CopyDirectDrawCaps(void* out)
{
    // The caller's buffer must hold the full 380 bytes of g_caps.
    std::memcpy(out, g_caps, sizeof(g_caps));
    return out;
}

// The renderer's screen facts: in software rendering colours are made in the memory screens' format.
int GetDisplayColorBits()
{
    // Software rendering reports 16 only when the requested depth is 16 and 32 otherwise; hardware
    // uses the display depth, or 32 while it is unset.
    return gScreenState.SoftwareRendering ? (GetScreenColorBits() == 16 ? 16 : 32)
                                          : (gScreenState.DisplayColorBits ? gScreenState.DisplayColorBits : 32);
}
const uint8_t* GetScreenPaletteEntries() { return reinterpret_cast<const uint8_t*>(ScreenPaletteEntries); }
const PixelFormatInfo* GetScreenPixelFormatInfo()
{
    // Memory-image format 0 serves 16-bit requests and format 1 every other depth.
    if (gScreenState.SoftwareRendering) return GetMemImgPixelFormatInfo(GetScreenColorBits() == 16 ? 0 : 1, 0, 0);
    // Before any screen exists colours are made for a 32-bit X8R8G8B8 display.
    if (!gScreenState.ScreenPixelFormatInfo.ColorBitDepth) return GetMemImgPixelFormatInfo(1, 0, 0);
    return &gScreenState.ScreenPixelFormatInfo;
}

int SetNoDirect3DFlag(int flag)
{
    // GDI output forces Direct3D off whatever flag is passed.
    gScreenState.NoDirect3D = gScreenState.GdiOutput ? 1 : flag;
    return 0;
}
int SetEndDirect3DBatchFlag(int flag) { return gScreenState.EndDirect3DScene = flag, 0; }
int SetPresentVSyncFlag(int flag) { return gScreenState.VSync = flag, 0; }
int SetDisplayModeChangedFlag(int flag)
{
    gScreenState.DisplayModeChanged = flag;
    // Returns 1, unlike the other setters here, which return 0.
    return 1;
}
int GetTempPrimaryFlag() { return gScreenState.TempPrimaryFlag; }

int SetTempPrimaryFlag(int flag)
{
    // Ignored once the device exists, so this must be set before start-up.
    if (!g_dd) gScreenState.TempPrimaryFlag = flag;
    return 0;
}
int CreateDirectDrawObject(plat::DirectDraw** out)
{
    WriteLogString("DirectDraw オブジェクトの取得を行います....  ");
    plat::DirectDraw* dd = nullptr;
    // The log call's result becomes the return value, and out is left unwritten.
    if (plat::DirectDrawCreate(&dd) != plat::D_DD_OK) return WriteLogString("オブジェクトの取得に失敗しました\n");
    WriteLogString("成功\n");
    WriteLogString("引き続き初期化処理... ");
    if (dd->Initialize(nullptr) != plat::D_DD_OK) {
        WriteLogString("DirectDrawオブジェクトの初期化に失敗しました\n");
        dd->Release();
        return -1;
    }
    WriteLogString("初期化に成功しました\n");
    WriteLogString("ビデオカードの情報\n");
    IncreaseLogIndent();
    SystemInfoRecord* info = GetSystemInfoRecord();
    uint8_t keys[256];
    plat::GetKeyboardState(keys);
    if (keys[plat::D_VK_SHIFT] & 0x80) {
        // Asking the driver is slow on some machines, so only a held Shift asks for the report.
        plat::DDDEVICEIDENTIFIER2 id{};
        dd->GetDeviceIdentifier(&id, 0);
        uint64_t v = id.liDriverVersion;
        // The 64-bit version splits into four 16-bit fields, high first: 0x0006000E000A0001 prints
        // as 6.14.10.1.
        WriteLogFormat("ビデオカードドライバ:%s バージョン:%u.%u.%u.%u ", id.szDriver, unsigned(v >> 48),
                       unsigned((v >> 32) & 0xffff), unsigned((v >> 16) & 0xffff), unsigned(v & 0xffff));
        WriteLogFormat("ドライバ記述:%s \n", id.szDescription);
        std::snprintf(info->DisplayDriverName, sizeof info->DisplayDriverName, "%.255s", id.szDriver);
        std::snprintf(info->DisplayDriverDescription, sizeof info->DisplayDriverDescription, "%.255s",
                      id.szDescription);
        plat::DDSCAPS2 caps{plat::D_DDSCAPS_VIDEOMEMORY, 0};
        uint32_t total = 0, free = 0;
        dd->GetAvailableVidMem(&caps, &total, &free);
        WriteLogFormat("ビデオメモリ総量:%.2fMB ビデオメモリ空き容量:%.2fMB", total / 1048576.0, free / 1048576.0);
        info->FreeVideoMemory = free;
        info->TotalVideoMemory = total;
    } else {
        // Without Shift held, the record gets empty names, zero free memory and a fixed total of
        // 16777216 bytes.
        info->DisplayDriverName[0] = '\0';
        info->DisplayDriverDescription[0] = '\0';
        info->FreeVideoMemory = 0;
        info->TotalVideoMemory = 16777216;
    }
    DecreaseLogIndent();
    *out = dd;
    return 0;
}

DirectDrawDeviceTableRecord DirectDrawDeviceTable;

// Creates a device for each enumerated adapter just to read its identity and caps, then releases
// it; it returns 1 in every case.
int EnumDirectDrawDeviceCallback(const uint8_t* guid, const char*, const char*, void* context, void*)
{
    auto* table = static_cast<DirectDrawDeviceTableRecord*>(context);
    plat::CoInitialize(nullptr);
    plat::DirectDraw* dd = nullptr;
    if (plat::DirectDrawCreate(&dd) != plat::D_DD_OK) return 1;
    if (dd->Initialize(guid) == plat::D_DD_OK) {
        DirectDrawDeviceInfo* entry = nullptr;
        // Takes the first free slot; when none is free the adapter is still opened and released
        // but not recorded.
        for (DirectDrawDeviceInfo& d : table->Devices) {
            if (!d.InUse) {
                entry = &d;
                break;
            }
        }
        if (entry) {
            std::memset(entry, 0, sizeof *entry);
            // A null guid leaves the Guid field zeroed by the memset above.
            if (guid) std::memcpy(entry->Guid, guid, sizeof entry->Guid);
            plat::DDDEVICEIDENTIFIER2 id{};
            dd->GetDeviceIdentifier(&id, 0);
            std::snprintf(entry->DriverName, sizeof entry->DriverName, "%s", id.szDriver);
            std::snprintf(entry->DriverDescription, sizeof entry->DriverDescription, "%s", id.szDescription);
            plat::DDCAPS caps{};
            caps.dwSize = sizeof caps;
            dd->GetCaps(&caps, nullptr);
            entry->TotalVideoMemory = caps.dwVidMemTotal;
            // Texture capability in the surface caps is what marks an adapter as having 3D.
            entry->Has3D = (caps.ddsCaps.dwCaps & plat::D_DDSCAPS_TEXTURE) ? 1 : 0;
            entry->InUse = 1;
            WriteLogFormat("ドライバドライバ:%s ", entry->DriverName);
            WriteLogFormat("ドライバ記述:%s ", entry->DriverDescription);
            WriteLogFormat("３Ｄ機能の有無:%s ", entry->Has3D ? "あり" : "なし");
            WriteLogFormat("ビデオメモリ総量:%.2fMB ビデオメモリ空き容量:%.2fMB ", caps.dwVidMemTotal / 1048576.0,
                           caps.dwVidMemFree / 1048576.0);
            WriteLogString("\n");
        }
    }
    dd->Release();
    plat::CoUninitialize();
    return 1;
}

int EnumDirectDrawDevices()
{
    WriteLogString("DirectDraw デバイスを列挙します\n");
    IncreaseLogIndent();
    // Cleared first so that InUse flags from an earlier run cannot be counted.
    std::memset(&DirectDrawDeviceTable, 0, sizeof DirectDrawDeviceTable);
    void* library = plat::DdLoadLibrary();
    if (!library) {
        WriteLogString("DDRAW.DLL のロードに失敗しました\n");
        DecreaseLogIndent();
        return -1;
    }
    plat::DdEnumerateExFn enumerate = plat::DdGetEnumerateProc(library);
    if (!enumerate) {
        WriteLogString("DirectDraw デバイスの列挙用関数のポインタ取得に失敗しました\n");
        plat::DdFreeLibrary(library);
        DecreaseLogIndent();
        return -1;
    }
    enumerate(EnumDirectDrawDeviceCallback, &DirectDrawDeviceTable, plat::D_DDENUM_ATTACHEDSECONDARYDEVICES);
    int count = 0;
    while (count < 10 && DirectDrawDeviceTable.Devices[count].InUse) ++count;
    DirectDrawDeviceTable.Count = count;
    plat::DdFreeLibrary(library);
    DecreaseLogIndent();
    return 0;
}

// Reads the 14-byte file header and 40-byte info header, then expects 256 four-byte palette
// entries right after them; out must hold 1024 bytes.
int LoadPaletteFromBmpFile(const char* name, void* out)
{
    FileAccessHandle file = OpenFileForRead(name, 0, 1);
    if (file == 0) return -1;
    uint8_t header[14];
    uint8_t info[40];
    if (ReadFileData(header, 1, sizeof header, file) != int(sizeof header) || header[0] != 'B' || header[1] != 'M' ||
        ReadFileData(info, 1, sizeof info, file) != int(sizeof info)) {
        CloseReadFile(file);
        return -1;
    }
    // Bytes 14 and 15 of the info header hold the bit depth, little-endian.
    int bits = info[14] | (info[15] << 8);
    if (bits != 8) {
        CloseReadFile(file);
        // A non-8-bit image returns 0 without touching out, so success does not prove out was
        // filled.
        return 0;
    }
    // A palette cut short is refused rather than handed back half written.
    uint8_t entries[256 * 4];
    int got = ReadFileData(entries, 1, sizeof entries, file);
    CloseReadFile(file);
    if (got != int(sizeof entries)) return -1;
    std::memcpy(out, entries, sizeof entries);
    return 0;
}

int CreateScreenClipper(plat::DirectDraw* object, plat::DirectDrawClipper** out, plat::HWND window)
{
    // Fails when either creating the clipper or binding it to the window fails; a created clipper
    // is released and out is nulled so no half-made object is kept.
    if (object->CreateClipper(0, out, nullptr) != plat::D_DD_OK || (*out)->SetHWnd(0, window) != plat::D_DD_OK) {
        if (*out) (*out)->Release();
        *out = nullptr;
        return WriteLogString("ＤｉｒｅｃｔＤｒａｗClipperオブジェクトの作成に失敗しました\n");
    }
    return 0;
}

int WritePaletteEntries()
{
    if (!g_palette) return 0;
    g_palette->SetEntries(0, 0, 256, ScreenPaletteEntries);
    // Reads the entries back so the shared array holds what the palette actually stored.
    g_palette->GetEntries(0, 0, 256, ScreenPaletteEntries);
    return 0;
}

namespace {
plat::HRESULT SetPaletteOnAttachedSurface(plat::DirectDrawSurface* s, plat::DDSURFACEDESC2*, void* ctx)
{
    s->SetPalette(static_cast<plat::DirectDrawPalette*>(ctx));
    // Releases the reference the enumeration hands to the callback; returning 1 moves on to the
    // next attached surface.
    s->Release();
    return 1;
}
}  // namespace

int CreateScreenPalette()
{
    // Acts only with a device, no existing palette and an 8-bit display, so repeated calls do
    // nothing.
    if (!g_dd || g_palette || gScreenState.DisplayColorBits != 8) return 0;
    const uint8_t(*pal)[3] = GetDefaultScreenPalette();
    // Overwrites the shared entries with the default palette; ReapplyScreenPalette saves them
    // first for this reason.
    for (int i = 0; i < 256; ++i) ScreenPaletteEntries[i] = plat::PALETTEENTRY{pal[i][0], pal[i][1], pal[i][2], 0};
    if (g_dd->CreatePalette(plat::D_DDPCAPS_8BIT, ScreenPaletteEntries, &g_palette, nullptr) != plat::D_DD_OK)
        ExitWithFatalError("パレットの作成に失敗しました");
    if (gMainSurfaces.Primary) gMainSurfaces.Primary->SetPalette(g_palette);
    // In window mode the back buffer is set directly; full-screen reaches every surface attached
    // to the primary.
    if (gLibraryState.WindowMode) {
        if (gMainSurfaces.Back) gMainSurfaces.Back->SetPalette(g_palette);
    } else if (gMainSurfaces.Primary) {
        gMainSurfaces.Primary->EnumAttachedSurfaces(g_palette, SetPaletteOnAttachedSurface);
    }
    return 0;
}

int ReleaseScreenPalette()
{
    if (g_palette) g_palette->Release();
    g_palette = nullptr;
    return 0;
}

// Restores the caller's colours after CreateScreenPalette loads the defaults; when a palette
// already exists, the saved entries are simply written again.
int ReapplyScreenPalette()
{
    if (QueryScreenColorBits() != 8) return 0;
    plat::PALETTEENTRY saved[256];
    std::memcpy(saved, ScreenPaletteEntries, sizeof(saved));
    CreateScreenPalette();
    std::memcpy(ScreenPaletteEntries, saved, sizeof(saved));
    WritePaletteEntries();
    return 0;
}

int ReadScreenColorFormat()
{
    // With a device, the format comes from the current display mode; otherwise from the
    // memory-image format.
    if (IsDirectDrawOutput() && g_dd) {
        plat::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof(desc);
        g_dd->GetDisplayMode(&desc);
        gScreenState.ScreenDDPixelFormat = desc.ddpfPixelFormat;
        DDPIXELFORMAT g;
        ToGlobal(desc.ddpfPixelFormat, &g);
        SetupPixelFormatInfoFromDD(&g, &gScreenState.ScreenPixelFormatInfo);
        const plat::DDPIXELFORMAT& f = desc.ddpfPixelFormat;
        WriteLogString("カラー情報\n");
        IncreaseLogIndent();
        WriteLogFormat("A:%08x  B:%08x  G:%08x  B:%08x", f.dwRGBAlphaBitMask, f.dwRBitMask, f.dwGBitMask, f.dwBBitMask);
        DecreaseLogIndent();
        gScreenState.DisplayColorBits = int(f.dwRGBBitCount);
        // Format codes: 5:6:5 is 0, 5:5:5 is 1, 8:8:8 is 2, anything else 3.
        if (f.dwRBitMask == 0xf800 && f.dwGBitMask == 0x7e0 && f.dwBBitMask == 0x1f)
            gScreenState.ScreenPixelFormatCode = 0;
        else if (f.dwRBitMask == 0x7c00 && f.dwGBitMask == 0x3e0 && f.dwBBitMask == 0x1f)
            gScreenState.ScreenPixelFormatCode = 1;
        else if (f.dwRBitMask == 0xff0000 && f.dwGBitMask == 0xff00 && f.dwBBitMask == 0xff)
            gScreenState.ScreenPixelFormatCode = 2;
        else
            gScreenState.ScreenPixelFormatCode = 3;
        return 0;
    }
    // Without a device only 16 and 32 bits are kept; any other depth becomes 16, and the codes 0
    // and 2 match the mapping above.
    if (gScreenState.DisplayColorBits != 16 && gScreenState.DisplayColorBits != 32) gScreenState.DisplayColorBits = 16;
    bool is16 = gScreenState.DisplayColorBits == 16;
    gScreenState.ScreenPixelFormatInfo = *GetMemImgPixelFormatInfo(is16 ? 0 : 1, 0, 0);
    gScreenState.ScreenPixelFormatCode = is16 ? 0 : 2;
    return 0;
}

int SetUpDirectDrawSystem()
{
    // Start-up runs once; a second call with the device alive returns -1 without change.
    if (g_dd) return -1;
    WriteLogString("DirectDraw 関連の初期化を行います\n");
    IncreaseLogIndent();
    if (gScreenState.GdiOutput) {
        SetNewGraphUse3D(0);
        SetNewGraphVideoMem(0);
        // Called before the device exists, so it only sets flags and does not reapply a screen
        // mode.
        SetHardwareRenderFlag(0);
    }
    if (CreateDirectDrawObject(&g_dd) < 0) ExitWithFatalError("DirectDrawオブジェクトの作成に失敗しました");
    if (IsDirectDrawOutput() && CreateScreenClipper(g_dd, &g_clipper, g_window) < 0)
        ExitWithFatalError("DirectDrawClipperオブジェクトの作成時にエラーが発生しました");
    if (!gScreenState.Width) gScreenState.Width = 640;
    if (!gScreenState.Height) gScreenState.Height = 480;
    if (!gScreenState.DisplayColorBits) gScreenState.DisplayColorBits = 16;
    // The requested depth follows the display depth when unset, e.g. both become 16 on a fresh
    // start.
    if (!gScreenState.RequestedColorBits) gScreenState.RequestedColorBits = gScreenState.DisplayColorBits;
    // A failed mode change tears down everything made so far before returning -1.
    if (ApplyScreenMode(-1, -1, -1, 1, -1) < 0) {
        DecreaseLogIndent();
        ShutDownDirectDrawSystem();
        return -1;
    }
    if (!gLibraryState.WindowRegion) {
        SetDrawTarget(-2);
        ClearDrawTarget();
        SetDrawTarget(-4);
    }
    SetEndDirect3DBatchFlag(1);
    UseMmxFlag = gLibraryState.MmxFlag;
    ProbeOverlays();
    DecreaseLogIndent();
    WriteLogString("DirectDraw 関連の初期化は正常に終了しました\n");
    BuildBlendTables();
    // Started is set only after the blend tables are built.
    gScreenState.Started = 1;
    return 0;
}

int ShutDownDirectDrawSystem()
{
    // The timer is killed first, even when there is nothing else to shut down.
    plat::KillTimer(g_window, kTempPrimaryCopyTimerId);
    if (IsDirectDrawOutput() && !g_dd) return 0;
    WriteLogString("DirectDraw 関連の終了処理をおこないます\n");
    IncreaseLogIndent();
    // Teardown order: palette, graph manager, 2D surfaces, Direct3D, main surfaces, clipper,
    // device, then the desktop display mode.
    if (IsDirectDrawOutput()) ReleaseScreenPalette();
    EndGraphManager();
    DeleteAllSurface2D();
    if (IsDirectDrawOutput()) G_D3D_Terminate();
    ReleaseMainScreenSurfaces();
    ReleaseScreenClipper();
    if (g_dd) {
        WriteLogString("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放します\n");
        g_dd->Release();
        g_dd = nullptr;
        WriteLogString("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放しました\n");
    }
    RestoreDesktopDisplayMode();
    DecreaseLogIndent();
    WriteLogString("DirectDraw 関連の終了処理は正常に終了しました\n");
    gScreenState.Started = 0;
    return 0;
}

int SetHardwareRenderFlag(int on)
{
    if (gScreenState.GdiOutput) on = 0;
    // Turning rendering off also selects GDI output and disables Direct3D, and GDI output forces
    // off on later calls, so a call with 0 followed by one with 1 stays in software rendering.
    if (!on) {
        SetNewGraphUse3D(0);
        SetNewGraphVideoMem(0);
        gScreenState.GdiOutput = 1;
        gScreenState.NoDirect3D = 1;
    }
    gScreenState.SoftwareRendering = on ? 0 : 1;
    // With a live device, graphs are deleted and the mode is reapplied; the draw target is
    // restored only for -4 and -2.
    if (g_dd) {
        int screen = gDrawState.DrawTarget;
        DeleteAllGraphs(0);
        ApplyScreenMode(-1, -1, -1, 1, -1);
        if (screen == -4 || screen == -2) SetDrawTarget(screen);
    }
    return 0;
}

int SetGDISurfaceMode(int on)
{
    // An enabled menu keeps the GDI surface on whatever is asked.
    int effective = (on == 1 || gLibraryState.MenuEnabled) ? 1 : 0;
    // When nothing changes, GdiSurfaceModeAsked is not updated either.
    if (effective == gScreenState.GdiSurfaceModeInEffect) return 0;
    gScreenState.GdiSurfaceModeAsked = on;
    // Without a device only the request is kept; the in-effect value stays, so the next call
    // compares again.
    if (!g_dd) return 0;
    if (effective) g_dd->FlipToGDISurface();
    RectInt clip = gDrawState.DrawArea;
    int screen = gDrawState.DrawTarget;
    // Setting these targets in turn and then restoring the saved target and clip rect rebuilds the
    // draw target for the new surface mode.
    SetDrawTarget(-2);
    SetDrawTarget(-4);
    SetDrawTarget(screen);
    SetDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
    gScreenState.GdiSurfaceModeInEffect = effective;
    return 0;
}

int ReleaseScreenClipper()
{
    if (g_clipper) g_clipper->Release();
    g_clipper = nullptr;
    return 0;
}

int RecreateScreenClipper()
{
    // Only with a device and DirectDraw output; a failure here ends the program.
    if (g_dd && IsDirectDrawOutput() && CreateScreenClipper(g_dd, &g_clipper, g_window) < 0)
        ExitWithFatalError("クリッパーオブジェクトの作成失敗しました");
    return 0;
}

plat::DirectDrawClipper* GetScreenClipper() { return g_clipper; }

int LeaveFullScreenDisplayMode()
{
    // Only full-screen runs where the mode was changed have anything to undo.
    if (gLibraryState.WindowMode || gScreenState.DisplayModeChanged != 1) return 0;
    if (IsDirectDrawOutput()) {
        if (g_dd) {
            // Cooperative level goes back to normal before the mode is restored.
            g_dd->SetCooperativeLevel(g_window, plat::D_DDSCL_NORMAL);
            g_dd->RestoreDisplayMode();
        }
        gScreenState.DisplayModeChanged = 0;
    } else {
        plat::ChangeDisplaySettingsA(nullptr, 0);
    }
    return 0;
}

int ReapplyDisplayMode()
{
    int bits = gScreenState.DisplayColorBits;
    // Passes both the desktop size and the screen size along with the window flag and the current
    // depth.
    return SetInitialDisplayMode(g_dd, gLibraryState.DesktopWidth, gLibraryState.DesktopHeight, gScreenState.Width,
                                 gScreenState.Height, bits, nullptr, &gScreenState.CooperativeFlags,
                                 gLibraryState.WindowMode, &gScreenState.DisplayModeChanged, g_window);
}

int ReleaseAllSurface2DData()
{
    if (IsDirectDrawOutput() && !g_dd) return 0;
    // Walks every slot up to the high-water mark and skips empty ones.
    for (int slot = 0; slot < GetSurface2DHighWater(); ++slot)
        if (Surface2D* s = GetSurface2DInSlot(slot)) ReleaseSurfaceDataSurface(s->SurfaceDataHandle);
    return 0;
}

int RecreateAllSurface2DData()
{
    if (IsDirectDrawOutput() && !g_dd) return 0;
    for (int slot = 0; slot < GetSurface2DHighWater(); ++slot)
        if (Surface2D* s = GetSurface2DInSlot(slot)) {
            CreateSurfaceDataSurface(s->SurfaceDataHandle);
            // The colour key is set again because each surface is freshly created.
            SetSurfaceDataColorKey(s->SurfaceDataHandle);
        }
    return 0;
}

int ReleaseDirectDrawObjects()
{
    WriteLogString("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放します\n");
    if (IsDirectDrawOutput() && !g_dd) {
        WriteLogString("既に解放されています\n");
        return 0;
    }
    // Surface data is released while the device still exists, before the display mode, palette,
    // clipper and device go.
    ReleaseAllSurface2DData();
    LeaveFullScreenDisplayMode();
    ReleaseScreenPalette();
    ReleaseScreenClipper();
    if (g_dd) g_dd->Release();
    g_dd = nullptr;
    WriteLogString("ＤｉｒｅｃｔＤｒａｗオブジェクトを解放しました\n");
    return 0;
}

int RecreateDirectDrawObjects()
{
    // Does nothing while a device exists, so it pairs with ReleaseDirectDrawObjects.
    if (g_dd) return 0;
    if (CreateDirectDrawObject(&g_dd) < 0)
        ExitWithFatalError("DirectDraw オブジェクトの作成処理時にエラーが発生しました");
    // Display mode comes before surface data, which comes before the clipper; the palette is not
    // rebuilt here.
    ReapplyDisplayMode();
    RecreateAllSurface2DData();
    RecreateScreenClipper();
    return 0;
}

// Used by the mode change, which drops and re-creates the object itself.
void ReplaceDirectDrawObject(plat::DirectDraw* dd) { g_dd = dd; }
