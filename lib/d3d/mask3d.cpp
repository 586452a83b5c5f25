// The mask screen on the device: while masking is active every draw renders into the mask
// surface, which the mask brackets fill from the draw target before and copy back after.
#include "core/library_state.h"
#include "core/log.h"
#include "d3d/d3d.h"
#include "graphics/graphics.h"
#include "screen/screen.h"

namespace {
// The render target the draw screen gave the device, and whether the device could draw into it, put
// back when masking ends.
plat::DirectDrawSurface* g_unmaskedTarget = nullptr;
int g_unmaskedNotRenderable = 0;

bool RendersIntoMask()
{
    if (!gD3D.Started || gD3D.CurrentDevice < 0 || gD3D.CurrentDevice >= kMaxDeviceRecords) return false;
    const plat::DirectDrawSurface* mask = GetMaskSurface();
    return mask && gD3DDevices[gD3D.CurrentDevice].RenderTarget == mask;
}
}  // namespace

void G_D3D_GetTargetOrigin(int* x, int* y)
{
    // The mask surface is addressed like the draw screen itself: the brackets place the rectangle on
    // the target's surface.
    const bool mask = RendersIntoMask();
    *x = mask ? 0 : gMainSurfaces.TargetOffsetX;
    *y = mask ? 0 : gMainSurfaces.TargetOffsetY;
}

int G_D3D_SwitchMaskTarget(int flag)
{
    if (!gD3D.Started) return -1;
    D3DDeviceRecord* r =
        gD3D.CurrentDevice >= 0 && gD3D.CurrentDevice < kMaxDeviceRecords ? &gD3DDevices[gD3D.CurrentDevice] : nullptr;
    if (!r || !r->InUse) return -1;
    G_D3D_FlushVertexBatch();
    plat::DirectDrawSurface* mask = GetMaskSurface();
    if (flag && mask) {
        if (r->RenderTarget != mask) {
            g_unmaskedTarget = r->RenderTarget;
            g_unmaskedNotRenderable = gD3D.TargetNotRenderable;
        }
        G_D3D_SetRenderTarget(mask, gD3D.CurrentDevice);
        // A draw screen the device cannot render into is reached through the mask surface.
        gD3D.TargetNotRenderable = 0;
    } else if (r->RenderTarget == mask && mask) {
        // Still on the mask: back to the render target the device had for the draw screen.
        G_D3D_SetRenderTarget(g_unmaskedTarget ? g_unmaskedTarget : GetDrawTargetSurface(), gD3D.CurrentDevice);
        gD3D.TargetNotRenderable = g_unmaskedNotRenderable;
    }
    const RectInt& a = gDrawState.DrawArea;
    if (!flag || !mask || !IsWindowPrimaryTarget()) {
        G_D3D_SetDrawClipRect(a.left, a.top, a.right, a.bottom);
        return 0;
    }
    // The mask surface has the screen's size: the window's place on the desktop does not apply.
    gD3D.TargetNotRenderable = 0;
    const D3DViewportCache v{
        uint32_t(a.left), uint32_t(a.top), uint32_t(a.right - a.left), uint32_t(a.bottom - a.top), 0.0f, 1.0f};
    if (G_D3D_SetViewport(&v, gD3D.CurrentDevice) < 0) {
        WriteLogString("ビューポートのセットに失敗しました\n");
        return -1;
    }
    return 0;
}
