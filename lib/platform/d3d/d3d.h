// Our own software 3D device behind the Direct3D 7-style calls the library makes: the query on the
// DirectDraw object, device and depth-format enumeration, the device with its texture formats,
// render and texture-stage states, viewport, render targets, texture load, scenes and the drawing
// of pre-transformed vertex lists. It draws straight into the memory of the platform's DirectDraw
// surfaces, so software drawing and 3D drawing into one surface mix in either order. The rules it
// rasterises by are written down once, in raster.h.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddraw.h"

namespace plat {

constexpr HRESULT D_E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT D_D3DERR_INVALIDVERTEXFORMAT = static_cast<HRESULT>(0x887600F2u);
constexpr HRESULT D_D3DERR_VIEWPORTHASNODEVICE = static_cast<HRESULT>(0x8876033Bu);
constexpr HRESULT D_D3DERR_TEXTURE_BADSIZE = static_cast<HRESULT>(0x887600D6u);
constexpr HRESULT D_D3DERR_SCENE_IN_SCENE = static_cast<HRESULT>(0x88760311u);
constexpr HRESULT D_D3DERR_SCENE_NOT_IN_SCENE = static_cast<HRESULT>(0x88760312u);
constexpr HRESULT D_D3DENUMRET_CANCEL = 0;
constexpr HRESULT D_D3DENUMRET_OK = 1;

// Device kinds; a GUID is reduced to its kind here.
enum class D3DDeviceKind : uint32_t { Ramp = 1, Rgb = 2, Hal = 3, TnLHal = 4 };

// Render states.
constexpr uint32_t D_D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4;
constexpr uint32_t D_D3DRENDERSTATE_ZENABLE = 7;
constexpr uint32_t D_D3DRENDERSTATE_SHADEMODE = 9;
constexpr uint32_t D_D3DRENDERSTATE_ZWRITEENABLE = 14;
constexpr uint32_t D_D3DRENDERSTATE_ALPHATESTENABLE = 15;
constexpr uint32_t D_D3DRENDERSTATE_SRCBLEND = 19;
constexpr uint32_t D_D3DRENDERSTATE_DESTBLEND = 20;
constexpr uint32_t D_D3DRENDERSTATE_CULLMODE = 22;
constexpr uint32_t D_D3DRENDERSTATE_ZFUNC = 23;
constexpr uint32_t D_D3DRENDERSTATE_ALPHAREF = 24;
constexpr uint32_t D_D3DRENDERSTATE_ALPHAFUNC = 25;
constexpr uint32_t D_D3DRENDERSTATE_DITHERENABLE = 26;
constexpr uint32_t D_D3DRENDERSTATE_ALPHABLENDENABLE = 27;
constexpr uint32_t D_D3DRENDERSTATE_COLORKEYENABLE = 41;
constexpr uint32_t D_D3DRENDERSTATE_TEXTUREFACTOR = 60;
constexpr uint32_t D_D3DRENDERSTATE_LIGHTING = 137;
constexpr uint32_t D_D3DRENDERSTATE_AMBIENT = 139;
constexpr uint32_t D_D3DRENDERSTATE_COLORKEYBLENDENABLE = 144;
constexpr uint32_t D_D3DRENDERSTATE_NORMALIZENORMALS = 143;

constexpr uint32_t D_D3DSHADE_FLAT = 1, D_D3DSHADE_GOURAUD = 2;
constexpr uint32_t D_D3DCULL_NONE = 1, D_D3DCULL_CCW = 3;
constexpr uint32_t D_D3DCMP_NEVER = 1, D_D3DCMP_LESS = 2, D_D3DCMP_EQUAL = 3, D_D3DCMP_LESSEQUAL = 4,
                   D_D3DCMP_GREATER = 5, D_D3DCMP_NOTEQUAL = 6, D_D3DCMP_GREATEREQUAL = 7, D_D3DCMP_ALWAYS = 8;
constexpr uint32_t D_D3DBLEND_ZERO = 1, D_D3DBLEND_ONE = 2, D_D3DBLEND_SRCCOLOR = 3, D_D3DBLEND_INVSRCCOLOR = 4,
                   D_D3DBLEND_SRCALPHA = 5, D_D3DBLEND_INVSRCALPHA = 6, D_D3DBLEND_DESTALPHA = 7,
                   D_D3DBLEND_INVDESTALPHA = 8, D_D3DBLEND_DESTCOLOR = 9, D_D3DBLEND_INVDESTCOLOR = 10;

// Texture-stage states.
constexpr uint32_t D_D3DTSS_COLOROP = 1, D_D3DTSS_COLORARG1 = 2, D_D3DTSS_COLORARG2 = 3, D_D3DTSS_ALPHAOP = 4,
                   D_D3DTSS_ALPHAARG1 = 5, D_D3DTSS_ALPHAARG2 = 6, D_D3DTSS_TEXCOORDINDEX = 11, D_D3DTSS_ADDRESS = 12,
                   D_D3DTSS_MAGFILTER = 16, D_D3DTSS_MINFILTER = 17;
constexpr uint32_t D_D3DTOP_DISABLE = 1, D_D3DTOP_SELECTARG1 = 2, D_D3DTOP_SELECTARG2 = 3, D_D3DTOP_MODULATE = 4,
                   D_D3DTOP_MODULATE2X = 5, D_D3DTOP_MODULATE4X = 6, D_D3DTOP_ADD = 7, D_D3DTOP_SUBTRACT = 10;
constexpr uint32_t D_D3DTA_DIFFUSE = 0, D_D3DTA_CURRENT = 1, D_D3DTA_TEXTURE = 2, D_D3DTA_TFACTOR = 3,
                   D_D3DTA_SPECULAR = 4;
constexpr uint32_t D_D3DTADDRESS_CLAMP = 3;
constexpr uint32_t D_D3DTFG_POINT = 1, D_D3DTFG_LINEAR = 2;

// Primitives and vertex formats.
constexpr uint32_t D_D3DPT_LINELIST = 2, D_D3DPT_TRIANGLELIST = 4, D_D3DPT_TRIANGLESTRIP = 5;
constexpr uint32_t D_D3DFVF_XYZRHW = 0x4, D_D3DFVF_DIFFUSE = 0x40, D_D3DFVF_SPECULAR = 0x80, D_D3DFVF_TEX1 = 0x100,
                   D_D3DFVF_TEX2 = 0x200;
constexpr uint32_t kFvfColor = 0x44, kFvfTex = 0x144, kFvfDualTex = 0x2C4;
// Indices per DrawIndexedPrimitive.
constexpr uint32_t kMaxIndices = 1000;
// Vertices per draw call.
constexpr uint32_t kMaxVertices = 65535;

// Device capabilities.
constexpr uint32_t D_D3DPTEXTURECAPS_POW2 = 0x2;
constexpr uint32_t D_D3DPTEXTURECAPS_SQUAREONLY = 0x20;
constexpr uint32_t D_DDBD_16 = 0x400, D_DDBD_32 = 0x100;

struct D3DDEVICEDESC7 {
    uint32_t dwDevCaps;
    uint32_t dwTriTextureCaps;  // D3DPRIMCAPS.dwTextureCaps of triangles
    uint32_t dwDeviceRenderBitDepth;
    uint32_t dwDeviceZBufferBitDepth;
    uint32_t dwMinTextureWidth, dwMinTextureHeight;
    uint32_t dwMaxTextureWidth, dwMaxTextureHeight;
    D3DDeviceKind deviceKind;  // the GUID
};

struct D3DVIEWPORT7 {
    uint32_t dwX, dwY, dwWidth, dwHeight;
    float dvMinZ, dvMaxZ;
};

class Direct3DDevice;

class Direct3D {
public:
    using DeviceCallback = HRESULT (*)(const char* description, const char* name, const D3DDEVICEDESC7* desc,
                                       void* context);
    using FormatCallback = HRESULT (*)(DDPIXELFORMAT* format, void* context);
    HRESULT EnumDevices(DeviceCallback callback, void* context);
    HRESULT EnumZBufferFormats(D3DDeviceKind kind, FormatCallback callback, void* context);
    HRESULT CreateDevice(D3DDeviceKind kind, DirectDrawSurface* surface, Direct3DDevice** out);
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

private:
    friend HRESULT QueryDirect3D(DirectDraw* dd, Direct3D** out);
    explicit Direct3D(DirectDraw* dd) : dd_(dd) {}
    DirectDraw* dd_;
    uint32_t refs_ = 1;
};

// QueryInterface of the DirectDraw object for the 3D interface; E_NOINTERFACE when the device is
// refused (see Is3DDeviceOffered).
HRESULT QueryDirect3D(DirectDraw* dd, Direct3D** out);

// What a test can read of a device: how many calls reached it.
struct Direct3DDeviceStats {
    uint32_t drawCalls = 0;         // DrawPrimitive and DrawIndexedPrimitive accepted
    uint32_t lastVertexCount = 0;   // vertices (or indices) of the last accepted draw
    uint32_t renderStateSets = 0;   // SetRenderState calls
    uint32_t stageStateSets = 0;    // SetTextureStageState calls
    uint32_t textureSets = 0;       // SetTexture calls
    uint32_t viewportSets = 0;      // SetViewport calls
    uint32_t renderTargetSets = 0;  // SetRenderTarget calls
    uint32_t scenesBegun = 0, scenesEnded = 0;
};

class Direct3DDevice {
public:
    using FormatCallback = HRESULT (*)(DDPIXELFORMAT* format, void* context);
    HRESULT EnumTextureFormats(FormatCallback callback, void* context);
    HRESULT SetRenderState(uint32_t state, uint32_t value);
    HRESULT GetRenderState(uint32_t state, uint32_t* value) const;
    HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
    HRESULT GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) const;
    HRESULT SetTexture(uint32_t stage, DirectDrawSurface* texture);
    HRESULT SetViewport(const D3DVIEWPORT7* viewport);
    HRESULT GetViewport(D3DVIEWPORT7* viewport) const;
    HRESULT SetRenderTarget(DirectDrawSurface* surface, uint32_t flags);
    DirectDrawSurface* GetRenderTarget() const { return target_; }
    HRESULT Load(DirectDrawSurface* dest, const POINT* destPoint, DirectDrawSurface* src, const RECT* srcRect,
                 uint32_t flags);
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT SetTransform(uint32_t kind, const float* matrix);
    HRESULT SetLight(uint32_t index, const void* light);
    HRESULT LightEnable(uint32_t index, int enable);
    HRESULT SetMaterial(const void* material);
    HRESULT DrawPrimitive(uint32_t type, uint32_t fvf, const void* vertices, uint32_t count, uint32_t flags);
    HRESULT DrawIndexedPrimitive(uint32_t type, uint32_t fvf, const void* vertices, uint32_t vertexCount,
                                 const uint16_t* indices, uint32_t indexCount, uint32_t flags);
    uint32_t AddRef() { return ++refs_; }
    uint32_t Release();

    const Direct3DDeviceStats& Stats() const { return stats_; }
    // Test hook: which rasteriser draws (the fast one by default).
    void UseReferenceRasterizer(bool on) { reference_ = on; }
    // Test hook: whether the fast rasteriser may run its AVX2 loops (where the processor has them).
    void UseAvx2Spans(bool on) { avx2_ = on; }
    // Test hook: whether it may also run its AVX-512 loops.
    void UseAvx512Spans(bool on) { avx512_ = on; }

private:
    friend class Direct3D;
    Direct3DDevice() = default;
    ~Direct3DDevice();
    HRESULT Draw(uint32_t type, uint32_t fvf, const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                 uint32_t count);

    uint32_t refs_ = 1;
    DirectDrawSurface* target_ = nullptr;
    DirectDrawSurface* textures_[4] = {};
    uint32_t rs_[256] = {};
    uint32_t tss_[4][32] = {};
    D3DVIEWPORT7 viewport_{};
    bool inScene_ = false;
    bool reference_ = false;
    bool avx2_ = true;
    bool avx512_ = true;
    float transforms_[3][16] = {};
    Direct3DDeviceStats stats_;
};

// ---- test and configuration hooks ----
// The device is offered unless the display configuration refuses it (DisplayConfig::offer3DDevice)
// or the environment says TARVO_3D=off (see Is3DDeviceOffered), so the software road stays
// reachable.

// Description the device enumerates (tests change limits and formats).
struct Direct3DConfig {
    bool hal = true, tnlHal = false;
    uint32_t renderDepths = D_DDBD_16 | D_DDBD_32;
    uint32_t minTexture = 1, maxTexture = 2048;
    // Texture formats in enumeration order (A8R8G8B8 etc.); empty: the standard five.
    std::vector<DDPIXELFORMAT> textureFormats;
    bool failCreateDevice = false;
};
void ConfigureDirect3D(const Direct3DConfig& config);
const Direct3DConfig& CurrentDirect3DConfig();
// The devices alive now (tests read their stats).
Direct3DDevice* LastCreatedDirect3DDevice();

}  // namespace plat
