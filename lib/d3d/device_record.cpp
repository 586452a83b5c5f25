// The device record: the Direct3D device, a cache of every state the library sets, and the vertex
// batch that turns many drawing calls into one DrawPrimitive.
#include <cstdio>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"

// Keeps one record per Direct3D device in a fixed table, and each public setter takes a record
// index that Record turns into a live record. Each record caches every render and stage state it
// has set, so a repeated value costs nothing. Drawing code appends vertices to the record's batch
// through G_D3D_MakeBatchRoom, and the batch goes out as one DrawPrimitive. Any state change that
// would alter how queued vertices look first calls Send, so the queued vertices are drawn under
// the state they were written for. G_D3D_ResendAllStates raises ResendAll so that every setter
// skips its unchanged-value shortcut and pushes the cache back to the device.
D3DDeviceRecord gD3DDevices[kMaxDeviceRecords];
// Colour written into each batched vertex: alpha in the top byte, brightness RGB below it, rebuilt
// by G_D3D_SetBlendMode.
uint32_t gD3DVertexDiffuse = 0xFFFFFFFF;
// Reciprocals of the blend graph's size; they turn a pixel position inside the graph into a
// second-texture coordinate for dual-texture vertices.
float gD3DBlendGraphInvWidth = 0, gD3DBlendGraphInvHeight = 0;
float gD3DBlendGraphOffsetX = 0, gD3DBlendGraphOffsetY = 0;

namespace {

// These three tables are indexed by the record's VertexType, the same index as Arrays, so the
// format, the vertex size and the batch limit always match the array in use.
constexpr uint32_t kFvf[3] = {plat::kFvfColor, plat::kFvfTex, plat::kFvfDualTex};
constexpr size_t kStride[3] = {sizeof(ColorVertex), sizeof(TexVertex), sizeof(DualTexVertex)};
constexpr int kCapacity[3] = {kColorVertexCapacity, kTexVertexCapacity, kDualTexVertexCapacity};

// Returns null unless Direct3D is up, the index is in range and the slot is marked InUse; every
// per-device entry point relies on this check.
D3DDeviceRecord* Record(int index)
{
    if (!gD3D.Object || index < 0 || index >= kMaxDeviceRecords || !gD3DDevices[index].InUse) return nullptr;
    return &gD3DDevices[index];
}

// Empties the batch and points WritePos back at the start of the array for the current vertex
// type.
void ResetWritePos(D3DDeviceRecord& r)
{
    r.BatchCount = 0;
    r.WritePos = r.Arrays[r.VertexType];
}

// Sends the batch; under the quit or draw-nothing flag it is dropped instead.
void Send(D3DDeviceRecord& r)
{
    // The write position is reset even when nothing is drawn, so a dropped batch is discarded
    // rather than kept for later.
    if (r.BatchCount && !gLibraryState.QuitFlag && !r.DrawNothing && r.Device)
        r.Device->DrawPrimitive(uint32_t(r.PrimitiveType), kFvf[r.VertexType], r.Arrays[r.VertexType],
                                uint32_t(r.BatchCount), 0);
    ResetWritePos(r);
}

// The common shape of the single render-state setters.
int SetCachedState(int index, int* cache, uint32_t state, int value, bool flush, bool cacheFirst = false)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (*cache == value && !r->ResendAll) return 0;
    if (cacheFirst) *cache = value;
    if (flush) Send(*r);
    if (r->Device) r->Device->SetRenderState(state, uint32_t(value));
    *cache = value;
    return 0;
}

}  // namespace

// Takes the first free slot, or returns -1 when all kMaxDeviceRecords are taken. On a failed
// CreateDevice, InUse is still zero from the memset, so the slot stays free.
int G_D3D_CreateDevice(plat::DirectDrawSurface* surface)
{
    if (!gD3D.Object) return -1;
    int index = 0;
    while (index < kMaxDeviceRecords && gD3DDevices[index].InUse) ++index;
    if (index == kMaxDeviceRecords) return -1;
    D3DDeviceRecord& r = gD3DDevices[index];
    // Clearing the whole record makes every cached state, the scene flag and the batch count start
    // from zero before the defaults below are filled in.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    WriteLogString("３Ｄデバイスを作成します... ");
    if (gD3D.Object->CreateDevice(gD3D.DeviceDesc.deviceKind, surface, &r.Device) != plat::D_DD_OK) {
        r.Device = nullptr;
        return WriteLogString("３Ｄデバイスの作成に失敗しました\n");
    }
    // Each vertex array is pre-filled with a reciprocal homogeneous W of 1.
    for (ColorVertex& v : r.ColorVertices) v.Rhw = 1.0f;
    for (TexVertex& v : r.TexVertices) v.Rhw = 1.0f;
    for (DualTexVertex& v : r.DualTexVertices) {
        v.Rhw = 1.0f;
        v.Specular = 0xFFFFFFFF;
    }
    // Arrays is indexed by vertex type: 0 colour, 1 single texture, 2 dual texture.
    r.Arrays[0] = r.ColorVertices;
    r.Arrays[1] = r.TexVertices;
    r.Arrays[2] = r.DualTexVertices;
    plat::Direct3DDevice* d = r.Device;
    // All four texture stages start with point filtering and the draw state's address mode.
    for (uint32_t stage = 0; stage < 4; ++stage) {
        d->SetTextureStageState(stage, plat::D_D3DTSS_ADDRESS, uint32_t(gDrawState.TextureAddressMode));
        d->SetTextureStageState(stage, plat::D_D3DTSS_MAGFILTER, plat::D_D3DTFG_POINT);
        d->SetTextureStageState(stage, plat::D_D3DTSS_MINFILTER, plat::D_D3DTFG_POINT);
    }
    d->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYBLENDENABLE, 0);
    d->SetRenderState(plat::D_D3DRENDERSTATE_CULLMODE, plat::D_D3DCULL_NONE);
    d->SetRenderState(plat::D_D3DRENDERSTATE_LIGHTING, 0);
    d->SetRenderState(plat::D_D3DRENDERSTATE_TEXTUREPERSPECTIVE, 0);
    d->SetRenderState(plat::D_D3DRENDERSTATE_SHADEMODE, plat::D_D3DSHADE_FLAT);
    d->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, 0);
    d->SetRenderState(plat::D_D3DRENDERSTATE_DITHERENABLE, 0);
    // Each stage cache starts as texture and diffuse arguments with both operations disabled and
    // no texture bound.
    for (D3DStageCache& s : r.Stages)
        s = D3DStageCache{nullptr,
                          int16_t(plat::D_D3DTA_TEXTURE),
                          int16_t(plat::D_D3DTA_DIFFUSE),
                          int16_t(plat::D_D3DTOP_DISABLE),
                          int16_t(plat::D_D3DTA_TEXTURE),
                          int16_t(plat::D_D3DTA_DIFFUSE),
                          int16_t(plat::D_D3DTOP_DISABLE)};
    r.ZEnable = 1;
    r.ZWriteEnable = 0;
    r.ZFunc = 4;
    r.BorderParam = -1;
    r.Dirty = 1;
    r.TextureAddress = 3;
    r.ShadeMode = 1;
    r.CreationSurface = surface;
    // InUse has to be set before the calls below, because Record rejects a record that is not in
    // use.
    r.InUse = 1;
    r.VertexType = kTexVertexType;
    ResetWritePos(r);
    // Pushes the defaults just stored through the normal setters, so the device and the cache
    // agree from the start.
    G_D3D_ResendAllStates(index);
    WriteLogString("３Ｄデバイスの作成に成功しました\n");
    return index;
}

int G_D3D_DeleteDevice(int index)
{
    // Record is not used here, so a slot can be freed even after the Direct3D object is gone.
    if (index < 0 || index >= kMaxDeviceRecords || !gD3DDevices[index].InUse) return -1;
    D3DDeviceRecord& r = gD3DDevices[index];
    if (r.Device) r.Device->Release();
    // Clears InUse and every cached state, so the slot can be taken again by G_D3D_CreateDevice.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    WriteLogString("３Ｄデバイスの削除は正常に終了しました\n");
    return 0;
}

int G_D3D_DeleteAllDevices()
{
    for (int i = 0; i < kMaxDeviceRecords; ++i)
        if (gD3DDevices[i].InUse) G_D3D_DeleteDevice(i);
    return 0;
}

int G_D3D_FlushDeviceBatch(int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    Send(*r);
    return 0;
}

int G_D3D_FlushVertexBatch() { return G_D3D_FlushDeviceBatch(gD3D.CurrentDevice); }

// Reserves n vertices of the current vertex type on the current device and advances BatchCount;
// the caller fills them in. Example: with 10 triangle-list vertices queued and n = 6, the same
// type and room left, it returns the address of vertex 10 and BatchCount becomes 16.
void* G_D3D_MakeBatchRoom(int n, int primitiveType)
{
    D3DDeviceRecord* r = Record(gD3D.CurrentDevice);
    // A request larger than a whole array can never fit, so it gets null rather than an endless
    // flush.
    if (!r || n <= 0 || n > kCapacity[r->VertexType]) return nullptr;
    // A full batch goes out under the same flags as any flush: a dual-texture batch that should be
    // hidden (border parameter 255) stays hidden, and nothing is drawn after quit.
    if (r->BatchCount && (r->PrimitiveType != primitiveType || kCapacity[r->VertexType] < r->BatchCount + n)) Send(*r);
    r->PrimitiveType = primitiveType;
    // The address is recomputed from BatchCount, so a stale WritePos left by another path does no
    // harm.
    r->WritePos = static_cast<uint8_t*>(r->Arrays[r->VertexType]) + size_t(r->BatchCount) * kStride[r->VertexType];
    void* at = r->WritePos;
    r->BatchCount += n;
    r->WritePos = static_cast<uint8_t*>(at) + size_t(n) * kStride[r->VertexType];
    return at;
}

// Unlike G_D3D_MakeBatchRoom, this neither raises BatchCount nor moves WritePos; it only returns
// where the next triangle-list vertices would go. Before that it applies pending blend state and
// flushes if the primitive type differs or the vertices will not fit.
void* G_D3D_ReserveTriangleList(int index, int n)
{
    D3DDeviceRecord* r = Record(index);
    if (!r || n <= 0 || n > kCapacity[r->VertexType]) return nullptr;
    if (r->Dirty || r->TextureDirty) G_D3D_ApplyBlendState(index);
    if (!(r->PrimitiveType == plat::D_D3DPT_TRIANGLELIST && r->BatchCount + n <= kCapacity[r->VertexType])) {
        Send(*r);
        r->PrimitiveType = plat::D_D3DPT_TRIANGLELIST;
    }
    return static_cast<uint8_t*>(r->Arrays[r->VertexType]) + size_t(r->BatchCount) * kStride[r->VertexType];
}

int G_D3D_BeginScene(int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    // InScene makes repeated begins harmless, because BeginScene is issued once per scene.
    if (!r->InScene && r->Device) r->Device->BeginScene();
    r->InScene = 1;
    return 0;
}

int G_D3D_EndDeviceScene(int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (r->InScene) {
        // Queued vertices must be drawn before EndScene closes the scene they belong to.
        Send(*r);
        if (r->Device) r->Device->EndScene();
        r->InScene = 0;
    }
    return 0;
}

int G_D3D_EndScene() { return G_D3D_EndDeviceScene(gD3D.CurrentDevice); }

int G_D3D_SetDeviceTexture(plat::DirectDrawSurface* surface, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    // Any queued vertices were built for the old texture, so they go out before the change.
    if (surface == r->Texture && !r->ResendAll) return 0;
    Send(*r);
    r->TextureDirty = 1;
    // Dirty is raised only when the texture appears or disappears, since only that change needs
    // new blend operations; a swap from one texture to another only raises TextureDirty.
    if ((surface == nullptr) != (r->Texture == nullptr)) r->Dirty = 1;
    r->Texture = surface;
    return 0;
}

int G_D3D_SetRenderTarget(plat::DirectDrawSurface* surface, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (surface == r->RenderTarget && !r->ResendAll) return 0;
    // A null surface restores the surface the device was created on; if the target is already
    // null, nothing happens.
    if (surface) {
        Send(*r);
        if (r->Device) r->Device->SetRenderTarget(surface, 0);
        r->RenderTarget = surface;
    } else if (r->RenderTarget) {
        Send(*r);
        if (r->Device) r->Device->SetRenderTarget(r->CreationSurface, 0);
        r->RenderTarget = r->CreationSurface;
    }
    return 0;
}

int G_D3D_SetViewport(const D3DViewportCache* vp, int index)
{
    D3DDeviceRecord* r = Record(index);
    // A viewport needs a render target, so it is refused until one has been set.
    if (!r || !vp || !r->RenderTarget) return -1;
    // MinZ and MaxZ are not compared, so a call that changes only the depth range is skipped
    // unless ResendAll is raised.
    if (vp->X == r->Viewport.X && vp->Y == r->Viewport.Y && vp->Width == r->Viewport.Width &&
        vp->Height == r->Viewport.Height && !r->ResendAll)
        return 0;
    Send(*r);
    // The scene is closed before the viewport changes; the next draw opens it again through
    // BeginScene.
    G_D3D_EndDeviceScene(index);
    plat::D3DVIEWPORT7 v{vp->X, vp->Y, vp->Width, vp->Height, vp->MinZ, vp->MaxZ};
    plat::HRESULT hr = r->Device ? r->Device->SetViewport(&v) : plat::D_DDERR_INVALIDOBJECT;
    if (hr != plat::D_DD_OK) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "ビューポートのセットに失敗しました ErrorCode %x\n", unsigned(hr));
        return WriteLogString(buffer);
    }
    // The cache is updated only after the device accepts the viewport, so a failed call is retried
    // next time.
    r->Viewport = *vp;
    return 0;
}

int G_D3D_SetDeviceFilter(int filter, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    // Only 0 (point) and 1 (linear) are accepted; the filter is set on stages 0 to StagesInUse -
    // 1.
    if (filter != 0 && filter != 1) return -1;
    if (filter == r->Filter && !r->ResendAll) return 0;
    Send(*r);
    uint32_t value = filter ? plat::D_D3DTFG_LINEAR : plat::D_D3DTFG_POINT;
    if (r->Device)
        for (int stage = 0; stage < r->StagesInUse; ++stage) {
            r->Device->SetTextureStageState(uint32_t(stage), plat::D_D3DTSS_MAGFILTER, value);
            r->Device->SetTextureStageState(uint32_t(stage), plat::D_D3DTSS_MINFILTER, value);
        }
    r->Filter = filter;
    return 0;
}

int G_D3D_ResendAllStates(int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    // With ResendAll raised, each setter below skips its unchanged-value check and pushes its
    // cached value to the device.
    r->ResendAll = 1;
    if (r->RenderTarget) G_D3D_SetViewport(&r->Viewport, index);
    // The two calls leave the cache and the device with colour keying switched off.
    G_D3D_SetColorKeyState(r->ColorKey, index);
    G_D3D_SetColorKeyState(0, index);
    Send(*r);
    if (plat::Direct3DDevice* d = r->Device) {
        // Stages 0 and 3 take texture coordinate set 0, and stages 1 and 2 take set 1.
        static const uint32_t kCoordIndex[4] = {0, 1, 1, 0};
        for (uint32_t stage = 0; stage < 4; ++stage) {
            d->SetTextureStageState(stage, plat::D_D3DTSS_ADDRESS, uint32_t(r->TextureAddress));
            d->SetTextureStageState(stage, plat::D_D3DTSS_TEXCOORDINDEX, kCoordIndex[stage]);
        }
        d->SetRenderState(plat::D_D3DRENDERSTATE_TEXTUREPERSPECTIVE, uint32_t(r->Perspective));
        d->SetRenderState(plat::D_D3DRENDERSTATE_SHADEMODE, uint32_t(r->ShadeMode));
        d->SetRenderState(plat::D_D3DRENDERSTATE_COLORKEYENABLE, uint32_t(r->ColorKey));
        d->SetRenderState(plat::D_D3DRENDERSTATE_LIGHTING, uint32_t(r->Lighting));
        d->SetRenderState(plat::D_D3DRENDERSTATE_CULLMODE, plat::D_D3DCULL_NONE);
        d->SetRenderState(plat::D_D3DRENDERSTATE_DITHERENABLE, 0);
    }
    G_D3D_SetDeviceFilter(r->Filter, index);
    G_D3D_ApplyBlendState(index);
    G_D3D_SetZEnableState(r->ZEnable, index);
    G_D3D_SetZWriteState(r->ZWriteEnable, index);
    G_D3D_SetZFuncState(r->ZFunc, index);
    G_D3D_SetCullState(r->CullFlag, index);
    G_D3D_SetPerspectiveState(r->Perspective, index);
    G_D3D_SetShadeState(r->ShadeMode, index);
    // Lowered only at the end, so each setter called above sees it raised.
    r->ResendAll = 0;
    return 0;
}

int G_D3D_CopyDeviceState(int dest, int src)
{
    D3DDeviceRecord* d = Record(dest);
    D3DDeviceRecord* s = Record(src);
    if (!d || !s) return -1;
    // Copies the blend source and the filter through the usual setters, and the texture by hand,
    // so the destination sends its own batch before any of them changes.
    G_D3D_SetBlendSource(s->BlendMode, s->AlphaTest, s->TextureAlpha, dest);
    G_D3D_SetDeviceFilter(s->Filter, dest);
    if (s->Texture != d->Texture) {
        Send(*d);
        d->TextureDirty = 1;
        if ((s->Texture == nullptr) != (d->Texture == nullptr)) d->Dirty = 1;
        d->Texture = s->Texture;
    }
    return G_D3D_ApplyBlendState(dest);
}

plat::Direct3DDevice* G_D3D_GetDevice(int index)
{
    D3DDeviceRecord* r = Record(index);
    return r ? r->Device : nullptr;
}

plat::Direct3DDevice* G_D3D_GetCurrentDevice() { return G_D3D_GetDevice(gD3D.CurrentDevice); }

int G_D3D_SetZEnableState(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    // Any flag other than 1 is stored and sent as 0.
    return r ? SetCachedState(index, &r->ZEnable, plat::D_D3DRENDERSTATE_ZENABLE, flag == 1 ? 1 : 0, true) : -1;
}

int G_D3D_SetZWriteState(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    return r ? SetCachedState(index, &r->ZWriteEnable, plat::D_D3DRENDERSTATE_ZWRITEENABLE, flag, true) : -1;
}

int G_D3D_SetZFuncState(int func, int index)
{
    D3DDeviceRecord* r = Record(index);
    return r ? SetCachedState(index, &r->ZFunc, plat::D_D3DRENDERSTATE_ZFUNC, func, true) : -1;
}

int G_D3D_SetCullState(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (flag == r->CullFlag && !r->ResendAll) return 0;
    Send(*r);
    if (r->Device)
        r->Device->SetRenderState(plat::D_D3DRENDERSTATE_CULLMODE, flag ? plat::D_D3DCULL_CCW : plat::D_D3DCULL_NONE);
    r->CullFlag = flag;
    return 0;
}

int G_D3D_SetShadeState(int mode, int index)
{
    D3DDeviceRecord* r = Record(index);
    // The only single setter that stores the new value in the cache before the flush.
    return r ? SetCachedState(index, &r->ShadeMode, plat::D_D3DRENDERSTATE_SHADEMODE, mode, true, true) : -1;
}

int G_D3D_SetColorKeyState(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    return r ? SetCachedState(index, &r->ColorKey, plat::D_D3DRENDERSTATE_COLORKEYENABLE, flag, true) : -1;
}

int G_D3D_SetPerspectiveState(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    // Perspective and lighting changes do not flush the batch, so vertices already queued are
    // drawn with the new value.
    return r ? SetCachedState(index, &r->Perspective, plat::D_D3DRENDERSTATE_TEXTUREPERSPECTIVE, flag, false) : -1;
}

int G_D3D_SetTextureAddressState(int mode, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (mode == r->TextureAddress && !r->ResendAll) return 0;
    Send(*r);
    // The address mode is set on all four stages, not just those in use.
    if (r->Device)
        for (int stage = 3; stage >= 0; --stage)
            r->Device->SetTextureStageState(uint32_t(stage), plat::D_D3DTSS_ADDRESS, uint32_t(mode));
    r->TextureAddress = mode;
    return 0;
}

int G_D3D_SetLightingState(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    return r ? SetCachedState(index, &r->Lighting, plat::D_D3DRENDERSTATE_LIGHTING, flag, false) : -1;
}

// This state is not cached and does not flush the batch; it goes straight to the device.
int G_D3D_SetNormalizeNormals(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r || !r->Device) return -1;
    r->Device->SetRenderState(plat::D_D3DRENDERSTATE_NORMALIZENORMALS, uint32_t(flag));
    return 0;
}

int G_D3D_SetLight(int light, const void* data, int index)
{
    plat::Direct3DDevice* d = G_D3D_GetDevice(index);
    // Returns -1 both when the device is missing and when the call fails.
    return d && d->SetLight(uint32_t(light), data) == plat::D_DD_OK ? 0 : -1;
}

int G_D3D_EnableLight(int light, int enable, int index)
{
    plat::Direct3DDevice* d = G_D3D_GetDevice(index);
    return d && d->LightEnable(uint32_t(light), enable) == plat::D_DD_OK ? 0 : -1;
}

int G_D3D_SetMaterial(const void* material, int index)
{
    plat::Direct3DDevice* d = G_D3D_GetDevice(index);
    return d && d->SetMaterial(material) == plat::D_DD_OK ? 0 : -1;
}

int G_D3D_SetAmbient(uint32_t color, int index)
{
    plat::Direct3DDevice* d = G_D3D_GetDevice(index);
    return d && d->SetRenderState(plat::D_D3DRENDERSTATE_AMBIENT, color) == plat::D_DD_OK ? 0 : -1;
}

int G_D3D_SetDeviceWorldMatrix(const float* m, int index)
{
    // Returns 0 even when there is no device, so a dead index is not reported.
    if (plat::Direct3DDevice* d = G_D3D_GetDevice(index)) d->SetTransform(1, m);
    return 0;
}

int G_D3D_SetDeviceViewMatrix(const float* m, int index)
{
    if (plat::Direct3DDevice* d = G_D3D_GetDevice(index)) d->SetTransform(2, m);
    return 0;
}

int G_D3D_SetDeviceProjectionMatrix(const float* m, int index)
{
    if (plat::Direct3DDevice* d = G_D3D_GetDevice(index)) d->SetTransform(3, m);
    return 0;
}

int G_D3D_SetDrawFilterMode(int mode)
{
    if (!gD3D.Started) return -1;
    G_D3D_SetDeviceFilter(mode, gD3D.CurrentDevice);
    return 0;
}

int G_D3D_SetBlendMode()
{
    // The alpha is the low byte of the blend parameter when a blend mode is set, and fully opaque
    // otherwise. Example: mode on, parameter 0x180 and brightness 0xFF8040 give 0x80FF8040.
    uint32_t alpha = gDrawState.DrawBlendMode != 0 ? uint32_t(gDrawState.DrawBlendParam) & 0xFF : 255;
    gD3DVertexDiffuse = (alpha << 24) | (gDrawState.DrawBrightness & 0xFFFFFF);
    return 0;
}

int G_D3D_SetDrawBrightnessColor() { return G_D3D_SetBlendMode(); }

int G_D3D_SetDrawClipRect(int x1, int y1, int x2, int y2)
{
    // Nothing is set while the target cannot be rendered into, and 0 is still returned.
    if (gD3D.TargetNotRenderable) return 0;
    // A rectangle of zero width or height is refused.
    if (x1 == x2 || y1 == y2) return -1;
    int ox, oy;
    G_D3D_GetTargetOrigin(&ox, &oy);
    // The viewport stays inside the render target: the mask surface covers the screen only, whatever
    // the size of the draw screen it stands in for.
    if (const D3DDeviceRecord* r = Record(gD3D.CurrentDevice); r && r->RenderTarget) {
        if (x2 > r->RenderTarget->Width() - ox) x2 = r->RenderTarget->Width() - ox;
        if (y2 > r->RenderTarget->Height() - oy) y2 = r->RenderTarget->Height() - oy;
        if (x2 <= x1 || y2 <= y1) return -1;
    }
    // The viewport is expressed in render-target pixels, so the target origin is added to the
    // top-left corner only.
    D3DViewportCache v{uint32_t(x1 + ox), uint32_t(y1 + oy), uint32_t(x2 - x1), uint32_t(y2 - y1), 0.0f, 1.0f};
    return G_D3D_SetViewport(&v, gD3D.CurrentDevice);
}

int G_D3D_SetWorldMatrix(const float* m) { return G_D3D_SetDeviceWorldMatrix(m, gD3D.CurrentDevice); }
int G_D3D_SetViewMatrix(const float* m) { return G_D3D_SetDeviceViewMatrix(m, gD3D.CurrentDevice); }
int G_D3D_SetProjectionMatrix(const float* m) { return G_D3D_SetDeviceProjectionMatrix(m, gD3D.CurrentDevice); }

int G_D3D_SetZWrite(int)
{
    G_D3D_FlushVertexBatch();
    return 0;
}

int G_D3D_SetZFunc(int)
{
    G_D3D_FlushVertexBatch();
    return 0;
}
