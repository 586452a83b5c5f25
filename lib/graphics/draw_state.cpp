// The draw state: target, clip, blend, brightness, filter, Z, camera and the options of new graphs.
#include <cmath>
#include <cstring>

#include "core/library_state.h"
#include "core/log.h"
#include "core/shell_calls.h"
#include "d3d/d3d.h"
#include "file/file_access.h"
#include "graphics/graphics.h"
#include "image/image_loaders.h"
#include "screen/screen.h"
#include "softrender/blend_tables.h"
#include "softrender/draw_state.h"

// Holds the current drawing state in one record and keeps it in step with the renderers. Setters
// compare against the record, store the new value, copy the fields the software renderer reads
// into the plain globals through SyncRenderer, and forward the change to Direct3D while
// Direct3DInUse is set and to the 2D path. SelectDrawTarget is the central step: it switches the
// target, rolls back when the switch fails, then resets the clip rectangle and rebuilds the world,
// view and projection matrices for the new target size. ResetDrawState restores the defaults and
// keeps only the transparent colour.
DrawStateRecord gDrawState;
int GraphManagerStarted = 0;
// Most setters below call their G_D3D function only while this is nonzero.
int Direct3DInUse = 0;

// The renderer reads these directly (softrender/draw_state.h).
RectInt DrawArea = {0, 0, 0, 0};
int DrawBlendMode = 0;
int DrawBlendParam = 0;
// Per-channel brightness, low byte first: SyncRenderer fills it from the packed value, so 0x123456
// becomes {0x56, 0x34, 0x12, 0}.
uint8_t DrawBrightness[4] = {255, 255, 255, 0};

namespace {
// Copies the record's area, blend and brightness into the globals above; each setter of those
// fields calls it afterwards, so the renderer does not read values older than the record.
void SyncRenderer()
{
    DrawArea = gDrawState.DrawArea;
    DrawBlendMode = gDrawState.DrawBlendMode;
    DrawBlendParam = gDrawState.DrawBlendParam;
    DrawBrightness[0] = uint8_t(gDrawState.DrawBrightness);
    DrawBrightness[1] = uint8_t(gDrawState.DrawBrightness >> 8);
    DrawBrightness[2] = uint8_t(gDrawState.DrawBrightness >> 16);
    DrawBrightness[3] = 0;
}
const char* TargetName(int target)
{
    // -4 and -2 are the two screen targets; any other value is taken as a graph handle.
    return target == -4 ? "Front Buffer" : target == -2 ? "Back Buffer" : "Image Buffer";
}
int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
void WaitIfInactive()
{
    // Setters that touch the renderer block here while the library is inactive.
    if (!LoadSharedFlag(gLibraryState.Active)) WaitWhileInactive();
}
}  // namespace

// Zeroes the whole record, then sets the nonzero defaults: front buffer target (-4), no blend
// graph (-1), full brightness 0xffffff and Z 0.2. TransparentColor is saved first so a reset keeps
// it.
void ResetDrawState()
{
    uint32_t transparent = gDrawState.TransparentColor;
    std::memset(&gDrawState, 0, sizeof(gDrawState));
    gDrawState.TransparentColor = transparent;
    gDrawState.DrawTarget = -4;
    gDrawState.BlendGraphHandle = -1;
    gDrawState.TextureAddressMode = 3;
    gDrawState.NewGraphUse3D = 1;
    gDrawState.NewGraphAlphaTest = 1;
    gDrawState.DrawBrightness = 0xffffff;
    gDrawState.DrawZ = 0.2f;
    gDrawState.ZCompareFunc = 4;
    gDrawState.UseMaskFlag = 1;
    SyncRenderer();
}

// Clips r to c in place. An inverted rectangle is first collapsed to zero size at its left or top
// edge, e.g. {10, 5, 3, 2} becomes {10, 5, 10, 5}; then each edge is clamped into c, so the result
// lies inside c. Returns 0.
int ClipRect(RectInt* r, const RectInt* c)
{
    if (r->left > r->right) r->right = r->left;
    if (r->top > r->bottom) r->bottom = r->top;
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    r->bottom = clamp(r->bottom, c->top, c->bottom);
    r->top = clamp(r->top, c->top, c->bottom);
    r->right = clamp(r->right, c->left, c->right);
    r->left = clamp(r->left, c->left, c->right);
    return 0;
}

int NormalizeRect(RectInt* r)
{
    if (r->right < r->left) std::swap(r->left, r->right);
    if (r->bottom < r->top) std::swap(r->top, r->bottom);
    return 0;
}

// Either out pointer may be null; an inverted rectangle gives a negative width or height.
int GetRectWidthHeight(const RectInt* r, int* w, int* h)
{
    if (w) *w = r->right - r->left;
    if (h) *h = r->bottom - r->top;
    return 0;
}

int SetBlendMode(int mode, int param)
{
    // An unchanged mode and parameter skip the wait, the sync and the Direct3D call.
    if (mode == gDrawState.DrawBlendMode && param == gDrawState.DrawBlendParam) return 0;
    WaitIfInactive();
    gDrawState.DrawBlendMode = mode;
    // The parameter is kept in 0..255, e.g. 300 is stored as 255.
    gDrawState.DrawBlendParam = Clamp255(param);
    SyncRenderer();
    G_D3D_SetBlendMode();
    return 0;
}

int SetBorderBlendGraph(int graph, int borderParam, int borderRange)
{
    // A repeated call with the same three values changes nothing.
    if (graph == gDrawState.BlendGraphHandle && borderParam == gDrawState.BlendGraphBorderParam &&
        borderRange == gDrawState.BlendGraphBorderRange)
        return 0;
    GraphRecord* record = nullptr;
    // -1 clears the blend graph; any other handle must exist, otherwise -1 is returned before any
    // state changes.
    if (graph != -1) {
        record = GetGraphRecord(graph);
        if (!record) return -1;
    }
    WaitIfInactive();
    gDrawState.BlendGraphHandle = graph;
    gDrawState.BlendGraphBorderParam = Clamp255(borderParam);
    gDrawState.BlendGraphBorderRange = Clamp255(borderRange);
    if (Direct3DInUse) {
        const SurfaceData* blend = nullptr;
        // Direct3D gets the surface of the graph's first part, and only for a texture graph that
        // has parts; otherwise it gets null.
        if (record && record->Format.TextureFlag && record->PartCount)
            if (const Surface3DData* p = LookupSurface3DData(record->PartHandles[0]))
                blend = GetSurfaceData(p->SurfaceDataHandle);
        G_D3D_SetBorderBlendGraph(blend, gDrawState.BlendGraphBorderParam, gDrawState.BlendGraphBorderRange);
    }
    // The software table is rebuilt on every change, with or without Direct3D; record is null when
    // graph is -1.
    BuildBlendGraphBorderTable(record, gDrawState.BlendGraphBorderParam, gDrawState.BlendGraphBorderRange);
    return 0;
}

int SetDrawBrightnessColor(uint32_t rgb)
{
    // Only the low 24 bits count, so 0xff123456 is stored as 0x123456.
    rgb &= 0xffffff;
    if (rgb != gDrawState.DrawBrightness) {
        gDrawState.DrawBrightness = rgb;
        SyncRenderer();
        G_D3D_SetDrawBrightnessColor();
    }
    return 0;
}

int SetDrawBrightnessRGB(int r, int g, int b)
{
    uint32_t cur = gDrawState.DrawBrightness;
    // The requested components are compared, before clamping, with the stored ones.
    if (r == int((cur >> 16) & 0xff) && g == int((cur >> 8) & 0xff) && b == int(cur & 0xff)) return 0;
    // Packs as 0xRRGGBB after clamping each part to 0..255, e.g. (300, 128, -5) gives 0xff8000.
    gDrawState.DrawBrightness = uint32_t(Clamp255(r)) << 16 | uint32_t(Clamp255(g)) << 8 | uint32_t(Clamp255(b));
    SyncRenderer();
    if (Direct3DInUse) G_D3D_SetDrawBrightnessColor();
    return 0;
}

int SetDrawFilterMode(int mode)
{
    if (mode == gDrawState.DrawFilterMode) return 0;
    gDrawState.DrawFilterMode = mode;
    if (Direct3DInUse) G_D3D_SetDrawFilterMode(mode);
    return 0;
}
int GetDrawFilterMode() { return gDrawState.DrawFilterMode; }

int SetZWriteEnable(int flag)
{
    if (flag != gDrawState.ZWriteEnable) {
        gDrawState.ZWriteEnable = flag;
        if (Direct3DInUse) G_D3D_SetZWrite(flag);
        // The 2D path is told of the change whether or not Direct3D is in use.
        ApplyZBufferUse2D(flag);
    }
    return 0;
}

int SetZFunc(int func)
{
    if (func != gDrawState.ZCompareFunc) {
        gDrawState.ZCompareFunc = func;
        if (Direct3DInUse) G_D3D_SetZFunc(func);
        // As with Z writes, the 2D path gets the new function in both modes.
        ApplyZCompareFunc2D(func);
    }
    return 0;
}

int SetDrawZ(float z)
{
    // Only stored; no renderer is told here.
    gDrawState.DrawZ = z;
    return 0;
}

int SetWorldMatrix(const float* m)
{
    // m must hold 16 floats; the return value is the 2D path's.
    std::memcpy(gDrawState.WorldMatrix, m, sizeof(gDrawState.WorldMatrix));
    if (Direct3DInUse) G_D3D_SetWorldMatrix(m);
    return ApplyWorldMatrix2D(m);
}
int SetViewMatrix(const float* m)
{
    std::memcpy(gDrawState.ViewMatrix, m, sizeof(gDrawState.ViewMatrix));
    if (Direct3DInUse) G_D3D_SetViewMatrix(m);
    return ApplyViewMatrix2D(m);
}
int SetProjectionMatrix(const float* m)
{
    std::memcpy(gDrawState.ProjectionMatrix, m, sizeof(gDrawState.ProjectionMatrix));
    if (Direct3DInUse) G_D3D_SetProjectionMatrix(m);
    return ApplyProjectionMatrix2D(m);
}

int SetNewGraphUse3D(int flag)
{
    // Before the DirectDraw object exists, turning 3D off for new graphs also sets the no-Direct3D
    // flag, and turning it on clears it.
    if (!GetDirectDrawObjectPtr()) SetNoDirect3DFlag(flag == 0);
    gDrawState.NewGraphUse3D = flag;
    return 0;
}
int SetNewGraphDrawValid(int flag) { return gDrawState.NewGraphDrawValid = flag, 0; }
int SetNewGraphAlphaCh(int flag) { return gDrawState.NewGraphAlphaCh = flag, 0; }
int SetNewGraphAlphaTest(int flag) { return gDrawState.NewGraphAlphaTest = flag, 0; }
int SetNewGraphColorBitDepth(int bits) { return gDrawState.NewGraphColorBitDepth = bits, 0; }
// Forced to 1 while IsDirectDrawOutput reports nonzero, whatever flag is.
int SetNewGraphSystemMem(int flag) { return gDrawState.NewGraphSystemMem = IsDirectDrawOutput() ? 1 : flag, 0; }
// The inverse of system memory: flag 1 sets system memory to 0, and any other value, 0 included,
// sets it to 1.
int SetNewGraphVideoMem(int flag) { return SetNewGraphSystemMem(flag != 1 ? 1 : 0); }
int GetNewGraphAlphaCh() { return gDrawState.NewGraphAlphaCh; }
int GetNewGraphAlphaTest() { return gDrawState.NewGraphAlphaTest; }
int GetNewGraphSystemMem() { return gDrawState.NewGraphSystemMem; }
int GetNewGraphColorBitDepth() { return gDrawState.NewGraphColorBitDepth; }

int SetFrontScreenWindowRect(const RectInt* rect)
{
    if (rect) gDrawState.FrontWindowRect = *rect;
    return 0;
}

int GetDrawTarget() { return gDrawState.DrawTarget; }
int GetDrawClipRect(RectInt* out)
{
    if (out) *out = gDrawState.DrawArea;
    return 0;
}

int GetScreenSizeAndDepth(int* w, int* h, int* bits)
{
    GetGraphWidthHeight(-4, w, h);
    if (bits) *bits = GetScreenColorBits();
    return 0;
}

int CanCreateTextureGraphs()
{
    // All four are needed: the new-graph 3D setting exactly 1, Direct3D in use, no software render
    // mode and a current device.
    return gDrawState.NewGraphUse3D == 1 && Direct3DInUse == 1 && !IsSoftwareRenderMode() && G_D3D_GetCurrentDevice()
               ? 1
               : 0;
}

int MakeIdentityMatrix(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return 0;
}

int NormalizeVector(float* out, const float* in)
{
    // Each component is divided by the length; out may be the same array as in.
    float len = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (int i = 0; i < 3; ++i) out[i] = in[i] / len;
    return 0;
}

// Builds a view matrix by rows: z is the direction from eye to at, x = up × z and y = z × x, each
// normalized. The first three rows hold the axes as columns, and the last row moves eye to the
// origin, e.g. eye (0, 0, -10) looking along +z with up (0, 1, 0) gives a last row of (0, 0, 10,
// 1).
int MakeLookAtMatrix(float* m, const float* eye, const float* at, const float* up)
{
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    NormalizeVector(z, z);
    float x[3] = {up[1] * z[2] - up[2] * z[1], up[2] * z[0] - up[0] * z[2], up[0] * z[1] - up[1] * z[0]};
    NormalizeVector(x, x);
    float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    NormalizeVector(y, y);
    float rows[16] = {x[0],
                      y[0],
                      z[0],
                      0,
                      x[1],
                      y[1],
                      z[1],
                      0,
                      x[2],
                      y[2],
                      z[2],
                      0,
                      -(eye[0] * x[0] + eye[1] * x[1] + eye[2] * x[2]),
                      -(eye[0] * y[0] + eye[1] * y[1] + eye[2] * y[2]),
                      -(eye[0] * z[0] + eye[1] * z[1] + eye[2] * z[2]),
                      1};
    std::memcpy(m, rows, sizeof(rows));
    return 0;
}

int MakePerspectiveMatrix(float* m, float fov, float nearZ, float farZ)
{
    int w, h;
    GetScreenSize(&w, &h);
    // aspect is height over width, e.g. 480 / 640 = 0.75, so m[0] is the cotangent of half the fov
    // times 0.75.
    float aspect = float(h) / float(w);
    float s = std::sin(fov * 0.5f), c = std::cos(fov * 0.5f);
    // Rejects near and far closer than 0.01 and a half-angle sine below 0.01 in magnitude; m is
    // left untouched then.
    if (std::fabs(farZ - nearZ) < 0.01f || std::fabs(s) < 0.01f) return -1;
    std::memset(m, 0, 16 * sizeof(float));
    float q = farZ / (farZ - nearZ);
    m[0] = (c / s) * aspect;
    m[5] = c / s;
    m[10] = q;
    // m[11] = 1 copies view z into w, and m[10] with m[14] map nearZ to 0 and farZ to 1 after the
    // divide.
    m[11] = 1.0f;
    m[14] = -q * nearZ;
    return 0;
}

int SetDrawTarget(int target)
{
    // Fails before the graph manager starts; otherwise waits for activity and defers to
    // SelectDrawTarget.
    if (!GraphManagerStarted) return -1;
    WaitIfInactive();
    return SelectDrawTarget(target);
}

// For a graph being deleted: if it is the current target, drawing moves to the back buffer (-2).
// Before the graph manager starts, only the record and the main surface pointers are reset, with
// no renderer call.
int LeaveDeletedDrawTarget(int graph)
{
    if (gDrawState.DrawTarget != graph) return 0;
    if (GraphManagerStarted) return SelectDrawTarget(-2);
    gDrawState.DrawTarget = -2;
    gMainSurfaces.TargetMemImg = nullptr;
    gMainSurfaces.TargetSurface = nullptr;
    return 0;
}

int SelectDrawTarget(int target)
{
    // The mask is off for the whole switch; each return below restores the saved flag.
    int useMask = gDrawState.UseMaskFlag;
    SetMaskEnabled(0);
    if (target != -2 && target != -4 && !GetGraphRecord(target)) {
        SetMaskEnabled(useMask);
        return -1;
    }
    int previous = gDrawState.DrawTarget;
    gDrawState.DrawTarget = target;
    // Only the front buffer in window mode, outside a temporary primary and with screen buffers
    // that are not MemImg, records the window's client rectangle; every other case zeroes it.
    if (target == -4 && !gScreenState.TempPrimaryFlag && gLibraryState.WindowMode && !AreScreenBuffersMemImg()) {
        GetClientScreenRect(&gDrawState.FrontWindowRect);
    } else {
        gDrawState.FrontWindowRect = RectInt{0, 0, 0, 0};
    }
    const int d3d = Direct3DInUse ? G_D3D_SetDrawTarget(target) : -1;
    const int twoD = SelectDrawTarget2D(target, previous);
    // With Direct3D, the switch fails only when both paths fail; without it, a 2D failure is
    // tolerated for the two screen targets. On failure the previous target is restored in the
    // record and in both paths.
    if (Direct3DInUse ? (d3d < 0 && twoD < 0) : (twoD < 0 && target != -2 && target != -4)) {
        gDrawState.DrawTarget = previous;
        if (Direct3DInUse) G_D3D_SetDrawTarget(previous);
        SelectDrawTarget2D(previous, target);
        SetMaskEnabled(useMask);
        return -1;
    }
    int oldW = gDrawState.DrawTargetWidth, oldH = gDrawState.DrawTargetHeight;
    GetGraphWidthHeight(target, &gDrawState.DrawTargetWidth, &gDrawState.DrawTargetHeight);
    int w = gDrawState.DrawTargetWidth, h = gDrawState.DrawTargetHeight;
    // The same size keeps the current clip area, passed again so it is applied to the new target;
    // a new size resets it to the whole target.
    if (w == oldW && h == oldH) {
        RectInt a = gDrawState.DrawArea;
        SetDrawClipRect(a.left, a.top, a.right, a.bottom);
    } else {
        SetDrawClipRect(0, 0, w, h);
    }
    float world[16];
    MakeIdentityMatrix(world);
    SetWorldMatrix(world);
    // d uses half the height in integer division, e.g. h = 480 gives 240 × 1.9098… ≈ 458.4, so the
    // eye sits at z ≈ -415.4, centred on the target and looking along +z.
    float d = float(h / 2) * 1.9098592639560683f;
    float eye[3] = {float(w) * 0.5f, float(h) * 0.5f, 43.0f - d};
    float at[3] = {float(w) * 0.5f, float(h) * 0.5f, 43.0f - d + 1.0f};
    float up[3] = {0.0f, 1.0f, 0.0f};
    float view[16];
    MakeLookAtMatrix(view, eye, at, up);
    SetViewMatrix(view);
    float proj[16];
    // Near is d / 10 and far is d + 1000; if MakePerspectiveMatrix fails, the previous projection
    // stays.
    if (MakePerspectiveMatrix(proj, 1.0471976f, d * 0.1f, d + 1000.0f) == 0) SetProjectionMatrix(proj);
    SetMaskEnabled(useMask);
    return 0;
}

int SetDrawClipRect(int x1, int y1, int x2, int y2)
{
    // The requested rectangle is stored before any adjustment below.
    gLibraryState.DrawClipRect = RectInt{x1, y1, x2, y2};
    int width, height;
    int target = gDrawState.DrawTarget;
    if (target == -4) {
        GetScreenSize(&width, &height);
        RectInt c;
        GetClientScreenRect(&c);
        // In window mode the area is cut to the part of the window on the desktop: a window at
        // left -100 gets x1 = 100, replacing the requested x1, and one at left 1800 with width 640
        // on a 1920-wide desktop keeps width 120.
        if (gLibraryState.WindowMode) {
            if (c.left < 0) x1 = -c.left;
            if (c.top < 0) y1 = -c.top;
            if (gLibraryState.DesktopWidth > 0 && c.left + width >= gLibraryState.DesktopWidth)
                width = gLibraryState.DesktopWidth - c.left;
            if (gLibraryState.DesktopHeight > 0 && c.top + height >= gLibraryState.DesktopHeight)
                height = gLibraryState.DesktopHeight - c.top;
        }
    } else if (target == -2) {
        GetScreenSize(&width, &height);
    } else {
        GraphRecord* r = GetGraphRecord(target);
        // An unknown graph leaves the area as it was.
        if (!r) return 0;
        width = r->Width;
        height = r->Height;
    }
    // Swapped into order, then each coordinate is clamped to 0..width or 0..height.
    if (x2 < x1) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    x1 = clamp(x1, width);
    x2 = clamp(x2, width);
    y1 = clamp(y1, height);
    y2 = clamp(y2, height);
    gDrawState.DrawArea = RectInt{x1, y1, x2, y2};
    gDrawState.DrawAreaF[0] = float(x1);
    gDrawState.DrawAreaF[1] = float(y1);
    gDrawState.DrawAreaF[2] = float(x2);
    gDrawState.DrawAreaF[3] = float(y2);
    // A zero width or height marks the area empty; it is still stored and synced, but neither
    // Direct3D nor the 2D path is updated.
    gDrawState.DrawAreaEmpty = (x1 == x2 || y1 == y2) ? 1 : 0;
    SyncRenderer();
    if (!gDrawState.DrawAreaEmpty) {
        const RectInt& a = gDrawState.DrawArea;
        if (Direct3DInUse && G_D3D_SetDrawClipRect(a.left, a.top, a.right, a.bottom) < 0)
            WriteLogFormat("ビューポートの設定に失敗しました %s", TargetName(target));
        ApplyDrawArea2D(&gDrawState.DrawArea);
    }
    return 0;
}

// Lets other files run SyncRenderer.
void SyncDrawStateToRenderer() { SyncRenderer(); }
