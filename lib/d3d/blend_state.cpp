// Blend state mapping: a draw's facts (texture or none, alpha kind, vertex colour, blend mode,
// blend graph with its border) become alpha-test, alpha-blend and texture-stage states.
#include <cstring>

#include "d3d/d3d.h"
#include "graphics/graphics.h"

namespace {

using namespace plat;

constexpr int L = -1;  // leave as cached

// Destination comes before source in each entry. Modes 0, 6 and 7 leave both factors as cached,
// and G_D3D_ApplyBlendState counts only 0 and 6 as not blending.
struct BlendFactors {
    int Dest, Src;
};
// Per blend mode: DESTBLEND, SRCBLEND.
constexpr BlendFactors kBlendFactorTable[10] = {
    {L, L},
    {D_D3DBLEND_INVSRCALPHA, D_D3DBLEND_SRCALPHA},
    {D_D3DBLEND_ONE, D_D3DBLEND_SRCALPHA},
    {D_D3DBLEND_ZERO, D_D3DBLEND_INVDESTCOLOR},
    {D_D3DBLEND_SRCCOLOR, D_D3DBLEND_ZERO},
    {D_D3DBLEND_ONE, D_D3DBLEND_SRCALPHA},
    {L, L},
    {L, L},
    {D_D3DBLEND_ONE, D_D3DBLEND_ZERO},
    {D_D3DBLEND_ZERO, D_D3DBLEND_INVDESTCOLOR},
};

// One stage's alpha and colour arguments and operations, as texture-stage values or L for an
// argument left as cached.
struct StageOps {
    int AlphaArg1, AlphaArg2, AlphaOp, ColorArg1, ColorArg2, ColorOp;
};
// Count is the number of stages the draw uses; the remaining stages are Off.
struct StageTemplate {
    int Count;
    StageOps Stages[4];
};

constexpr int DIF = D_D3DTA_DIFFUSE, CUR = D_D3DTA_CURRENT, TEX = D_D3DTA_TEXTURE, TFA = D_D3DTA_TFACTOR,
              SPE = D_D3DTA_SPECULAR;
constexpr int DIS = D_D3DTOP_DISABLE, SA1 = D_D3DTOP_SELECTARG1, SA2 = D_D3DTOP_SELECTARG2, MOD = D_D3DTOP_MODULATE,
              ADD = D_D3DTOP_ADD;

// Names read alpha part, then colour part. Diffuse selects vertex alpha, Tex texture alpha and Mod
// their product; ColorTex takes texture colour and ColorMod texture times vertex colour.
constexpr StageOps Off{L, L, DIS, L, L, DIS};
constexpr StageOps AlphaDiffuse_ColorTex{L, DIF, SA2, TEX, L, SA1};
constexpr StageOps AlphaTex_ColorTex{TEX, L, SA1, TEX, L, SA1};
constexpr StageOps AlphaMod_ColorTex{TEX, DIF, MOD, TEX, L, SA1};
constexpr StageOps AlphaDiffuse_ColorMod{L, DIF, SA2, TEX, DIF, MOD};
constexpr StageOps AlphaTex_ColorMod{TEX, L, SA1, TEX, DIF, MOD};
constexpr StageOps AlphaMod_ColorMod{TEX, DIF, MOD, TEX, DIF, MOD};
// Blend-graph stages.
constexpr StageOps BG0{TEX, TFA, ADD, L, DIF, SA2};
// Every blend-graph template starts with BG0, which adds the texture factor's alpha to the blend
// graph's alpha and passes vertex colour; its operation becomes subtract for some soft borders.
// Later stages bring in the drawn texture.
constexpr StageOps CurSel_Tex{CUR, L, SA1, TEX, L, SA1};
constexpr StageOps SpecCur_Cur{SPE, CUR, MOD, CUR, L, SA1};
constexpr StageOps TexCur_Tex{TEX, CUR, MOD, TEX, L, SA1};
constexpr StageOps DifCur_Tex{DIF, CUR, MOD, TEX, L, SA1};
constexpr StageOps DifCur_Cur{DIF, CUR, MOD, CUR, L, SA1};
constexpr StageOps CurSel_TexDif{CUR, L, SA1, TEX, DIF, MOD};
constexpr StageOps TexCur_TexDif{TEX, CUR, MOD, TEX, DIF, MOD};
constexpr StageOps DifCur_TexDif{DIF, CUR, MOD, TEX, DIF, MOD};

// The index is a + 3·blending + 6·diffuse, where a is 0 for opaque, 1 for texture alpha and 2 for
// alpha test; blend-graph draws add 12. For example, texture alpha with blending and no diffuse
// gives 1 + 3 = 4, which is AlphaMod_ColorTex.
constexpr StageTemplate kStageTemplateTable[24] = {
    {1, {AlphaDiffuse_ColorTex, Off, Off, Off}},
    {1, {AlphaTex_ColorTex, Off, Off, Off}},
    {1, {AlphaTex_ColorTex, Off, Off, Off}},
    {1, {AlphaDiffuse_ColorTex, Off, Off, Off}},
    {1, {AlphaMod_ColorTex, Off, Off, Off}},
    {1, {AlphaMod_ColorTex, Off, Off, Off}},
    {1, {AlphaDiffuse_ColorMod, Off, Off, Off}},
    {1, {AlphaTex_ColorMod, Off, Off, Off}},
    {1, {AlphaTex_ColorMod, Off, Off, Off}},
    {1, {AlphaDiffuse_ColorMod, Off, Off, Off}},
    {1, {AlphaMod_ColorMod, Off, Off, Off}},
    {1, {AlphaMod_ColorMod, Off, Off, Off}},
    {2, {BG0, CurSel_Tex, Off, Off}},
    {3, {BG0, SpecCur_Cur, TexCur_Tex, Off}},
    {2, {BG0, TexCur_Tex, Off, Off}},
    {2, {BG0, DifCur_Tex, Off, Off}},
    {4, {BG0, SpecCur_Cur, TexCur_Tex, DifCur_Cur}},
    {3, {BG0, TexCur_Tex, DifCur_Cur, Off}},
    {2, {BG0, CurSel_TexDif, Off, Off}},
    {3, {BG0, SpecCur_Cur, TexCur_TexDif, Off}},
    {2, {BG0, TexCur_TexDif, Off, Off}},
    {2, {BG0, DifCur_TexDif, Off, Off}},
    {4, {BG0, SpecCur_Cur, TexCur_TexDif, DifCur_Cur}},
    {3, {BG0, TexCur_TexDif, DifCur_Cur, Off}},
};
// Used for blend mode 3 without a texture: vertex alpha and vertex colour on a single stage.
constexpr StageTemplate kUntexturedSubtract = {1, {{L, DIF, SA2, DIF, L, SA1}, Off, Off, Off}};

// Null when the object is gone, the index is out of range or the record is not in use, so each
// entry point below returns -1 in those cases.
D3DDeviceRecord* Record(int index)
{
    if (!gD3D.Object || index < 0 || index >= kMaxDeviceRecords || !gD3DDevices[index].InUse) return nullptr;
    return &gD3DDevices[index];
}

void Flush(int index) { G_D3D_FlushDeviceBatch(index); }

// Sends a render state when resend all is set or it differs from the cache (-1: skipped unless
// resend). Values travel as 64-bit so that a texture factor of 0xFFFFFFFF is not taken for -1.
void SendState(D3DDeviceRecord& r, uint32_t state, int64_t value, int* cache)
{
    // On a full resend a skipped value (L) is replaced by the cached one, so the device receives
    // the cached state again.
    if (r.ResendAll) {
        if (value == L) value = int64_t(uint32_t(*cache));
    } else if (value == L || int(uint32_t(value)) == *cache) {
        return;
    }
    if (r.Device) r.Device->SetRenderState(state, uint32_t(value));
    *cache = int(uint32_t(value));
}

// Unlike SendState, L is never sent, even on a full resend, and the cache holds 16 bits.
void SendStage(D3DDeviceRecord& r, uint32_t stage, uint32_t type, int value, int16_t* cache)
{
    if (value == L) return;
    if (!r.ResendAll && value == *cache) return;
    if (r.Device) r.Device->SetTextureStageState(stage, type, uint32_t(value));
    *cache = int16_t(value);
}

}  // namespace

// Each setter flushes the pending batch before changing state, so vertices already queued draw
// with the old state. It then marks the record Dirty for G_D3D_ApplyBlendState. An unchanged value
// returns 0 without flushing, unless ResendAll is set.
int G_D3D_SetBlendSource(int blendMode, int alphaTest, int textureAlpha, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (blendMode == r->BlendMode && alphaTest == r->AlphaTest && textureAlpha == r->TextureAlpha && !r->ResendAll)
        return 0;
    Flush(index);
    r->BlendMode = blendMode;
    r->AlphaTest = alphaTest;
    r->TextureAlpha = textureAlpha;
    r->Dirty = 1;
    return 0;
}

int G_D3D_SetBlendingFlag(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (flag == r->Blending && !r->ResendAll) return 0;
    Flush(index);
    r->Blending = flag;
    r->Dirty = 1;
    return 0;
}

int G_D3D_SetDiffuseFlag(int flag, int index)
{
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (flag == r->DiffuseUsed && !r->ResendAll) return 0;
    Flush(index);
    r->DiffuseUsed = flag;
    r->Dirty = 1;
    return 0;
}

// Returns -1 when nothing is dirty. A texture change on its own only rebinds the texture, on stage
// 0 for a plain draw, 1 with a blend graph, or 2 with a blend graph and texture alpha. Otherwise
// it works out the blend factors, alpha test, texture factor and stage template for one of three
// cases: no texture, a texture, or a texture with a blend graph. It then sends only the values
// that differ from the cache.
int G_D3D_ApplyBlendState(int index)
{
    D3DDeviceRecord* rp = Record(index);
    if (!rp) return -1;
    D3DDeviceRecord& r = *rp;
    if (!r.ResendAll && !r.Dirty && !r.TextureDirty) return -1;
    if (!r.ResendAll && !r.Dirty && r.TextureDirty) {
        int stage = r.BlendTexture ? (r.TextureAlpha == 1 ? 2 : 1) : 0;
        if (r.Device) r.Device->SetTexture(uint32_t(stage), r.Texture);
        r.Stages[stage].Texture = r.Texture;
        r.TextureDirty = 0;
        return 0;
    }
    r.Dirty = r.TextureDirty = 0;
    // Out-of-range modes are treated as mode 0.
    int mode = (r.BlendMode >= 0 && r.BlendMode < 10) ? r.BlendMode : 0;
    int destBlend = kBlendFactorTable[mode].Dest, srcBlend = kBlendFactorTable[mode].Src;
    int64_t textureFactor = L;
    DirectDrawSurface* stageTex[4] = {};
    bool blending = mode != 0 && mode != 6;
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
    StageTemplate tpl;
    // Texture alpha takes priority over alpha test when both are set.
    int a = r.TextureAlpha ? 1 : r.AlphaTest ? 2 : 0;

    if (!r.Texture) {
        r.DrawNothing = 0;
        r.VertexType = kColorVertexType;
        if (mode == 3) {
            tpl = kUntexturedSubtract;
        } else {
            // Copying the cached stages makes every stage send below a cache hit, so untextured
            // draws keep the existing stage setup.
            tpl.Count = r.StagesInUse;
            for (int i = 0; i < 4; ++i) {
                const D3DStageCache& c = r.Stages[i];
                tpl.Stages[i] = StageOps{c.AlphaArg1, c.AlphaArg2, c.AlphaOp, c.ColorArg1, c.ColorArg2, c.ColorOp};
            }
        }
        alphaTestEnable = 0;
        alphaRef = r.AlphaRef;
        alphaFunc = r.AlphaFunc;
        textureFactor = int64_t(uint32_t(r.TextureFactor));
        alphaBlendEnable = blending ? 1 : 0;
    } else if (!r.BlendTexture) {
        r.DrawNothing = 0;
        r.VertexType = kTexVertexType;
        tpl = kStageTemplateTable[a + 3 * (r.Blending ? 1 : 0) + 6 * (r.DiffuseUsed ? 1 : 0)];
        stageTex[0] = r.Texture;
        // Alpha-tested textures pass texels whose alpha is above 16.
        if (r.AlphaTest == 1) {
            alphaTestEnable = 1;
            alphaRef = 16;
            alphaFunc = D_D3DCMP_GREATER;
        } else {
            // With Z enabled, texels whose alpha is 0 fail the alpha test.
            if (r.ZEnable == 0) {
                alphaTestEnable = 0;
                alphaRef = r.AlphaRef;
                alphaFunc = r.AlphaFunc;
            } else {
                alphaTestEnable = 1;
                alphaRef = 0;
                alphaFunc = D_D3DCMP_GREATER;
            }
            // Texture alpha under a non-blending mode uses ordinary source-alpha blending.
            if (r.TextureAlpha == 1 && !blending) {
                srcBlend = D_D3DBLEND_SRCALPHA;
                destBlend = D_D3DBLEND_INVSRCALPHA;
            }
        }
        alphaBlendEnable = (r.TextureAlpha == 1 || blending) ? 1 : 0;
    } else {
        r.VertexType = kDualTexVertexType;
        tpl = kStageTemplateTable[12 + a + 3 * (r.Blending ? 1 : 0) + 6 * (r.DiffuseUsed ? 1 : 0)];
        if (!blending) {
            srcBlend = D_D3DBLEND_SRCALPHA;
            destBlend = D_D3DBLEND_INVSRCALPHA;
        }
        r.DrawNothing = r.BorderParam == 255 ? 1 : 0;
        stageTex[0] = r.BlendTexture;
        if (r.TextureAlpha == 1) {
            stageTex[1] = nullptr;
            stageTex[2] = r.Texture;
        } else {
            stageTex[1] = r.Texture;
        }
        int p = r.BorderParam;
        // A range of 0 or 1 gives a hard border. Texels pass where the resulting alpha is at least
        // p, or at least 1 when p is 0 and the texture has alpha. Blending is off, and the
        // zero-alpha texture factor makes stage 0 add nothing.
        if (r.BorderRange <= 1) {
            alphaTestEnable = 1;
            alphaRef = (p == 0 && (r.TextureAlpha || r.AlphaTest)) ? 1 : p;
            alphaFunc = D_D3DCMP_GREATEREQUAL;
            alphaBlendEnable = 0;
            textureFactor = 0x00FFFFFF;
        } else {
            alphaTestEnable = 0;
            alphaRef = r.AlphaRef;
            alphaFunc = r.AlphaFunc;
            alphaBlendEnable = 1;
            int factorAlpha, t;
            // Soft borders set stage 1's alpha operation to MODULATE4X, MODULATE2X or MODULATE for
            // ranges up to 64, up to 128, and above. For ranges up to 64, t falls from 1280 to 0
            // as p rises from 0 to 255, and below 1024 the factor is subtracted. For example, p =
            // 128 gives t = 1280 − 642 = 638 and factorAlpha = 255 − 158 = 97, subtracted.
            if (r.BorderRange <= 64) {
                t = 1280 - (p * 1280) / 255;
                tpl.Stages[1].AlphaOp = D_D3DTOP_MODULATE4X;
                if (t < 1024) {
                    factorAlpha = 255 - (t * 255) / 1024;
                    tpl.Stages[0].AlphaOp = D_D3DTOP_SUBTRACT;
                } else {
                    // For example, p = 0 gives t = 1280, so factorAlpha = (81920 − 65536) / 256 =
                    // 64, added.
                    factorAlpha = (t * 64 - 65536) / 256;
                    tpl.Stages[0].AlphaOp = D_D3DTOP_ADD;
                }
            } else if (r.BorderRange <= 128) {
                t = 768 - (p * 768) / 255;
                tpl.Stages[1].AlphaOp = D_D3DTOP_MODULATE2X;
                if (t < 512) {
                    factorAlpha = 255 - (t * 255) / 512;
                    tpl.Stages[0].AlphaOp = D_D3DTOP_SUBTRACT;
                } else {
                    factorAlpha = (t * 128 - 65536) / 256;
                    tpl.Stages[0].AlphaOp = D_D3DTOP_ADD;
                }
            } else {
                t = 512 - (p * 512) / 255;
                tpl.Stages[1].AlphaOp = D_D3DTOP_MODULATE;
                if (t < 256) {
                    factorAlpha = 255 - (t * 255) / 256;
                    tpl.Stages[0].AlphaOp = D_D3DTOP_SUBTRACT;
                } else {
                    factorAlpha = (t * 255 - 65280) / 256;
                    tpl.Stages[0].AlphaOp = D_D3DTOP_ADD;
                }
            }
            // Puts the alpha in the top byte over white colour, so factorAlpha 97 gives
            // 0x61FFFFFF.
            textureFactor = int64_t(uint32_t(factorAlpha) * 0x1000000u + 0x00FFFFFFu);
        }
    }

    // When the stage count changes, the filter is sent to every stage by forcing a resend, and the
    // caller's ResendAll is restored afterwards.
    if (tpl.Count != r.StagesInUse) {
        r.StagesInUse = tpl.Count;
        int saved = r.ResendAll;
        r.ResendAll = 1;
        G_D3D_SetDeviceFilter(r.Filter, index);
        r.ResendAll = saved;
    }
    // Sends one stage past the template's count, at most 4, so the first unused stage carries its
    // Off operations and ends the chain.
    int stagesToSend = tpl.Count + 1 < 4 ? tpl.Count + 1 : 4;

    SendState(r, D_D3DRENDERSTATE_ALPHAFUNC, alphaFunc, &r.AlphaFunc);
    SendState(r, D_D3DRENDERSTATE_ALPHAREF, alphaRef, &r.AlphaRef);
    SendState(r, D_D3DRENDERSTATE_ALPHATESTENABLE, alphaTestEnable, &r.AlphaTestEnable);
    SendState(r, D_D3DRENDERSTATE_ALPHABLENDENABLE, alphaBlendEnable, &r.AlphaBlendEnable);
    SendState(r, D_D3DRENDERSTATE_TEXTUREFACTOR, textureFactor, &r.TextureFactor);
    SendState(r, D_D3DRENDERSTATE_SRCBLEND, srcBlend, &r.SrcBlend);
    SendState(r, D_D3DRENDERSTATE_DESTBLEND, destBlend, &r.DestBlend);

    for (int i = 0; i < stagesToSend; ++i) {
        // Stops once the previous stage's alpha is disabled; stages 0 and 1 are always visited.
        if (i >= 2 && tpl.Stages[i - 1].AlphaOp == DIS) break;
        D3DStageCache& c = r.Stages[i];
        const StageOps& s = tpl.Stages[i];
        // Textures are compared by pointer against the stage cache.
        if (r.ResendAll || stageTex[i] != c.Texture) {
            if (r.Device) r.Device->SetTexture(uint32_t(i), stageTex[i]);
            c.Texture = stageTex[i];
        }
        SendStage(r, uint32_t(i), D_D3DTSS_ALPHAOP, s.AlphaOp, &c.AlphaOp);
        SendStage(r, uint32_t(i), D_D3DTSS_ALPHAARG1, s.AlphaArg1, &c.AlphaArg1);
        SendStage(r, uint32_t(i), D_D3DTSS_ALPHAARG2, s.AlphaArg2, &c.AlphaArg2);
        SendStage(r, uint32_t(i), D_D3DTSS_COLOROP, s.ColorOp, &c.ColorOp);
        SendStage(r, uint32_t(i), D_D3DTSS_COLORARG1, s.ColorArg1, &c.ColorArg1);
        SendStage(r, uint32_t(i), D_D3DTSS_COLORARG2, s.ColorArg2, &c.ColorArg2);
    }
    return 0;
}

// Works out from the surface, the draw flags and gDrawState what the current device needs. It
// calls each setter only where the record differs, then applies the blend state once. Transparent
// draws of surfaces with alpha use texture alpha when the blend mode is neither 0 nor 8, or when
// filter mode 1 meets a non-integer position. Otherwise they use the surface's own alpha channel
// or alpha test flags, and surfaces without alpha use the colour key.
int G_D3D_SetupDrawState(const SurfaceData* data, int flags)
{
    int index = gD3D.CurrentDevice;
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    DirectDrawSurface* surface = data ? data->Surface : nullptr;
    int textureAlpha = 0, alphaTest = 0, colorKey = 0;
    if ((flags & kDrawTrans) && data) {
        if (data->Format.AlphaChFlag || data->Format.AlphaTestFlag) {
            int mode = gDrawState.DrawBlendMode;
            if ((mode != 0 && mode != 8) || (!(flags & kDrawIntegerPos) && gDrawState.DrawFilterMode == 1)) {
                textureAlpha = 1;
                alphaTest = 0;
            } else {
                textureAlpha = data->Format.AlphaChFlag;
                alphaTest = data->Format.AlphaTestFlag;
            }
        } else {
            colorKey = 1;
        }
    }
    // Vertex colour is needed when it is forced or when the low 24 bits of the brightness are not
    // full white.
    int diffuse = ((flags & kDrawForceDiffuse) || (gDrawState.DrawBrightness & 0xFFFFFF) != 0xFFFFFF) ? 1 : 0;
    int blending = ((flags & kDrawForceBlending) || gDrawState.DrawBlendMode != 0) ? 1 : 0;
    int perspective = (flags & kDrawPerspective) ? 1 : 0;
    if (perspective != r->Perspective) G_D3D_SetPerspectiveState(perspective, index);
    if (diffuse != r->DiffuseUsed) G_D3D_SetDiffuseFlag(diffuse, index);
    if (blending != r->Blending) G_D3D_SetBlendingFlag(blending, index);
    if (surface != r->Texture) G_D3D_SetDeviceTexture(surface, index);
    int shade = (flags & kDrawGouraud) ? 2 : 1;
    if (shade != r->ShadeMode) G_D3D_SetShadeState(shade, index);
    if (gDrawState.DrawBlendMode != r->BlendMode || alphaTest != r->AlphaTest || textureAlpha != r->TextureAlpha)
        G_D3D_SetBlendSource(gDrawState.DrawBlendMode, alphaTest, textureAlpha, index);
    if (r->Dirty || r->TextureDirty) G_D3D_ApplyBlendState(index);
    if (colorKey != r->ColorKey || r->ResendAll) {
        Flush(index);
        if (r->Device) r->Device->SetRenderState(D_D3DRENDERSTATE_COLORKEYENABLE, uint32_t(colorKey));
        r->ColorKey = colorKey;
    }
    // Any enabled Z test is switched off for these draws.
    if (r->ZEnable) G_D3D_SetZEnableState(0, index);
    return 0;
}

// Sets or clears the current device's blend graph texture, where -1 for borderParam or borderRange
// keeps the cached value. It returns -1 when the graph has no surface. The inverse texture size is
// stored on every call that passes a graph, even when nothing else changed.
int G_D3D_SetBorderBlendGraph(const SurfaceData* blendData, int borderParam, int borderRange)
{
    int index = gD3D.CurrentDevice;
    D3DDeviceRecord* r = Record(index);
    if (!r) return -1;
    if (blendData) {
        DirectDrawSurface* tex = blendData->Surface;
        if (!tex) return -1;
        if (r->ResendAll || tex != r->BlendTexture || (borderParam != -1 && borderParam != r->BorderParam) ||
            (borderRange != -1 && borderRange != r->BorderRange)) {
            Flush(index);
            r->BlendTexture = tex;
            if (borderParam != -1) r->BorderParam = borderParam;
            if (borderRange != -1) r->BorderRange = borderRange;
            r->Dirty = 1;
        }
        gD3DBlendGraphInvWidth = 1.0f / float(tex->Width());
        gD3DBlendGraphInvHeight = 1.0f / float(tex->Height());
        return 0;
    }
    if (r->ResendAll || r->BlendTexture) {
        Flush(index);
        r->BlendTexture = nullptr;
        if (borderParam != -1) r->BorderParam = borderParam;
        if (borderRange != -1) r->BorderRange = borderRange;
        r->Dirty = 1;
    }
    return 0;
}
