/*
 * Implements the software 3D device: a process-wide configuration decides which devices, depth
 * formats and texture formats are enumerated, QueryDirect3D hands out a Direct3D object, and
 * CreateDevice binds a device to a 16- or 32-bit RGB target surface with default render and stage
 * states. The Set calls only check ranges and store values in plain arrays. On each draw, Draw
 * gathers those values, the target's memory and the bound textures into raster::Target and
 * raster::State, then feeds decoded vertices to the reference or the fast rasteriser. Surfaces
 * held as target or texture are AddRef'd, and released when replaced or when the device is
 * destroyed.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/d3d/d3d.h"
#include "platform/d3d/raster.h"

namespace plat {
namespace {

// Shared by every device and Direct3D object; S() gives the single instance, built on first use.
struct D3DState {
    Direct3DConfig config;
    Direct3DDevice* last = nullptr;
};

D3DState& S()
{
    static D3DState s;
    return s;
}

// A nonzero alpha mask also sets D_DDPF_ALPHAPIXELS, so SameFormat and LayoutOf count the alpha.
DDPIXELFORMAT Rgb(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = D_DDPF_RGB | (a ? D_DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    f.dwRGBAlphaBitMask = a;
    return f;
}

// In order: 5-6-5, 32-bit RGB without alpha, 1-5-5-5, 4-4-4-4 and 32-bit with 8 alpha bits; the
// vector is built anew on each call.
std::vector<DDPIXELFORMAT> StandardTextureFormats()
{
    return {Rgb(16, 0xF800, 0x7E0, 0x1F, 0), Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0), Rgb(16, 0x7C00, 0x3E0, 0x1F, 0x8000),
            Rgb(16, 0xF00, 0xF0, 0xF, 0xF000), Rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)};
}

// The layout of a 16- or 32-bit RGB surface, or false.
bool LayoutOf(const DirectDrawSurface* s, raster::Format* out)
{
    // FourCC, palette and depth formats are refused even when the RGB flag is also set.
    const DDPIXELFORMAT& f = s->Format();
    if ((f.dwFlags & (D_DDPF_FOURCC | D_DDPF_PALETTEINDEXED8 | D_DDPF_ZBUFFER)) || !(f.dwFlags & D_DDPF_RGB))
        return false;
    if (f.dwRGBBitCount != 16 && f.dwRGBBitCount != 32) return false;
    uint32_t alpha = (f.dwFlags & D_DDPF_ALPHAPIXELS) ? f.dwRGBAlphaBitMask : 0;
    *out = raster::MakeFormat(int(f.dwRGBBitCount), f.dwRBitMask, f.dwGBitMask, f.dwBBitMask, alpha);
    return true;
}

// Flags other than ALPHAPIXELS are ignored; an alpha mask counts only with that flag, so a 5-6-5
// format carrying a stray alpha mask but no flag matches plain 5-6-5.
bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b)
{
    uint32_t aa = (a.dwFlags & D_DDPF_ALPHAPIXELS) ? a.dwRGBAlphaBitMask : 0;
    uint32_t ba = (b.dwFlags & D_DDPF_ALPHAPIXELS) ? b.dwRGBAlphaBitMask : 0;
    return a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
           a.dwBBitMask == b.dwBBitMask && aa == ba;
}

bool IsTextureFormat(const DDPIXELFORMAT& f)
{
    // An empty configured list stands for the standard five, the same rule EnumTextureFormats
    // uses.
    const std::vector<DDPIXELFORMAT>& list =
        S().config.textureFormats.empty() ? StandardTextureFormats() : S().config.textureFormats;
    for (const DDPIXELFORMAT& t : list)
        if (SameFormat(t, f)) return true;
    return false;
}

}  // namespace

void ConfigureDirect3D(const Direct3DConfig& config) { S().config = config; }
const Direct3DConfig& CurrentDirect3DConfig() { return S().config; }
Direct3DDevice* LastCreatedDirect3DDevice() { return S().last; }

// *out is nulled before the other checks, so the caller sees null after any failure except a null
// out.
HRESULT QueryDirect3D(DirectDraw* dd, Direct3D** out)
{
    if (!out) return D_DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!dd) return D_DDERR_INVALIDOBJECT;
    if (!Is3DDeviceOffered()) return D_E_NOINTERFACE;
    *out = new Direct3D(dd);
    return D_DD_OK;
}

uint32_t Direct3D::Release()
{
    if (--refs_) return refs_;
    delete this;
    return 0;
}

// Every device is reported with the same description except deviceKind: power-of-two textures,
// 16-bit depth only, and the configured render depths and texture limits. A cancel stops the
// listing early and still returns D_DD_OK.
HRESULT Direct3D::EnumDevices(DeviceCallback callback, void* context)
{
    if (!callback) return D_DDERR_INVALIDPARAMS;
    const Direct3DConfig& c = S().config;
    D3DDEVICEDESC7 desc{};
    desc.dwTriTextureCaps = D_D3DPTEXTURECAPS_POW2;
    desc.dwDeviceRenderBitDepth = c.renderDepths;
    desc.dwDeviceZBufferBitDepth = D_DDBD_16;
    desc.dwMinTextureWidth = desc.dwMinTextureHeight = c.minTexture;
    desc.dwMaxTextureWidth = desc.dwMaxTextureHeight = c.maxTexture;
    // The software emulation comes first, as drivers list it; the library skips it.
    desc.deviceKind = D3DDeviceKind::Rgb;
    if (callback("RGB Emulation", "RGB Emulation", &desc, context) == D_D3DENUMRET_CANCEL) return D_DD_OK;
    if (c.hal) {
        desc.deviceKind = D3DDeviceKind::Hal;
        if (callback("Direct3D HAL", "Direct3D HAL", &desc, context) == D_D3DENUMRET_CANCEL) return D_DD_OK;
    }
    if (c.tnlHal) {
        desc.deviceKind = D3DDeviceKind::TnLHal;
        if (callback("Direct3D T&L HAL", "Direct3D T&L HAL", &desc, context) == D_D3DENUMRET_CANCEL) return D_DD_OK;
    }
    return D_DD_OK;
}

// The kind is ignored; the formats come in this order: 32 bits flagged with kStencil, then 16
// bits, then 32 bits.
HRESULT Direct3D::EnumZBufferFormats(D3DDeviceKind, FormatCallback callback, void* context)
{
    if (!callback) return D_DDERR_INVALIDPARAMS;
    constexpr uint32_t kStencil = 0x4000;
    DDPIXELFORMAT list[3] = {{sizeof(DDPIXELFORMAT), D_DDPF_ZBUFFER | kStencil, 0, 32, 0xFFFFFF00, 0xFF, 0, 0},
                             {sizeof(DDPIXELFORMAT), D_DDPF_ZBUFFER, 0, 16, 0xFFFF, 0, 0, 0},
                             {sizeof(DDPIXELFORMAT), D_DDPF_ZBUFFER, 0, 32, 0xFFFFFFFF, 0, 0, 0}};
    for (DDPIXELFORMAT& f : list)
        if (callback(&f, context) == D_D3DENUMRET_CANCEL) break;
    return D_DD_OK;
}

// The target must pass LayoutOf before the configured failure or the kind is checked. Only Hal and
// TnLHal are created, so the enumerated Rgb kind fails with D_DDERR_GENERIC.
HRESULT Direct3D::CreateDevice(D3DDeviceKind kind, DirectDrawSurface* surface, Direct3DDevice** out)
{
    if (!out) return D_DDERR_INVALIDPARAMS;
    *out = nullptr;
    raster::Format layout;
    if (!surface || !LayoutOf(surface, &layout)) return D_DDERR_INVALIDPARAMS;
    if (S().config.failCreateDevice || (kind != D3DDeviceKind::Hal && kind != D3DDeviceKind::TnLHal))
        return D_DDERR_GENERIC;
    Direct3DDevice* d = new Direct3DDevice();
    d->target_ = surface;
    surface->AddRef();
    // The default viewport covers the whole target with depth 0 to 1.
    d->viewport_ = D3DVIEWPORT7{0, 0, uint32_t(surface->Width()), uint32_t(surface->Height()), 0.0f, 1.0f};
    d->rs_[D_D3DRENDERSTATE_ZENABLE] = 1;
    d->rs_[D_D3DRENDERSTATE_SHADEMODE] = D_D3DSHADE_GOURAUD;
    d->rs_[D_D3DRENDERSTATE_CULLMODE] = D_D3DCULL_CCW;
    d->rs_[D_D3DRENDERSTATE_ZFUNC] = D_D3DCMP_LESSEQUAL;
    d->rs_[D_D3DRENDERSTATE_ALPHAFUNC] = D_D3DCMP_ALWAYS;
    d->rs_[D_D3DRENDERSTATE_SRCBLEND] = D_D3DBLEND_ONE;
    d->rs_[D_D3DRENDERSTATE_DESTBLEND] = D_D3DBLEND_ZERO;
    d->rs_[D_D3DRENDERSTATE_TEXTUREFACTOR] = 0xFFFFFFFF;
    // Stage 0 modulates the texture by the current colour and takes the texture's alpha; stages 1
    // to 3 are disabled. Each stage reads the coordinate set with its own index, clamps and
    // samples by point.
    for (uint32_t i = 0; i < 4; ++i) {
        d->tss_[i][D_D3DTSS_COLOROP] = i == 0 ? D_D3DTOP_MODULATE : D_D3DTOP_DISABLE;
        d->tss_[i][D_D3DTSS_COLORARG1] = D_D3DTA_TEXTURE;
        d->tss_[i][D_D3DTSS_COLORARG2] = D_D3DTA_CURRENT;
        d->tss_[i][D_D3DTSS_ALPHAOP] = i == 0 ? D_D3DTOP_SELECTARG1 : D_D3DTOP_DISABLE;
        d->tss_[i][D_D3DTSS_ALPHAARG1] = D_D3DTA_TEXTURE;
        d->tss_[i][D_D3DTSS_ALPHAARG2] = D_D3DTA_CURRENT;
        d->tss_[i][D_D3DTSS_TEXCOORDINDEX] = i;
        d->tss_[i][D_D3DTSS_ADDRESS] = D_D3DTADDRESS_CLAMP;
        d->tss_[i][D_D3DTSS_MAGFILTER] = D_D3DTFG_POINT;
        d->tss_[i][D_D3DTSS_MINFILTER] = D_D3DTFG_POINT;
    }
    // Each new device replaces the one recorded; the destructor clears the record only while it
    // still names itself.
    S().last = d;
    *out = d;
    return D_DD_OK;
}

Direct3DDevice::~Direct3DDevice()
{
    // Releases the references taken by SetTexture, CreateDevice and SetRenderTarget.
    for (DirectDrawSurface*& t : textures_)
        if (t) t->Release();
    if (target_) target_->Release();
    if (S().last == this) S().last = nullptr;
}

uint32_t Direct3DDevice::Release()
{
    if (--refs_) return refs_;
    delete this;
    return 0;
}

HRESULT Direct3DDevice::EnumTextureFormats(FormatCallback callback, void* context)
{
    if (!callback) return D_DDERR_INVALIDPARAMS;
    std::vector<DDPIXELFORMAT> list =
        S().config.textureFormats.empty() ? StandardTextureFormats() : S().config.textureFormats;
    for (DDPIXELFORMAT& f : list)
        if (callback(&f, context) == D_D3DENUMRET_CANCEL) break;
    return D_DD_OK;
}

HRESULT Direct3DDevice::SetRenderState(uint32_t state, uint32_t value)
{
    // The counter rises before the zero filter, so ignored values are still counted. Example:
    // SetRenderState(D_D3DRENDERSTATE_SRCBLEND, 0) leaves D_D3DBLEND_ONE in force.
    if (state >= 256) return D_DDERR_INVALIDPARAMS;
    ++stats_.renderStateSets;
    // 0 is no compare function or blend factor: keep the one in force.
    if (value == 0 && (state == D_D3DRENDERSTATE_ALPHAFUNC || state == D_D3DRENDERSTATE_SRCBLEND ||
                       state == D_D3DRENDERSTATE_DESTBLEND))
        return D_DD_OK;
    rs_[state] = value;
    return D_DD_OK;
}

HRESULT Direct3DDevice::GetRenderState(uint32_t state, uint32_t* value) const
{
    if (state >= 256 || !value) return D_DDERR_INVALIDPARAMS;
    *value = rs_[state];
    return D_DD_OK;
}

HRESULT Direct3DDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    // Stages 0 to 3 and types 0 to 31, the bounds of tss_.
    if (stage >= 4 || type >= 32) return D_DDERR_INVALIDPARAMS;
    ++stats_.stageStateSets;
    tss_[stage][type] = value;
    return D_DD_OK;
}

HRESULT Direct3DDevice::GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) const
{
    if (stage >= 4 || type >= 32 || !value) return D_DDERR_INVALIDPARAMS;
    *value = tss_[stage][type];
    return D_DD_OK;
}

HRESULT Direct3DDevice::SetTexture(uint32_t stage, DirectDrawSurface* texture)
{
    // A null texture unbinds the stage; a failing check returns before anything changes, so the
    // old binding stays.
    if (stage >= 4) return D_DDERR_INVALIDPARAMS;
    ++stats_.textureSets;
    if (texture) {
        raster::Format layout;
        if (!LayoutOf(texture, &layout) || !IsTextureFormat(texture->Format())) return D_DDERR_INVALIDPARAMS;
        uint32_t w = uint32_t(texture->Width()), h = uint32_t(texture->Height());
        const Direct3DConfig& c = S().config;
        // A minTexture of 0 is treated as 1, so a zero-sized surface is always refused.
        if (w < std::max(1u, c.minTexture) || h < std::max(1u, c.minTexture) || w > c.maxTexture || h > c.maxTexture)
            return D_D3DERR_TEXTURE_BADSIZE;
        texture->AddRef();
    }
    // The new texture was AddRef'd first, so binding the same surface again cannot drop its count
    // to zero here.
    if (textures_[stage]) textures_[stage]->Release();
    textures_[stage] = texture;
    return D_DD_OK;
}

HRESULT Direct3DDevice::SetViewport(const D3DVIEWPORT7* vp)
{
    // Counted even when the viewport is refused.
    ++stats_.viewportSets;
    if (!vp || !target_) return D_DDERR_INVALIDPARAMS;
    // The sums are 64-bit so they cannot wrap: dwX 0xFFFFFFF0 with dwWidth 0x20 would wrap to 0x10
    // in 32 bits and pass the bound.
    uint64_t x2 = uint64_t(vp->dwX) + vp->dwWidth, y2 = uint64_t(vp->dwY) + vp->dwHeight;
    if (vp->dwWidth == 0 || vp->dwHeight == 0 || x2 > uint64_t(target_->Width()) || y2 > uint64_t(target_->Height()))
        return D_DDERR_INVALIDPARAMS;
    viewport_ = *vp;
    return D_DD_OK;
}

HRESULT Direct3DDevice::GetViewport(D3DVIEWPORT7* vp) const
{
    if (!vp) return D_DDERR_INVALIDPARAMS;
    *vp = viewport_;
    return D_DD_OK;
}

HRESULT Direct3DDevice::SetRenderTarget(DirectDrawSurface* surface, uint32_t)
{
    ++stats_.renderTargetSets;
    raster::Format layout;
    // AddRef comes before Release for the same reason as in SetTexture. A viewport larger than the
    // new target is cut to the target in Draw.
    if (!surface || !LayoutOf(surface, &layout)) return D_DDERR_INVALIDPARAMS;
    surface->AddRef();
    if (target_) target_->Release();
    target_ = surface;  // the viewport stays as it is
    return D_DD_OK;
}

HRESULT Direct3DDevice::Load(DirectDrawSurface* dest, const POINT* destPoint, DirectDrawSurface* src,
                             const RECT* srcRect, uint32_t)
{
    // The formats must match in bits and masks; the flags ignored.
    if (!dest || !src || !SameFormat(dest->Format(), src->Format())) return D_DDERR_INVALIDPARAMS;
    if (dest->IsLost() || src->IsLost()) return D_DDERR_SURFACELOST;
    // With no rectangle the whole source is copied, and with no point it goes to 0,0; the whole
    // region must fit both surfaces, or nothing is copied.
    RECT r = srcRect ? *srcRect : RECT{0, 0, src->Width(), src->Height()};
    int dx = destPoint ? destPoint->x : 0, dy = destPoint ? destPoint->y : 0;
    if (r.left < 0 || r.top < 0 || r.right > src->Width() || r.bottom > src->Height() || r.left >= r.right ||
        r.top >= r.bottom || dx < 0 || dy < 0 || dx + (r.right - r.left) > dest->Width() ||
        dy + (r.bottom - r.top) > dest->Height())
        return D_DDERR_INVALIDRECT;
    int bytes = src->BytesPerPixel();
    // Copied row by row, since each surface has its own pitch.
    for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(dest->Bits() + size_t(dy + y - r.top) * dest->Pitch() + size_t(dx) * bytes,
                    src->Bits() + size_t(y) * src->Pitch() + size_t(r.left) * bytes, size_t(r.right - r.left) * bytes);
    return D_DD_OK;
}

HRESULT Direct3DDevice::BeginScene()
{
    // Only a flag and counters; Draw does not look at inScene_.
    if (inScene_) return D_D3DERR_SCENE_IN_SCENE;
    inScene_ = true;
    ++stats_.scenesBegun;
    return D_DD_OK;
}

HRESULT Direct3DDevice::EndScene()
{
    if (!inScene_) return D_D3DERR_SCENE_NOT_IN_SCENE;
    inScene_ = false;
    ++stats_.scenesEnded;
    return D_DD_OK;
}

HRESULT Direct3DDevice::SetTransform(uint32_t kind, const float* matrix)
{
    // World 1, view 2, projection 3: stored only (the vertices come transformed).
    if (!matrix || kind < 1 || kind > 3) return D_DDERR_INVALIDPARAMS;
    std::memcpy(transforms_[kind - 1], matrix, sizeof transforms_[0]);
    return D_DD_OK;
}

// Lights and materials are checked for null and otherwise discarded.
HRESULT Direct3DDevice::SetLight(uint32_t, const void* light) { return light ? D_DD_OK : D_DDERR_INVALIDPARAMS; }
HRESULT Direct3DDevice::LightEnable(uint32_t, int) { return D_DD_OK; }
HRESULT Direct3DDevice::SetMaterial(const void* material) { return material ? D_DD_OK : D_DDERR_INVALIDPARAMS; }

HRESULT Direct3DDevice::DrawPrimitive(uint32_t type, uint32_t fvf, const void* vertices, uint32_t count, uint32_t)
{
    return Draw(type, fvf, vertices, count, nullptr, count);
}

HRESULT Direct3DDevice::DrawIndexedPrimitive(uint32_t type, uint32_t fvf, const void* vertices, uint32_t vertexCount,
                                             const uint16_t* indices, uint32_t indexCount, uint32_t)
{
    // Every index must be below vertexCount before anything is drawn, so the vertex reader in Draw
    // stays inside the buffer. Example: with 4 vertices, index 4 refuses the whole call.
    if (!indices || indexCount > kMaxIndices) return D_DDERR_INVALIDPARAMS;
    for (uint32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount) return D_DDERR_INVALIDPARAMS;
    return Draw(type, fvf, vertices, vertexCount, indices, indexCount);
}

HRESULT Direct3DDevice::Draw(uint32_t type, uint32_t fvf, const void* vertices, uint32_t vertexCount,
                             const uint16_t* indices, uint32_t count)
{
    size_t stride;
    // Strides follow the bits: colour is x, y, z, rhw (16 bytes) plus diffuse (4) = 20; one
    // texture set adds 8 = 28; the dual form adds specular (4) and two sets (16) = 40.
    switch (fvf) {
        case kFvfColor:
            stride = 20;
            break;
        case kFvfTex:
            stride = 28;
            break;
        case kFvfDualTex:
            stride = 40;
            break;
        default:
            return D_D3DERR_INVALIDVERTEXFORMAT;
    }
    if (type != D_D3DPT_LINELIST && type != D_D3DPT_TRIANGLELIST && type != D_D3DPT_TRIANGLESTRIP)
        return D_DDERR_INVALIDPARAMS;
    if (!vertices || vertexCount > kMaxVertices || count > kMaxVertices) return D_DDERR_INVALIDPARAMS;
    // Without indices, count is the vertex count; DrawPrimitive passes the same number twice, so
    // it passes there.
    if (!indices && count > vertexCount) return D_DDERR_INVALIDPARAMS;
    if (!target_) return D_DDERR_INVALIDOBJECT;
    if (target_->IsLost() != D_DD_OK) return D_DDERR_SURFACELOST;
    // Counted before the layout check and the empty-clip return, so a draw that is clipped away
    // still counts.
    ++stats_.drawCalls;
    stats_.lastVertexCount = count;

    raster::Target t;
    if (!LayoutOf(target_, &t.format)) return D_DDERR_INVALIDPARAMS;
    t.bits = target_->Bits();
    t.pitch = target_->Pitch();
    t.width = target_->Width();
    t.height = target_->Height();
    // The clip box is the viewport cut to the target. Example: a 640x480 viewport kept after
    // switching to a 320x240 target clips to 0..320 by 0..240; an empty box returns D_DD_OK
    // without drawing.
    t.clipX0 = int(std::min<uint64_t>(viewport_.dwX, uint64_t(t.width)));
    t.clipY0 = int(std::min<uint64_t>(viewport_.dwY, uint64_t(t.height)));
    t.clipX1 = int(std::min<uint64_t>(uint64_t(viewport_.dwX) + viewport_.dwWidth, uint64_t(t.width)));
    t.clipY1 = int(std::min<uint64_t>(uint64_t(viewport_.dwY) + viewport_.dwHeight, uint64_t(t.height)));
    if (t.clipX0 >= t.clipX1 || t.clipY0 >= t.clipY1) return D_DD_OK;

    // The stages point into this local array, so the texture descriptions live only for this call.
    raster::Texture textures[4];
    raster::State st;
    for (int i = 0; i < 4; ++i) {
        raster::Stage& s = st.stages[i];
        s.colorOp = tss_[i][D_D3DTSS_COLOROP];
        s.colorArg1 = tss_[i][D_D3DTSS_COLORARG1];
        s.colorArg2 = tss_[i][D_D3DTSS_COLORARG2];
        s.alphaOp = tss_[i][D_D3DTSS_ALPHAOP];
        s.alphaArg1 = tss_[i][D_D3DTSS_ALPHAARG1];
        s.alphaArg2 = tss_[i][D_D3DTSS_ALPHAARG2];
        s.texCoord = tss_[i][D_D3DTSS_TEXCOORDINDEX];
        // Only the magnification filter chooses linear sampling; MINFILTER and ADDRESS are not
        // passed on.
        s.linear = tss_[i][D_D3DTSS_MAGFILTER] == D_D3DTFG_LINEAR;
        if (DirectDrawSurface* tex = textures_[i]) {
            if (tex->IsLost() != D_DD_OK) return D_DDERR_SURFACELOST;
            raster::Texture& rt = textures[i];
            LayoutOf(tex, &rt.format);
            // Read only (a texture that is also the target changes as it is drawn on).
            const DirectDrawSurface& read = *tex;
            rt.bits = read.Bits();
            // When the texture is also the target, 0 is passed instead of the surface's
            // generation.
            rt.generation = tex == target_ ? 0 : read.Generation();
            rt.pitch = tex->Pitch();
            rt.width = tex->Width();
            rt.height = tex->Height();
            DDCOLORKEY key;
            if (tex->GetColorKey(D_DDCKEY_SRCBLT, &key) == D_DD_OK) {
                rt.keyed = true;
                // The key is cut to the pixel width: a 16-bit texture keeps the low 16 bits.
                rt.key = key.dwColorSpaceLowValue & (rt.format.bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu);
            }
            s.texture = &rt;
        }
    }
    // Depth, cull, dither, perspective and lighting states are stored but not passed to the
    // rasteriser.
    st.gouraud = rs_[D_D3DRENDERSTATE_SHADEMODE] == D_D3DSHADE_GOURAUD;
    st.alphaTest = rs_[D_D3DRENDERSTATE_ALPHATESTENABLE] != 0;
    st.alphaFunc = rs_[D_D3DRENDERSTATE_ALPHAFUNC];
    st.alphaRef = rs_[D_D3DRENDERSTATE_ALPHAREF];
    st.blend = rs_[D_D3DRENDERSTATE_ALPHABLENDENABLE] != 0;
    st.srcBlend = rs_[D_D3DRENDERSTATE_SRCBLEND];
    st.destBlend = rs_[D_D3DRENDERSTATE_DESTBLEND];
    st.textureFactor = rs_[D_D3DRENDERSTATE_TEXTUREFACTOR];
    st.colorKey = rs_[D_D3DRENDERSTATE_COLORKEYENABLE] != 0;

    const uint8_t* base = static_cast<const uint8_t*>(vertices);
    // n is the position in the index list when there are indices, else the vertex number. x and y
    // are at 0 and 4; z and rhw at 8 and 12 are skipped. Diffuse is at 16, the first set at 20,
    // and in the dual form the sets follow specular at 24.
    auto vertex = [&](uint32_t n) {
        uint32_t i = indices ? indices[n] : n;
        const uint8_t* p = base + i * stride;
        raster::Vertex v{};
        std::memcpy(&v.x, p, 4);
        std::memcpy(&v.y, p + 4, 4);
        std::memcpy(&v.diffuse, p + 16, 4);
        if (fvf == kFvfTex) std::memcpy(v.uv[0], p + 20, 8);
        if (fvf == kFvfDualTex) std::memcpy(v.uv, p + 24, 16);
        return v;
    };
    if (type == D_D3DPT_LINELIST) {
        // Vertices go in pairs and an odd last one is dropped; lines always use the reference
        // rasteriser.
        for (uint32_t i = 0; i + 1 < count; i += 2) raster::DrawLineReference(t, st, vertex(i), vertex(i + 1));
        return D_DD_OK;
    }
    if (reference_) {
        // A list advances three vertices per triangle and a strip advances one, using i, i+1, i+2
        // in order.
        if (type == D_D3DPT_TRIANGLELIST)
            for (uint32_t i = 0; i + 2 < count; i += 3)
                raster::DrawTriangleReference(t, st, vertex(i), vertex(i + 1), vertex(i + 2));
        else
            for (uint32_t i = 0; i + 2 < count; ++i)
                raster::DrawTriangleReference(t, st, vertex(i), vertex(i + 1), vertex(i + 2));
        return D_DD_OK;
    }
    raster::FastRasterizer fast(t, st, avx2_, avx512_);
    // Triangles in pairs: a quad is most often two neighbours in the list or the strip.
    if (type == D_D3DPT_TRIANGLELIST) {
        uint32_t i = 0;
        for (; i + 5 < count; i += 6)
            fast.TrianglePair(vertex(i), vertex(i + 1), vertex(i + 2), vertex(i + 3), vertex(i + 4), vertex(i + 5));
        if (i + 2 < count) fast.Triangle(vertex(i), vertex(i + 1), vertex(i + 2));
    } else {
        uint32_t i = 0;
        // Each strip pair is (i, i+1, i+2) and (i+1, i+2, i+3), stepping by two. Example: count 5
        // draws the pair from 0 to 3, then the triangle 2, 3, 4.
        for (; i + 3 < count; i += 2)
            fast.TrianglePair(vertex(i), vertex(i + 1), vertex(i + 2), vertex(i + 1), vertex(i + 2), vertex(i + 3));
        if (i + 2 < count) fast.Triangle(vertex(i), vertex(i + 1), vertex(i + 2));
    }
    return D_DD_OK;
}

}  // namespace plat
