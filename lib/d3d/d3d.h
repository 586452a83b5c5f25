// The Direct3D back end: start-up and shut-down on top of the DirectDraw screen, display loss,
// the table of texture formats, the device record with its state cache and vertex batch, and the
// mapping of a draw's blend facts onto alpha-test, alpha-blend and texture-stage states.
#pragma once
#include <cstdint>

#include "platform/d3d/d3d.h"
#include "softrender/pixel_format.h"

struct GraphFormat;
struct GraphRecord;
struct SurfaceData;

struct ColorVertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
};
struct TexVertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse;
    float U, V;
};
struct DualTexVertex {
    float X, Y, Z, Rhw;
    uint32_t Diffuse, Specular;
    float U1, V1;  // the blend graph
    float U2, V2;  // the graph
};
static_assert(sizeof(ColorVertex) == 20 && sizeof(TexVertex) == 28 && sizeof(DualTexVertex) == 40);

constexpr int kColorVertexCapacity = 3225;
constexpr int kTexVertexCapacity = 2340;
constexpr int kDualTexVertexCapacity = 1638;
constexpr int kMaxDeviceRecords = 4;

enum D3DVertexType { kColorVertexType = 0, kTexVertexType = 1, kDualTexVertexType = 2 };

struct D3DStageCache {
    plat::DirectDrawSurface* Texture;
    int16_t AlphaArg1, AlphaArg2, AlphaOp, ColorArg1, ColorArg2, ColorOp;
};

struct D3DViewportCache {
    uint32_t X, Y, Width, Height;
    float MinZ, MaxZ;
};

struct D3DDeviceRecord {
    int InUse;
    plat::Direct3DDevice* Device;
    plat::DirectDrawSurface* CreationSurface;
    plat::DirectDrawSurface* RenderTarget;
    plat::DirectDrawSurface* Texture;
    plat::DirectDrawSurface* BlendTexture;
    int DiffuseUsed, Blending, BlendMode;
    int BorderParam, BorderRange;
    int TextureAlpha, AlphaTest;
    int Dirty, TextureDirty, DrawNothing, ResendAll;
    int AlphaTestEnable, AlphaRef, AlphaFunc, AlphaBlendEnable, TextureFactor, SrcBlend, DestBlend;
    int StagesInUse;
    D3DStageCache Stages[4];
    int InScene;
    int Filter;
    int ZEnable, ZWriteEnable, ZFunc, ShadeMode, CullFlag, TextureAddress, Perspective, Lighting, ColorKey;
    void* WritePos;
    int BatchCount;
    int VertexType;
    int PrimitiveType;
    D3DViewportCache Viewport;
    void* Arrays[3];
    ColorVertex ColorVertices[kColorVertexCapacity];
    TexVertex TexVertices[kTexVertexCapacity];
    DualTexVertex DualTexVertices[kDualTexVertexCapacity];
};
extern D3DDeviceRecord gD3DDevices[kMaxDeviceRecords];

struct TextureFormatSlot {
    plat::DDPIXELFORMAT Format;
    PixelFormatInfo Info;
};

struct D3DBackendState {
    plat::Direct3D* Object;
    int CurrentDevice;
    plat::D3DDEVICEDESC7 DeviceDesc;
    uint32_t MinTextureSize, MaxTextureSize;
    TextureFormatSlot TextureFormatTable[9];
    int TargetIsFront, TargetNotRenderable;
    plat::DDPIXELFORMAT ZBufferFormat;
    int CaptureMethodAlpha, CaptureMethodOther;
    int Started;
};
extern D3DBackendState gD3D;

// Values kept beside the records.
extern uint32_t gD3DVertexDiffuse;
extern float gD3DBlendGraphInvWidth, gD3DBlendGraphInvHeight;
extern float gD3DBlendGraphOffsetX, gD3DBlendGraphOffsetY;

// ---- start-up, shut-down, display loss, texture formats ----
int G_D3D_Initialize();
int G_D3D_Terminate();
int G_D3D_ReleaseObject();
int G_D3D_ReacquireObject();
int G_D3D_ReleaseDevice(int index);
int G_D3D_RecreateDevice(int index);
int G_D3D_GetTextureFormatIndex(const GraphFormat* format);
const plat::DDPIXELFORMAT* G_D3D_GetTexturePixelFormat(int slot);
const PixelFormatInfo* G_D3D_GetTexturePixelFormatInfo(int slot);
const PixelFormatInfo* G_D3D_FindTexturePixelFormatInfo(int alphaCh, int alphaTest, int is32, int drawValid);
const plat::DDPIXELFORMAT* G_D3D_GetZBufferPixelFormat();
plat::HRESULT G_D3D_EnumDeviceCallback(const char* description, const char* name, const plat::D3DDEVICEDESC7* desc,
                                       void* found);
plat::HRESULT G_D3D_EnumTextureFormatCallback(plat::DDPIXELFORMAT* format, void* found);
plat::HRESULT G_D3D_EnumZBufferFormatCallback(plat::DDPIXELFORMAT* format, void* found);

// ---- device records ----
int G_D3D_CreateDevice(plat::DirectDrawSurface* surface);
int G_D3D_DeleteDevice(int index);
int G_D3D_DeleteAllDevices();
int G_D3D_FlushDeviceBatch(int index);
int G_D3D_FlushVertexBatch();
int G_D3D_BeginScene(int index);
int G_D3D_EndDeviceScene(int index);
int G_D3D_EndScene();
int G_D3D_SetDeviceTexture(plat::DirectDrawSurface* surface, int index);
int G_D3D_SetRenderTarget(plat::DirectDrawSurface* surface, int index);
int G_D3D_SetViewport(const D3DViewportCache* viewport, int index);
int G_D3D_SetDeviceFilter(int filter, int index);
int G_D3D_ResendAllStates(int index);
int G_D3D_CopyDeviceState(int dest, int src);
plat::Direct3DDevice* G_D3D_GetDevice(int index);
plat::Direct3DDevice* G_D3D_GetCurrentDevice();
int G_D3D_SetZEnableState(int flag, int index);
int G_D3D_SetZWriteState(int flag, int index);
int G_D3D_SetZFuncState(int func, int index);
int G_D3D_SetCullState(int flag, int index);
int G_D3D_SetShadeState(int mode, int index);
int G_D3D_SetColorKeyState(int flag, int index);
int G_D3D_SetPerspectiveState(int flag, int index);
int G_D3D_SetTextureAddressState(int mode, int index);
int G_D3D_SetLightingState(int flag, int index);
int G_D3D_SetNormalizeNormals(int flag, int index);
int G_D3D_SetLight(int light, const void* data, int index);
int G_D3D_EnableLight(int light, int enable, int index);
int G_D3D_SetMaterial(const void* material, int index);
int G_D3D_SetAmbient(uint32_t color, int index);
int G_D3D_SetDeviceWorldMatrix(const float* m, int index);
int G_D3D_SetDeviceViewMatrix(const float* m, int index);
int G_D3D_SetDeviceProjectionMatrix(const float* m, int index);
// Makes room for n vertices of primitive type P in the current device's batch and returns the
// write position (the batch is sent first when it lacks room or holds another primitive type).
void* G_D3D_MakeBatchRoom(int n, int primitiveType);
void* G_D3D_ReserveTriangleList(int index, int n);

// ---- operations on the current device for the graphics front end ----
int G_D3D_SetDrawFilterMode(int mode);
int G_D3D_SetBlendMode();
int G_D3D_SetDrawBrightnessColor();
int G_D3D_SetDrawClipRect(int x1, int y1, int x2, int y2);
int G_D3D_SetWorldMatrix(const float* m);
int G_D3D_SetViewMatrix(const float* m);
int G_D3D_SetProjectionMatrix(const float* m);
int G_D3D_SetZWrite(int flag);
int G_D3D_SetZFunc(int func);

// ---- blend state mapping ----
int G_D3D_SetBlendSource(int blendMode, int alphaTest, int textureAlpha, int index);
int G_D3D_SetBlendingFlag(int flag, int index);
int G_D3D_SetDiffuseFlag(int flag, int index);
int G_D3D_ApplyBlendState(int index);
// Draw flags of G_D3D_SetupDrawState.
constexpr int kDrawTrans = 0x1, kDrawIntegerPos = 0x2, kDrawGouraud = 0x8, kDrawPerspective = 0x10,
              kDrawForceDiffuse = 0x20, kDrawForceBlending = 0x40;
// data: the texture part's surface data, or null for untextured drawing.
int G_D3D_SetupDrawState(const SurfaceData* data, int flags);
// blendData: the blend graph's first texture part's surface data (null: no blend graph).
int G_D3D_SetBorderBlendGraph(const SurfaceData* blendData, int borderParam, int borderRange);

// ---- texture parts of graphs ----
struct GraphImage;
struct RectInt;
constexpr int kSurface3DHandleKind = 0x30000000;
constexpr int kSurface3DTableSize = 65536;
constexpr int kMaxGraphParts = 64;

struct Surface3DData {
    int CheckValue;
    int* DeletedFlag;
    uint16_t X, Y;              // in the graph
    uint16_t TexX, TexY;        // in the texture
    uint16_t SourceX, SourceY;  // in the source image
    uint16_t Width, Height;
    TexVertex Corners[4];  // top-left, top-right, bottom-left, bottom-right
    uint8_t EdgeFlags[4];
    int Owner;
    int SurfaceDataHandle;
};

int AddSurface3DData(int texWidth, int texHeight, int x, int y, int width, int height, int sourceX, int sourceY,
                     int owner, const Surface3DData* share, int texX, int texY, const GraphFormat* format);
int DeleteSurface3DData(int handle);
Surface3DData* LookupSurface3DData(int handle);
int EndSurface3DDataAccess();
int LockSurface3DData(int handle, int* pitch, uint8_t** pixels, int writeOnly, const RectInt* rect,
                      const PixelFormatInfo** format);
int UnlockSurface3DData(int handle, const RectInt* rect);
int GetSurface3DDataCount();
int GetSurface3DHighWater();
// Sizes of the pieces covering a side of length L. sizes (when given) holds kMaxGraphParts entries;
// pieces past that are counted but not stored, so a count above it tells the caller to refuse.
int G_D3D_PlanTextureSizes(int length, int* sizes, int noSplit);
int CreateGraphSurface3D(GraphRecord* graph);
int DeriveGraphSurface3D(GraphRecord* graph, int x, int y, int width, int height, GraphRecord* parent);
int DeleteGraphSurface3D(GraphRecord* graph);
int TransferImageToSurface3D(GraphRecord* graph, int srcX, int srcY, const GraphImage* image, const GraphImage* alpha);
int TransferImageRectToSurface3D(GraphRecord* graph, const RectInt* srcRect, int destX, int destY,
                                 const GraphImage* image, const GraphImage* alpha);
int TransferImageToTexturePart(int part, const RectInt* srcRect, int destX, int destY, const GraphImage* image,
                               const GraphImage* alpha, int zOption);
int CopyMovieFrameToSurface3D(const GraphImage* frame, GraphRecord* graph);
int RestoreGraphSurface3D(GraphRecord* graph);
int DeleteAllSurface3D();
int RestoreAllSurface3D();
int ClearSurface3DTable();
// Around a display loss: the parts' texture surfaces are released and made again.
int ReleaseAllSurface3DSurfaces();
int RecreateAllSurface3DSurfaces();

// ---- drawing through the device ----
int G_D3D_DrawGraphAtPoint(float x, float y, GraphRecord* graph, int trans, int integerPos);
int G_D3D_DrawGraphStretched(float x1, float y1, float x2, float y2, GraphRecord* graph, int trans, int integerPos);
int G_D3D_DrawGraphRotated(float x, float y, double scale, double angle, GraphRecord* graph, int trans, int turn);
int G_D3D_DrawGraphFourCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord* graph,
                                  int trans);
int G_D3D_DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               GraphRecord* graph, int trans);
// xs, ys: top-left, top-right, bottom-left, bottom-right.
void G_D3D_DrawQuadPart(const float* xs, const float* ys, int part);
int G_D3D_DrawVertexGrid(const TexVertex* vertices, int width, int height, int index);
int G_D3D_DrawPrimitiveList(const TexVertex* vertices, int triangles, GraphRecord* graph, int trans);
int G_D3D_FillGraphColor(GraphRecord* graph, int r, int g, int b, int a);
int G_D3D_DrawFilledRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int G_D3D_DrawRectangleFrame(int x1, int y1, int x2, int y2, uint32_t color);
int G_D3D_DrawStringWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                             int vertical);
int G_D3D_SetDrawTarget(int screen);
int G_D3D_ClearDrawTarget();
// Masking on: the device renders into the mask surface; off: back into the draw screen.
int G_D3D_SwitchMaskTarget(int flag);
// Where the draw screen's pixels begin on the device's render target.
void G_D3D_GetTargetOrigin(int* x, int* y);

// ---- capturing the draw screen into a texture graph ----
using D3DCaptureMethod = int (*)(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
int G_D3D_GetDrawScreenGraphFunction1(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
int G_D3D_GetDrawScreenGraphFunction2(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
int G_D3D_GetDrawScreenGraphFunction3(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
int G_D3D_GetDrawScreenGraphFunction4(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
int G_D3D_GetDrawScreenGraphFunction5(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
// Tried in this order (ended by null); tests may replace entries.
extern D3DCaptureMethod GetDrawScreenGraphFunctionTable[6];
int G_D3D_CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, GraphRecord* graph, int client);
