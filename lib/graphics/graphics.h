// The graphics front end: graph handles and records, surface data, 2D surfaces of graphs,
// creation and loading, the draw state, the drawing functions and graphics start-up and restore.
#pragma once
#include <cstdint>

#include "softrender/memimg.h"
#include "tarvo.h"

struct GraphImage;
#include "platform/kernel/handles.h"

namespace plat {
class DirectDrawSurface;
}

// ---- handles ----
constexpr int kGraphHandleKind = 0x08000000;
constexpr int kSurface2DHandleKind = 0x28000000;
constexpr int kSurfaceDataHandleKind = 0x38000000;
constexpr int kGraphTableSize = 32768;
constexpr int kSurface2DTableSize = 32768;
constexpr int kSurfaceDataTableSize = 65536;

struct GraphFormat {
    uint8_t TextureFlag;
    uint8_t AlphaChFlag;
    uint8_t DrawValid;
    uint8_t SystemMemFlag;
    uint8_t AlphaTestFlag;
    uint8_t ColorBitDepth;
    uint8_t SingleChannelFlag;
    uint8_t PaletteFlag;
};
static_assert(sizeof(GraphFormat) == 8);

struct GraphRecord {
    int CheckValue;
    int* DeletedFlag;
    int Handle;
    GraphFormat Format;
    int TransferTag;
    int PartHandles[64];
    int PartCount;
    char SourceFileName[64];
    char SourceDirectory[256];
    int SourceOffsetX, SourceOffsetY;
    int Width, Height;
    int MovieHandle;
    int LostFlag;
};

struct SurfaceData {
    int CheckValue;
    int* DeletedFlag;
    GraphFormat Format;
    int MemImgFlag;
    int FormatIndex;
    int ZBufferFlag;
    plat::DirectDrawSurface* Surface;
    MEMIMG MemImg;
    plat::DirectDrawSurface* ZSurface;
    MEMIMG ZMemImg;
    uint32_t ColorKey;  // 0x00RRGGBB
    uint16_t Width, Height;
    int RefCount;
    int LockPitch;
    uint8_t* LockPointer;
    int LockCount;
    RectInt LockRect;  // the rectangle of the first lock
};

struct Surface2D {
    int CheckValue;
    int* DeletedFlag;
    int16_t X, Y;
    int16_t OffsetX, OffsetY;
    int16_t Width, Height;
    int Owner;
    int SurfaceDataHandle;
};

// ---- graph table (graph_table.cpp) ----
// Sides a graph can have: its 2D surfaces keep positions and sizes in 16 bits.
constexpr int kMaxGraphSide = 32767;
inline bool GraphSizeFits(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxGraphSide && height <= kMaxGraphSide;
}
int AllocateGraphRecord(int width, int height, int wantTexture, GraphRecord** out, int alphaCh, int paletteSource);
GraphRecord* GetGraphRecord(int graph);
GraphRecord* GetGraphRecordInSlot(int slot);
int GetGraphRecordHandle(const GraphRecord* record);
int CreateEmptyGraphEx(int width, int height, int wantTexture, int alphaCh, int paletteSource);
int CreateEmptyGraph(int width, int height, int notUse3D);
int DeleteGraphHandle(int graph, int logFlag);
int SetGraphDeletedFlag(int graph, int* flag);
int DeleteAllGraphs(int logFlag);
int GetGraphWidthHeight(int graph, int* width, int* height);
int GetGraphHighWater();
int GetGraphCount();
void ClearGraphTable();

// ---- surface data (surface_data.cpp) ----
int AddSurfaceData(int refCount, int16_t width, int16_t height, uint32_t colorKey, const GraphFormat* format);
int DeleteSurfaceData(int handle);
int DeleteAllSurfaceData();
int AddSurfaceDataRef(int handle);
int ReleaseSurfaceDataRef(int handle);
SurfaceData* GetSurfaceData(int handle);
int CreateSurfaceDataSurface(int handle);
int ReleaseSurfaceDataSurface(int handle);
int SetSurfaceDataColorKey(int handle);
int RestoreSurfaceDataIfLost(int handle);
int LockSurfaceData(int handle, int* pitch, uint8_t** pointer, int writeOnly, const RectInt* rect,
                    const PixelFormatInfo** format);
int UnlockSurfaceData(int handle, const RectInt* rect);
// Fills the rectangle of the store (all of it when null).
int FillSurfaceData(int handle, int r, int g, int b, int a, const RectInt* rect = nullptr);
void ClearSurfaceDataTable();
int GetSurfaceDataCount();

// ---- 2D surfaces (surface2d.cpp) ----
int AddSurface2D(int width, int height, int x, int y, int owner, const Surface2D* sourcePart, int offsetX, int offsetY,
                 const GraphFormat* format);
int DeleteSurface2D(int handle);
int SetSurface2DDeletedFlag(int handle, int* flag);
Surface2D* GetSurface2D(int handle);
Surface2D* LookupSurface2D(int handle);
Surface2D* GetSurface2DInSlot(int slot);
int EndSurface2DAccess();
int DeleteAllSurface2D();
int ResetSurface2DTable();
int GetSurface2DHighWater();
int CreateGraphSurface2D(GraphRecord* graph);
int DeriveGraphSurface2D(GraphRecord* graph, int x, int y, int width, int height, GraphRecord* parent);
int DeleteGraphSurface2D(GraphRecord* graph);
int TransferImageToSurface2D(const GraphImage* image, const GraphImage* alpha, int srcX, int srcY, GraphRecord* graph);
int TransferImageToSurface2DPart(const GraphImage* image, const GraphImage* alpha, int srcX, int srcY, int part);
int TransferImageRectToSurface2D(const GraphImage* image, const GraphImage* alpha, const RectInt* srcRect, int destX,
                                 int destY, GraphRecord* graph);
int TransferPixelsToSurface2D(const GraphImage* image, const GraphImage* alpha, const RectInt* srcRect, int storeX,
                              int storeY, int part);
int DrawSurface2D(int x, int y, int part, int trans);
int RestoreGraphSurface2D(GraphRecord* graph);
int RestoreAllSurface2D();
// The memory image a part draws from: the store's image or a view of the part's rectangle in it.
MEMIMG* GetSurface2DSourceImage(const Surface2D* part, MEMIMG* viewStorage);

// ---- creation and loading (graph_load.cpp) ----
int CreateGraphForGraphImage(GraphImage* image, GraphImage* alpha, int wantTexture);
int MakeGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int wantTexture, int mirror, int mirrorEnable);
int MakeGraphFromGraphImageOpts(GraphImage* image, int wantTexture, int mirror, int mirrorEnable);
int MakeGraphFromGraphImageDefault(GraphImage* image);
int TransferImageToGraph(const char* name, const GraphImage* image, const GraphImage* alpha, int srcX, int srcY,
                         int graph, int tag);
int TransferImageRectToGraph(const GraphImage* image, const char* name, const GraphImage* alpha, const RectInt* srcRect,
                             int destX, int destY, int graph, int tag);
int SetGraphFileName(int graph, const char* name);
int LoadImageToGraphEx(const char* fileName, int wantTexture, int mirror, int movieFlag);
int LoadImageToGraph(const char* fileName, int notUse3D);
int LoadDividedImageToGraphsEx(const char* fileName, int count, int xCount, int yCount, int width, int height,
                               int* handles, int wantTexture, int mirror);
int LoadDividedImageToGraphs(const char* fileName, int count, int xCount, int yCount, int width, int height,
                             int* handles, int notUse3D);
int CreateDivGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int count, int xCount, int yCount, int width,
                                 int height, int* handles, int wantTexture, int mirror, int mirrorEnable);
int DeriveSubGraph(int x, int y, int width, int height, int parent);

// ---- draw state (draw_state.cpp) ----
struct DrawStateRecord {
    int DrawTarget;
    int DrawTargetInVideoMem;
    RectInt FrontWindowRect;
    RectInt DrawArea;  // mirrors the renderer's DrawArea
    float DrawAreaF[4];
    int DrawTargetWidth, DrawTargetHeight;
    int ZTestEnable, ZWriteEnable, ZCompareFunc, CullMode, TextureAddressMode;
    float DrawZ;
    int DrawFilterMode;
    int DrawBlendMode;
    int DrawBlendParam;
    int BlendGraphHandle;
    int BlendGraphBorderParam, BlendGraphBorderRange;
    uint32_t DrawBrightness;  // 0x00RRGGBB
    int UseMaskFlag, MaskSurfaceInVideoMem, MaskActiveFlag;
    int NewGraphColorBitDepth, NewGraphUse3D, NewGraphDrawValid, NewGraphAlphaCh, NewGraphAlphaTest, NewGraphSystemMem;
    uint32_t TransparentColor;
    int DrawAreaEmpty;
    float WorldMatrix[16], ViewMatrix[16], ProjectionMatrix[16];
};
extern DrawStateRecord gDrawState;
extern int GraphManagerStarted;
extern int Direct3DInUse;

int ClipRect(RectInt* rect, const RectInt* clip);
int NormalizeRect(RectInt* rect);
int GetRectWidthHeight(const RectInt* rect, int* width, int* height);
int SetBlendMode(int mode, int param);
int SetBorderBlendGraph(int graph, int borderParam, int borderRange);
int SetDrawBrightnessColor(uint32_t rgb);
int SetDrawBrightnessRGB(int r, int g, int b);
int SetDrawFilterMode(int mode);
int GetDrawFilterMode();
int SetZWriteEnable(int flag);
int SetZFunc(int func);
int SetDrawZ(float z);
int SetWorldMatrix(const float* m);
int SetViewMatrix(const float* m);
int SetProjectionMatrix(const float* m);
int SetNewGraphUse3D(int flag);
int SetNewGraphDrawValid(int flag);
int SetNewGraphAlphaCh(int flag);
int SetNewGraphAlphaTest(int flag);
int SetNewGraphColorBitDepth(int bits);
int SetNewGraphSystemMem(int flag);
int SetNewGraphVideoMem(int flag);
int GetNewGraphAlphaCh();
int GetNewGraphAlphaTest();
int GetNewGraphSystemMem();
int GetNewGraphColorBitDepth();
int SetFrontScreenWindowRect(const RectInt* rect);
int GetDrawTarget();
int GetDrawClipRect(RectInt* out);
int GetScreenSizeAndDepth(int* width, int* height, int* bits);
int CanCreateTextureGraphs();
int SetDrawTarget(int target);
// SetDrawTarget without waiting for the window to become active.
int SelectDrawTarget(int target);
// Called before a graph is deleted: a draw target that is this graph becomes the back screen.
int LeaveDeletedDrawTarget(int graph);
int SetDrawClipRect(int x1, int y1, int x2, int y2);
int MakeIdentityMatrix(float* m);
int MakeLookAtMatrix(float* m, const float* eye, const float* at, const float* up);
int MakePerspectiveMatrix(float* m, float fov, float nearZ, float farZ);
int NormalizeVector(float* out, const float* in);
void ResetDrawState();

// ---- drawing front end (draw.cpp) ----
struct DrawVertex {
    float X, Y, U, V;
    uint8_t B, G, R, A;
};
int DrawGraphAtPoint(int x, int y, int graph, int trans);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphRotatedF(float x, float y, double scale, double angle, int graph, int trans, int turn);
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int turn);
int DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                         int trans);
int DrawGraphMirrored(int x, int y, int graph, int trans);
int DrawGraphRegion(int x, int y, int srcX, int srcY, int w, int h, int graph, int trans, int turn);
int DrawGraphRegionStretched(int x1, int y1, int x2, int y2, int srcX, int srcY, int w, int h, int graph, int trans);
int DrawPrimitiveList(const DrawVertex* vertices, int count, int kind, int graph, int trans);
int DrawThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int filled);
int DrawFilledRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int DrawRectangleFrame(int x1, int y1, int x2, int y2, uint32_t color);
int FillGraphColor(int graph, int r, int g, int b, int a);
int ClearDrawTarget();
int CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph, int flag);
int DrawStringWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int verticalFlag);
// The triangles of a list, strip (5) or fan (6) as vertex indices; -1 for a bad kind or count.
int BuildPrimitiveTriangles(int count, int kind, int* indices, int maxTriangles);
// The dirty rectangle of a rotated draw.
RectInt RotatedDirtyRect(float x, float y, double scale, double angle, int width, int height);

// ---- start-up and restore (graphics_start.cpp) ----
int StartGraphicsDevice(plat::HWND window);
int EndGraphicsDevice();
int StartGraphManager();
int EndGraphManager();
int SetGraphRestoreCallback(void (*callback)());  // null installs the default
int IsGraphRestoreCallbackSet();
int RunGraphRestoreCallback();
int DefaultGraphRestoreCallbackImpl();
int RestoreGraphSurfaces(int graph);
int RestoreAllGraphSurfaces();
int RestoreGraphicsAfterLoss();

// ---- movies in graphs (movie.cpp) ----
struct MovieRecord;
namespace plat {
class MovieStream;
}
MovieRecord* GetMovieRecord(int handle);
int OpenMovieToGraph(const char* name, int* widthOut, int* heightOut, int surfaceMode);
int OpenMovieStream(MovieRecord* record, const char* name, int* widthOut, int* heightOut, int surfaceMode);
int CloseGraphMovie(int graph);
int CloseMovie(int handle);
int UpdateGraphMovieFrame(int graph, int force);
int ResumeGraphMovie(int graph);
int PauseGraphMovie(int graph);
int ResumeAllGraphMovies();
int PauseAllGraphMovies();
int ReleaseAllMovieObjects();
int ReopenAllMovies();
int ReleaseAllMovieObjects();
int ResumeAllGraphMovies();
int PauseAllGraphMovies();
int GetMovieCount();
// The surface mode the movie opened in (0 screen format, 1 overlay, 2 24-bit RGB); -1 for none.
int GetMovieSurfaceMode(int handle);
// Places (show 1) or hides (show 0) a movie's overlay over the window at x, y, enlarged by factor.
int ShowMovieOverlay(int x, int y, int factor, int movie, int show);
plat::DirectDrawSurface* GetMovieOverlaySurface(int handle);
plat::MovieStream* GetMovieStream(int handle);
const char* GetMovieFileName(int handle);

// ---- masks (mask.cpp) ----
int CreateMaskScreenBuffers(int makeBytes, int makeImage);
// The program's mask screen: bytes and off-screen image, masking on when the program wants it.
int CreateMaskScreen();
int DeleteMaskScreenBuffers();
int DeleteAllMasks();
int ReleaseMaskScreen();
int RecreateMaskScreen();
int GetMaskEnabled();
int SetMaskEnabled(int flag);
MEMIMG* GetMaskMemImg();
// The software road's destination of one draw: the mask image while masking is active, else the
// target image. The mask image covers the screen only, so while this lives the renderer's clip is
// cut to it as well.
class SoftDrawDest {
public:
    SoftDrawDest();
    ~SoftDrawDest();
    SoftDrawDest(const SoftDrawDest&) = delete;
    SoftDrawDest& operator=(const SoftDrawDest&) = delete;
    MEMIMG* Image;

private:
    RectInt SavedArea;
    bool Cut;
};
plat::DirectDrawSurface* GetMaskSurface();
int BeginMaskedDraw(const RectInt* rect, plat::DirectDrawSurface* surface, const void* image);
int EndMaskedDraw(const RectInt* rect, plat::DirectDrawSurface* surface, const void* image);
int SetMaskReverseFlag(int flag);
uint8_t* GetMaskBytes(int* pitch, int* width, int* height);
int CopyMaskDataToScreen(int x, int y, uint8_t* dest, int destPitch, int width, int height, const uint8_t* src,
                         int mode);
// Mask handles: width x height bytes of mask data (null: zeros); -1 when no slot or memory is left.
int AddMaskHandle(int width, int height, const uint8_t* data);
int DrawMaskToScreen(int x, int y, int handle, int mode);
int DeleteMaskHandle(int handle);

// ---- the on-screen log (shell/screen_log.cpp) ----
int StartupScreenLog();
int EndScreenLog();
int GetScreenLogShowFlag();
int DrawScreenLog();
