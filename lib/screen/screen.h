// The screen and 2D back end: the DirectDraw device and screen state, screen mode changes,
// presentation with vertical-sync pacing, the software draw bridge, 2D drawing and the main
// screen surfaces with the draw target.
#pragma once
#include <cstdint>

#include "platform/ddraw/ddraw.h"
#include "softrender/blit.h"
#include "softrender/memimg.h"
#include "softrender/triangle.h"
#include "softrender/triangle3d.h"
#include "tarvo.h"

struct GraphRecord;
struct Surface2D;

// ---- screen state (screen_state.cpp) ----
struct ScreenStateRecord {
    int Width, Height;
    int DisplayColorBits;
    int RefreshRate;
    int RequestedColorBits;
    uint32_t CooperativeFlags;
    int ScreenPixelFormatCode;
    plat::DDPIXELFORMAT ScreenDDPixelFormat;
    PixelFormatInfo ScreenPixelFormatInfo;
    int OverlayFormatIndex;
    int DisplayModeChanged;
    int VSync;
    int NoDirect3D;
    int EndDirect3DScene = 1;  // 2D drawing ends the device's scene first
    int SoftwareRendering;
    int GdiOutput;
    int GdiSurfaceModeAsked;
    int GdiSurfaceModeInEffect;
    int UseBitBlt;
    int TempPrimaryFlag;
    int Started;
};
extern ScreenStateRecord gScreenState;

// The window timer that copies the temporary primary into the window.
constexpr uintptr_t kTempPrimaryCopyTimerId = 32767;

// One display device found by EnumDirectDrawDevices.
struct DirectDrawDeviceInfo {
    uint8_t Guid[16];  // zero for the primary display driver
    char DriverName[512];
    char DriverDescription[512];
    unsigned int TotalVideoMemory;
    int Has3D;  // the driver can make texture surfaces
    int InUse;
};
struct DirectDrawDeviceTableRecord {
    DirectDrawDeviceInfo Devices[10];
    int Count;
};
extern DirectDrawDeviceTableRecord DirectDrawDeviceTable;

int EnumDirectDrawDevices();
int EnumDirectDrawDeviceCallback(const uint8_t* guid, const char* description, const char* driverName, void* context,
                                 void* monitor);
// Reads the 256 colour entries (4 bytes each) of an 8-bit BMP into out; 0 with nothing
// written for another depth, -1 for a file that is not a BMP.
int LoadPaletteFromBmpFile(const char* name, void* out);

int SetUpDirectDrawSystem();
int ShutDownDirectDrawSystem();
int CreateDirectDrawObject(plat::DirectDraw** out);
int CreateScreenClipper(plat::DirectDraw* object, plat::DirectDrawClipper** out, plat::HWND window);
int CreateScreenPalette();
int ReleaseScreenPalette();
int WritePaletteEntries();
int ReapplyScreenPalette();
int ReadScreenColorFormat();
int ReleaseDirectDrawObjects();
int RecreateDirectDrawObjects();
int ReleaseAllSurface2DData();
int RecreateAllSurface2DData();
int ReleaseScreenClipper();
int RecreateScreenClipper();
int LeaveFullScreenDisplayMode();
int ReapplyDisplayMode();
int SetHardwareRenderFlag(int on);
int SetNoDirect3DFlag(int flag);
int SetGDISurfaceMode(int on);
int SetTempPrimaryFlag(int flag);
int GetTempPrimaryFlag();
int SetEndDirect3DBatchFlag(int flag);
int SetPresentVSyncFlag(int flag);
int SetDisplayModeChangedFlag(int flag);
plat::DirectDraw* GetDirectDrawObjectPtr();
void* GetDirectDrawObject();
int IsDirectDrawOutput();
int IsSoftwareRenderMode();
int GetNoDirect3DFlag();
int GetPresentVSyncFlag();
int GetGDISurfaceMode();
int GetDisplayModeChangedFlag();
int GetScreenSize(int* width, int* height);
int GetScreenColorBits();
int QueryScreenColorBits();
PixelFormatInfo* GetScreenColorData();
DDPIXELFORMAT* GetScreenDDPixelFormat();
plat::DDPIXELFORMAT GetScreenPlatPixelFormat();
const plat::DDPIXELFORMAT* GetOverlayPixelFormat();
void* CopyDirectDrawCaps(void* out);
plat::HWND GetGraphicsWindow();
void SetGraphicsWindow(plat::HWND window);
// 1 when the screen buffers are memory images (software rendering at a depth other than 8).
int AreScreenBuffersMemImg();
// The screen is up: GDI output, or a DirectDraw object exists.
int IsScreenUp();
const uint8_t (*GetDefaultScreenPalette())[3];
plat::DirectDrawClipper* GetScreenClipper();
void ReplaceDirectDrawObject(plat::DirectDraw* dd);
extern plat::PALETTEENTRY ScreenPaletteEntries[256];

// ---- screen mode (screen_mode.cpp) ----
int SetScreenMode(int width, int height, int bits, int refresh);
int ApplyScreenMode(int width, int height, int bits, int forced, int refresh);
int SetInitialDisplayMode(plat::DirectDraw* object, int desktopW, int desktopH, int w, int h, int bits, int* bitsOut,
                          uint32_t* flagsOut, int windowMode, int* changedFlag, plat::HWND window);
int RestoreDesktopDisplayMode();
// The refresh rate from the mean microseconds per frame: 10000000 / mean, rounded at the tenth.
int RefreshFromMeanMicroseconds(uint64_t totalMicroseconds, uint64_t samples);
// The first frame time that occurs again later among n samples, or -1.
int FirstRepeatedFrameTime(const int* times, int n);
int PacingThresholdFromFrameTime(int frameTime);

// ---- presentation (present.cpp) ----
struct FrameTimingRecord {
    uint32_t PresentCount;
    uint32_t PresentWrap;
    int LastBlankTime;
    int FrameTime;
    int RefreshRate;
    int ScanLines;
    int PacingThreshold;
    int LastModeChangeTime;
    int CopyTime;
};
extern FrameTimingRecord gFrameTiming;
int FlipScreen();
int PresentBackScreen();
int WaitVerticalBlanks(int n);
int PaceToVerticalBlank();
int CanWaitVSync();
int CountPresent();
int ResetPresentCount();
uint64_t GetPresentCount();

// ---- software draw bridge (draw_bridge.cpp) ----
struct SoftwareDrawBridge {
    MEMIMG* SourceImage;
    MEMIMG SourceHeader;
    int SourceLocked, SourceCopied;
    plat::DirectDrawSurface* SourceSurface;
    plat::RECT SourceRect;
    MEMIMG* DestImage;
    MEMIMG DestHeader;
    int DestLocked, DestCopied;
    int Convert;
    plat::DirectDrawSurface* LockedDestSurface;
    plat::RECT LockedDestRect;
    RectInt ClippedDestRect;
    plat::DirectDrawSurface* DestSurface;
    plat::RECT DestSurfaceRect;
    int Fast;
    // The locked pixels: headers address them from a base and an offset, never before the buffer.
    uint8_t* DestBase;
    uint8_t* SourceBase;
};
extern SoftwareDrawBridge gBridge;
// Where the bridge's destination header starts in draw-target coordinates.
extern int gBridgeOriginX, gBridgeOriginY;
// Where the bridge's source image starts in the part: it views only the source rectangle asked
// for, so a graph larger than the work surface still draws.
extern int gBridgeSourceX, gBridgeSourceY;
int LockSurfacesForSoftwareDraw(const Surface2D* part, int fastAllowed, const RectInt* srcRect, const RectInt* dstRect,
                                int noRead, uint32_t* color1, uint32_t* color2);
int UnlockSurfacesAfterSoftwareDraw();
int TransferSurfaceRect(plat::DirectDrawSurface* dest, plat::DirectDrawSurface* src, int x, int y,
                        const plat::RECT* rect, int method);
int ShowFrontMemImgRect(const RectInt* rect);
int CaptureWindowToFrontMemImg();

// ---- 2D back end (backend2d.cpp) ----
int GetBlendGraphMemImgValid();
MEMIMG* GetBlendGraphMemImg();
int DrawGraphAtPoint2D(float x, float y, GraphRecord* graph, int trans, int integerCoords);
int DrawGraphStretched2D(float x1, float y1, float x2, float y2, GraphRecord* graph, int trans, int integerCoords,
                         int surface2D);
int DrawGraphRotated2D(float x, float y, double scale, double angle, GraphRecord* graph, int trans, int turn);
int DrawGraphTriangle2D(const MemImgVertex triangle[3], GraphRecord* graph, int trans, uint32_t flatColor);
int DrawGraphQuad2D(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord* graph, int trans);
int DrawGraphQuadFloat2D(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GraphRecord* graph, int trans);
// count triangles of three vertices each.
int DrawTriangleList2D(const MemImgVertex3D* vertices, int count, GraphRecord* graph, int trans, int plain, int useZ);
int DrawLineList2D(const MemImgLine* lines, int count);
int FillBox2D(int x1, int y1, int x2, int y2, uint32_t color);
int DrawBoxOutline2D(int x1, int y1, int x2, int y2, uint32_t color);
int ClearDrawTarget2D();
int FillGraphSurfaces2D(GraphRecord* graph, int r, int g, int b, int a);
int CaptureScreenRectToGraph2D(int x1, int y1, int x2, int y2, GraphRecord* graph);
int BeginMaskedDraw2D(int x1, int y1, int x2, int y2);
int EndMaskedDraw2D(int x1, int y1, int x2, int y2);
int ApplyDrawArea2D(const RectInt* area);
int ApplyMaskUse2D(int flag);
int ApplyWorldMatrix2D(const float* m);
int ApplyViewMatrix2D(const float* m);
int ApplyProjectionMatrix2D(const float* m);
int ApplyZBufferUse2D(int flag);
int ApplyZCompareFunc2D(int func);

// ---- main surfaces and draw target (main_surfaces.cpp) ----
struct MainScreenSurfacesRecord {
    int MemoryScreens;
    plat::DirectDrawSurface* TempPrimary;
    plat::DirectDrawSurface* Primary;
    MEMIMG FrontMemImg;
    int BackPresented;
    plat::DirectDrawSurface* Back;
    MEMIMG BackMemImg;
    plat::DirectDrawSurface* ZSurface;
    MEMIMG ZMemImg;
    plat::DirectDrawSurface* Work1;
    plat::DirectDrawSurface* Work2;
    plat::DirectDrawSurface* TargetSurface;
    MEMIMG* TargetMemImg;
    MEMIMG* TargetZMemImg;
    int TargetOffsetX, TargetOffsetY;
    int BackLocked;  // the back memory screen borrows the locked back surface
    // Views of a target graph's part of a shared memory image and of its Z image.
    MEMIMG TargetView, TargetZView;
};
extern MainScreenSurfacesRecord gMainSurfaces;
int CreateMainScreenSurfaces();
int ReleaseMainScreenSurfaces();
int RestoreLostMainSurfaces();
int SelectDrawTarget2D(int newScreen, int oldScreen);
int GetFrontScreenRect(plat::RECT* out);
int CopyPrimaryToTempPrimary();
int CopyTempPrimaryToPrimary();
plat::DirectDrawSurface* GetPrimarySurface();
plat::DirectDrawSurface* GetBackSurface();
plat::DirectDrawSurface* GetWorkSurface();
plat::DirectDrawSurface* GetDrawTargetSurface();
int IsWindowPrimaryTarget();
// The window background colour of the library state.
void GetBackgroundColor(int* r, int* g, int* b);
