// Direct3D start-up, shut-down, display loss and the texture-format table.
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"

// The one backend state. G_D3D_Initialize resets it whole, and its Started field makes Initialize
// and Terminate refuse to run twice.
D3DBackendState gD3D;

namespace {

void Log(const char* text) { WriteLogString(text); }

template <typename... Args>
void LogF(const char* format, Args... args)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    WriteLogString(buffer);
}

// A slot counts as empty while its colour bit depth is 0, which is what a value-initialised slot
// holds.
bool SlotEmpty(int slot) { return gD3D.TextureFormatTable[slot].Info.ColorBitDepth == 0; }

// Keeps the DirectDraw format and derives its widths and masks. SetupPixelFormatInfoFromDD takes
// the global-namespace type, so the plat format is copied into one byte for byte.
void FillSlot(int slot, const plat::DDPIXELFORMAT& format)
{
    TextureFormatSlot& s = gD3D.TextureFormatTable[slot];
    s.Format = format;
    ::DDPIXELFORMAT copy;
    std::memcpy(&copy, &format, sizeof copy);
    SetupPixelFormatInfoFromDD(&copy, &s.Info);
}

void CopySlot(int to, int from) { gD3D.TextureFormatTable[to] = gD3D.TextureFormatTable[from]; }

// Nulls the pointer after Release, so Record and G_D3D_ReacquireObject see the object as gone.
void ReleaseObjectPointer()
{
    if (gD3D.Object) gD3D.Object->Release();
    gD3D.Object = nullptr;
}

int ScreenBits() { return GetScreenColorBits(); }

}  // namespace

// Accepts only HAL or TnL HAL devices that can render at the screen depth; a depth other than 16
// or 32 matches nothing. Each match overwrites DeviceDesc, and a TnL HAL match stops the
// enumeration. As a result a TnL device wins; otherwise the last HAL device listed is kept.
plat::HRESULT G_D3D_EnumDeviceCallback(const char*, const char*, const plat::D3DDEVICEDESC7* desc, void* found)
{
    if (desc->deviceKind != plat::D3DDeviceKind::Hal && desc->deviceKind != plat::D3DDeviceKind::TnLHal)
        return plat::D_D3DENUMRET_OK;
    int bits = ScreenBits();
    uint32_t need = bits == 16 ? plat::D_DDBD_16 : bits == 32 ? plat::D_DDBD_32 : 0;
    if (!need || !(desc->dwDeviceRenderBitDepth & need)) return plat::D_D3DENUMRET_OK;
    *static_cast<int*>(found) = 1;
    gD3D.DeviceDesc = *desc;
    return desc->deviceKind == plat::D3DDeviceKind::TnLHal ? plat::D_D3DENUMRET_CANCEL : plat::D_D3DENUMRET_OK;
}

// Skips luminance, bump-map, alpha-only and FourCC formats. Alpha formats are sorted by mask and
// never set found: 0xF000 (4-bit alpha) goes to slot 2, 0xFF000000 to slots 3 and 5, and 0x8000
// (1-bit alpha) to slot 4. Plain 16- and 32-bit formats go to slots 0 and 1.
plat::HRESULT G_D3D_EnumTextureFormatCallback(plat::DDPIXELFORMAT* format, void* found)
{
    constexpr uint32_t kLuminance = 0x20000, kBumpMap = 0x40000 | 0x80000, kAlphaOnly = 0x2;
    if (format->dwFlags & (kLuminance | kBumpMap | kAlphaOnly | plat::D_DDPF_FOURCC)) return plat::D_D3DENUMRET_OK;
    PixelFormatInfo info{};
    ::DDPIXELFORMAT copy;
    std::memcpy(&copy, format, sizeof copy);
    SetupPixelFormatInfoFromDD(&copy, &info);
    if (format->dwFlags & plat::D_DDPF_ALPHAPIXELS) {
        switch (format->dwRGBAlphaBitMask) {
            case 0xF000:
                FillSlot(2, *format);
                break;
            case 0xFF000000:
                FillSlot(3, *format);
                FillSlot(5, *format);
                break;
            case 0x8000:
                FillSlot(4, *format);
                break;
            default:
                break;
        }
        return plat::D_D3DENUMRET_OK;
    }
    int slot = format->dwRGBBitCount == 16 ? 0 : format->dwRGBBitCount == 32 ? 1 : -1;
    if (slot < 0) return plat::D_D3DENUMRET_OK;
    // The first plain format of a size fills its slot. A later one replaces it only if it matches
    // the screen's pixel layout, so the screen's own format is preferred when the device offers
    // it.
    if (SlotEmpty(slot) || EqualPixelFormatInfo(&info, GetScreenColorData())) {
        FillSlot(slot, *format);
        *static_cast<int*>(found) = 1;
    }
    return plat::D_D3DENUMRET_OK;
}

// Takes the first format whose flags are exactly the Z-buffer flag and whose depth is 16 bits,
// then stops; any other format is passed over.
plat::HRESULT G_D3D_EnumZBufferFormatCallback(plat::DDPIXELFORMAT* format, void* found)
{
    if (!format) return plat::D_D3DENUMRET_CANCEL;
    if (format->dwFlags != plat::D_DDPF_ZBUFFER || format->dwRGBBitCount != 16) return plat::D_D3DENUMRET_OK;
    gD3D.ZBufferFormat = *format;
    *static_cast<int*>(found) = 1;
    return plat::D_D3DENUMRET_CANCEL;
}

// The order matters here. The device search fills DeviceDesc, whose kind the Z-buffer search and
// device creation both need, and texture formats are enumerated on the created device. After the
// object exists, each failure releases what was made and returns -1. A failed object query returns
// WriteLogString's result instead.
int G_D3D_Initialize()
{
    if (gD3D.Started) return -1;
    Log("Direct3D 関連の初期化を行います\n");
    // Clears every field, including the format table and Started, before anything is acquired.
    gD3D = D3DBackendState{};
    Log("Ｄｉｒｅｃｔ３Ｄオブジェクトを取得します\n");
    if (plat::QueryDirect3D(GetDirectDrawObjectPtr(), &gD3D.Object) != plat::D_DD_OK) {
        gD3D.Object = nullptr;
        return WriteLogString("Direct3Dオブジェクトの作成に失敗しました\n");
    }
    Log("Ｄｉｒｅｃｔ３Ｄオブジェクトを取得しました\n");

    int found = 0;
    if (gD3D.Object->EnumDevices(G_D3D_EnumDeviceCallback, &found) != plat::D_DD_OK || !found) {
        Log("現在の画面モードで使用できる描画デバイスが見つかりませんでした\n");
        ReleaseObjectPointer();
        return -1;
    }
    found = 0;
    if (gD3D.Object->EnumZBufferFormats(gD3D.DeviceDesc.deviceKind, G_D3D_EnumZBufferFormatCallback, &found) !=
            plat::D_DD_OK ||
        !found) {
        Log("使用可能なＺバッファが見つかりませんでした\n");
        G_D3D_DeleteAllDevices();
        ReleaseObjectPointer();
        return -1;
    }
    int index = G_D3D_CreateDevice(GetPrimarySurface());
    if (index < 0) {
        ReleaseObjectPointer();
        return -1;
    }
    gD3D.CurrentDevice = index;
    G_D3D_SetRenderTarget(GetPrimarySurface(), index);
    plat::Direct3DDevice* device = gD3DDevices[index].Device;
    // Sets the address mode on stages 3 down to 0. Only a failure on stage 0 aborts; failures on
    // stages 1 to 3 are ignored.
    for (int stage = 3; stage >= 0; --stage) {
        plat::HRESULT hr = device->SetTextureStageState(uint32_t(stage), plat::D_D3DTSS_ADDRESS,
                                                        uint32_t(gDrawState.TextureAddressMode));
        if (stage == 0 && hr != plat::D_DD_OK) {
            G_D3D_DeleteAllDevices();
            ReleaseObjectPointer();
            return -1;
        }
    }
    for (TextureFormatSlot& s : gD3D.TextureFormatTable) s = TextureFormatSlot{};
    found = 0;
    if (device->EnumTextureFormats(G_D3D_EnumTextureFormatCallback, &found) != plat::D_DD_OK || !found) {
        Log("使用可能なテクスチャフォーマットが見つかりませんでした\n");
        G_D3D_DeleteAllDevices();
        ReleaseObjectPointer();
        return -1;
    }
    // Fills empty slots from related ones: 32-bit plain from 16-bit, the other alpha slots from
    // the 4-bit and 8-bit alpha slots, and slots 6 to 8 from slots 0, 1 and 3. Slots 6 to 8 are
    // only ever filled here, since the callback never writes them.
    if (SlotEmpty(1)) CopySlot(1, 0);
    if (SlotEmpty(3)) CopySlot(3, 2);
    if (SlotEmpty(4)) CopySlot(4, 2);
    if (SlotEmpty(5)) CopySlot(5, 3);
    if (SlotEmpty(6)) CopySlot(6, 0);
    if (SlotEmpty(7)) CopySlot(7, 1);
    if (SlotEmpty(8)) CopySlot(8, 3);
    gD3D.TargetIsFront = 1;

    const plat::D3DDEVICEDESC7& d = gD3D.DeviceDesc;
    // Each limit takes the smaller of width and height. A device that reports 0 gets 256 as the
    // maximum and 32 as the minimum.
    gD3D.MinTextureSize = d.dwMinTextureWidth < d.dwMinTextureHeight ? d.dwMinTextureWidth : d.dwMinTextureHeight;
    gD3D.MaxTextureSize = d.dwMaxTextureWidth < d.dwMaxTextureHeight ? d.dwMaxTextureWidth : d.dwMaxTextureHeight;
    if (gD3D.MaxTextureSize == 0) gD3D.MaxTextureSize = 256;
    if (gD3D.MinTextureSize == 0) gD3D.MinTextureSize = 32;
    gD3D.CaptureMethodAlpha = gD3D.CaptureMethodOther = -1;
    gD3D.TargetNotRenderable = 0;

    IncreaseLogIndent();
    LogF("テクスチャ最大幅:%u 最小幅:%u ", unsigned(gD3D.MaxTextureSize), unsigned(gD3D.MinTextureSize));
    LogF("描画制限: D_D3DPTEXTURECAPS_POW2 = %d  D_D3DPTEXTURECAPS_SQUAREONLY = %d ",
         (d.dwTriTextureCaps & plat::D_D3DPTEXTURECAPS_POW2) ? 1 : 0,
         (d.dwTriTextureCaps & plat::D_D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0);
    Log("テクスチャピクセルフォーマット\n");
    Log("\t通常グラフィック用\n");
    for (int slot = 0; slot < 2; ++slot) {
        const PixelFormatInfo& i = gD3D.TextureFormatTable[slot].Info;
        LogF("\t\t BIT:%u  RED:%u  GREEN:%u  BLUE:%u ", unsigned(i.ColorBitDepth), unsigned(i.RW), unsigned(i.GW),
             unsigned(i.BW));
        LogF("\t\t RED:%06x GREEN:%06x BLUE:%06x \n", unsigned(i.RM), unsigned(i.GM), unsigned(i.BM));
    }
    Log("\tアルファチャンネル付きグラフィック用\n");
    for (int slot = 2; slot < 4; ++slot) {
        const PixelFormatInfo& i = gD3D.TextureFormatTable[slot].Info;
        LogF("\t\t BIT:%u  ALPHA:%u  RED:%u  GREEN:%u  BLUE:%u ", unsigned(i.ColorBitDepth), unsigned(i.AW),
             unsigned(i.RW), unsigned(i.GW), unsigned(i.BW));
        LogF("\t\t ALPHA:%08x RED:%08x GREEN:%08x BLUE:%08x \n", unsigned(i.AM), unsigned(i.RM), unsigned(i.GM),
             unsigned(i.BM));
    }
    DecreaseLogIndent();
    // Every start begins with the default draw state's vertex colour (white, opaque), not with
    // what an earlier start left.
    gD3DVertexDiffuse = 0xFFFFFFFF;
    Log("Direct3D 関連の初期化は正常に終了しました\n");
    gD3D.Started = 1;
    return 0;
}

// Ends any scene and unbinds the texture before deleting the 3D surfaces and devices, then drops
// the object; returns -1 if not started.
int G_D3D_Terminate()
{
    if (!gD3D.Started) return -1;
    Log("Direct3D 関連の終了処理を行います\n");
    G_D3D_EndScene();
    gD3D.TargetIsFront = 0;
    G_D3D_SetDeviceTexture(nullptr, gD3D.CurrentDevice);
    DeleteAllSurface3D();
    G_D3D_DeleteAllDevices();
    ReleaseObjectPointer();
    Log("Direct3D 関連の終了処理は正常に終了しました\n");
    gD3D.Started = 0;
    return 0;
}

// Drops the current device and the object but leaves Started set, so G_D3D_ReacquireObject can
// rebuild them later.
int G_D3D_ReleaseObject()
{
    if (!gD3D.Started) return -1;
    G_D3D_ReleaseDevice(gD3D.CurrentDevice);
    Log("Ｄｉｒｅｃｔ３Ｄオブジェクトを解放します\n");
    if (gD3D.Object) {
        ReleaseObjectPointer();
        Log("Ｄｉｒｅｃｔ３Ｄオブジェクトを解放しました\n");
    } else {
        Log("Ｄｉｒｅｃｔ３Ｄオブジェクトは既に解放されています\n");
    }
    return 0;
}

// Releases every 3D surface's surfaces before the device. The record's other cached state is kept
// for G_D3D_RecreateDevice.
int G_D3D_ReleaseDevice(int index)
{
    if (index < 0 || index >= kMaxDeviceRecords) return -1;
    ReleaseAllSurface3DSurfaces();
    D3DDeviceRecord& r = gD3DDevices[index];
    if (r.Device) {
        r.Device->Release();
        r.Device = nullptr;
    }
    // The batch and scene die with the device.
    r.InScene = 0;
    r.BatchCount = 0;
    Log("Ｄｉｒｅｃｔ３Ｄデバイスを削除しました\n");
    return 0;
}

// Returns 0 when not started or when the object already exists. Otherwise it queries the object
// again, points the current record at the present primary and draw-target surfaces, and rebuilds
// the device.
int G_D3D_ReacquireObject()
{
    if (!gD3D.Started) return 0;
    Log("Ｄｉｒｅｃｔ３Ｄオブジェクトを取得します\n");
    if (gD3D.Object) {
        Log("Ｄｉｒｅｃｔ３Ｄオブジェクトは既に取得されていますn");
        return 0;
    }
    if (plat::QueryDirect3D(GetDirectDrawObjectPtr(), &gD3D.Object) != plat::D_DD_OK) {
        gD3D.Object = nullptr;
        return WriteLogString("Direct3Dオブジェクトの作成に失敗しました\n");
    }
    Log("Ｄｉｒｅｃｔ３Ｄオブジェクトは正常に取得されました\n");
    D3DDeviceRecord& r = gD3DDevices[gD3D.CurrentDevice];
    r.CreationSurface = GetPrimarySurface();
    r.RenderTarget = GetDrawTargetSurface();
    return G_D3D_RecreateDevice(gD3D.CurrentDevice);
}

// Does nothing when the device already exists. While ResendAll is set, each setter below sends its
// state whatever the cache holds, so the new device receives the record's whole cached state.
// ResendAll is cleared only after the 3D surfaces are recreated.
int G_D3D_RecreateDevice(int index)
{
    if (index < 0 || index >= kMaxDeviceRecords || !gD3D.Object) return -1;
    D3DDeviceRecord& r = gD3DDevices[index];
    if (r.Device) return 0;
    Log("３Ｄデバイスを作成します... ");
    if (gD3D.Object->CreateDevice(gD3D.DeviceDesc.deviceKind, r.CreationSurface, &r.Device) != plat::D_DD_OK) {
        r.Device = nullptr;
        return WriteLogString("３Ｄデバイスの作成に失敗しました\n");
    }
    // Dithering is switched off on every newly created device.
    r.Device->SetRenderState(plat::D_D3DRENDERSTATE_DITHERENABLE, 0);
    Log("３Ｄデバイスの作成に成功しました\n");
    r.ResendAll = 1;
    // A target other than the creation surface is set again through G_D3D_SetRenderTarget;
    // otherwise the creation surface becomes the target.
    if (r.RenderTarget && r.RenderTarget != r.CreationSurface) {
        plat::DirectDrawSurface* target = r.RenderTarget;
        r.RenderTarget = nullptr;
        G_D3D_SetRenderTarget(target, index);
    } else {
        r.RenderTarget = r.CreationSurface;
    }
    G_D3D_SetDeviceTexture(nullptr, index);
    r.BatchCount = 0;
    // The batch is empty, so the write position restarts at the array for the current vertex type.
    r.WritePos = r.Arrays[r.VertexType];
    G_D3D_SetBlendSource(r.BlendMode, r.AlphaTest, r.TextureAlpha, index);
    G_D3D_SetCullState(r.CullFlag, index);
    G_D3D_SetDeviceFilter(r.Filter, index);
    G_D3D_FlushDeviceBatch(index);
    r.Device->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, uint32_t(r.ColorKey));
    const RectInt& a = gDrawState.DrawArea;
    G_D3D_SetDrawClipRect(a.left, a.top, a.right, a.bottom);
    G_D3D_ResendAllStates(index);
    G_D3D_ApplyBlendState(index);
    RecreateAllSurface3DSurfaces();
    r.ResendAll = 0;
    return 0;
}

// Slot layout: 0/1 plain, 2/3 alpha channel, 4/5 alpha test, 6/7 draw-valid without alpha, and 8
// draw-valid with any alpha at any depth. The odd slot covers any depth other than 16. For
// example, a 32-bit format with only AlphaTestFlag gives 5, and an alpha channel outranks an alpha
// test.
int G_D3D_GetTextureFormatIndex(const GraphFormat* f)
{
    bool second = f->ColorBitDepth != 16;
    if (f->DrawValid) return (f->AlphaChFlag || f->AlphaTestFlag) ? 8 : (second ? 7 : 6);
    if (f->AlphaChFlag) return second ? 3 : 2;
    if (f->AlphaTestFlag) return second ? 5 : 4;
    return second ? 1 : 0;
}

const plat::DDPIXELFORMAT* G_D3D_GetTexturePixelFormat(int slot)
{
    // Slots outside 0 to 8 give null.
    return slot >= 0 && slot < 9 ? &gD3D.TextureFormatTable[slot].Format : nullptr;
}

const PixelFormatInfo* G_D3D_GetTexturePixelFormatInfo(int slot)
{
    return slot >= 0 && slot < 9 ? &gD3D.TextureFormatTable[slot].Info : nullptr;
}

// Builds a GraphFormat from plain flags so a caller can look up the slot without one; any is32
// other than 0 means 32 bits.
const PixelFormatInfo* G_D3D_FindTexturePixelFormatInfo(int alphaCh, int alphaTest, int is32, int drawValid)
{
    GraphFormat f{};
    f.AlphaChFlag = uint8_t(alphaCh != 0);
    f.AlphaTestFlag = uint8_t(alphaTest != 0);
    f.DrawValid = uint8_t(drawValid != 0);
    f.ColorBitDepth = is32 ? 32 : 16;
    return G_D3D_GetTexturePixelFormatInfo(G_D3D_GetTextureFormatIndex(&f));
}

const plat::DDPIXELFORMAT* G_D3D_GetZBufferPixelFormat() { return &gD3D.ZBufferFormat; }
