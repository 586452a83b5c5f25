// Services of other subsystems that the core calls: start-up, shut-down, the window procedure,
// the message loop and the public functions. Each owner implements these in its own folder.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"
#include "tarvo.h"

// Only forward declarations: the functions below take these types through pointers alone, so a
// caller needs the full definition only to read a GraphImage or GraphRecord, not to pass one on.
struct GraphImage;
struct GraphRecord;

// ---- Start-up, shut-down and message loop (library core: window and start-up code) ----
int InitializeLibrary();
int TerminateLibrary();
int ProcessMessage();
int ChangeWindowMode(int windowMode);

// ---- Graphics front end ----
int ClipRect(RectInt* rect, const RectInt* clip);
int NormalizeRect(RectInt* rect);
// The restore callback is a plain function with neither arguments nor a data pointer, unlike the
// mode-change and activation callbacks held in LibraryState, which each carry a void* data word.
int SetGraphRestoreCallback(void (*callback)());
int IsGraphRestoreCallbackSet();
int StartGraphicsDevice(plat::HWND window);
int EndGraphicsDevice();
int SetDrawTarget(int target);
int GetDrawTarget();
int SetNewGraphDrawValid(int flag);
int CreateEmptyGraph(int width, int height, int flag);
int DeleteGraphHandle(int graph, int flag);
int MakeGraphFromGraphImageDefault(GraphImage* image);
// The default form takes a single image; the full form adds an alpha image and three integer
// options.
int MakeGraphFromGraphImage(GraphImage* image, GraphImage* alphaImage, int option1, int option2, int option3);
int SetBlendMode(int mode, int parameter);
int DrawGraphAtPoint(int x, int y, int graph, int transFlag);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transFlag);
int GetDrawFilterMode();
int SetDrawFilterMode(int mode);
GraphRecord* GetGraphRecord(int graph);
int GetGraphWidthHeight(int graph, int* width, int* height);
int CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph, int flag);
int GetScreenSizeAndDepth(int* width, int* height, int* bits);
int RestoreGraphicsAfterLoss();
int RestoreAllGraphSurfaces();
int RestoreAllSurface2D();
int ReleaseAllMovieObjects();
int ResumeAllGraphMovies();
int PauseAllGraphMovies();
int GetMaskEnabled();
int SetMaskEnabled(int flag);
int SetFrontScreenWindowRect(const RectInt* rect);
int SetDrawClipRect(int x1, int y1, int x2, int y2);
int DrawStringWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int verticalFlag);
int LoadImageToGraph(const char* fileName, int flag);
int LoadDividedImageToGraphs(const char* fileName, int pieceCount, int piecesAcross, int piecesDown, int pieceWidth,
                             int pieceHeight, int* handles, int flag);
int ClearDrawTarget();
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transFlag, int mirrorFlag);
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fillFlag);
int DeriveSubGraph(int x, int y, int width, int height, int sourceGraph);

// ---- Screen and 2D back end ----
int GetScreenColorBits();
int IsSoftwareRenderMode();
int GetScreenSize(int* width, int* height);
int GetNoDirect3DFlag();
int SetHardwareRenderFlag(int flag);
int SetTempPrimaryFlag(int flag);
int SetPresentVSyncFlag(int flag);
int GetPresentVSyncFlag();
int GetDisplayModeChangedFlag();
int IsDirectDrawOutput();
// The object comes back untyped as void*; a caller must cast it before use.
void* GetDirectDrawObject();
int SetGDISurfaceMode(int flag);
int GetGDISurfaceMode();
// ApplyScreenMode differs from SetScreenMode by its extra force argument; both take size, colour
// depth and refresh rate.
int ApplyScreenMode(int width, int height, int colorBits, int force, int refreshRate);
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int ReadScreenColorFormat();
int ReleaseDirectDrawObjects();
int FlipScreen();
int PresentBackScreen();
DDPIXELFORMAT* GetScreenDDPixelFormat();

// ---- Software renderer: pixel formats ----
uint32_t MakeScreenColor(unsigned int red, unsigned int green, unsigned int blue);
// Both set-ups take a bit count and red, green, blue and alpha masks; one fills a PixelFormatInfo,
// the other a DDPIXELFORMAT.
int SetupPixelFormatInfoFromMasks(PixelFormatInfo* info, int bits, uint32_t redMask, uint32_t greenMask,
                                  uint32_t blueMask, uint32_t alphaMask);
int SetupDDPixelFormat(DDPIXELFORMAT* format, int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                       uint32_t alphaMask);

// ---- Files ----
intptr_t OpenFileForRead(const char* fileName, int readAheadFlag, int unused);
int CloseReadFile(intptr_t fileHandle);
// ApiReadFileLine (tarvo.h) is implemented by the file layer itself.

// ---- Input ----
int InitializeInputDevices();
int TerminateInputDevices();
int ReacquireInputDevices();
int UpdatePadVibrationTimers();
int ApplyPadVibrationEffects();
int SetInputMessageFlagA();
int ClearInputMessageFlagA();
int SetInputMessageFlagB();
int ClearInputMessageFlagB();
int IsKeyDown(int keyCode);
int GetPadInputBits(int request);

// ---- Sound and music ----
int InitializeSoundDevice();
int TerminateSoundDevice();
int StopMusicFile();
int RefillAllStreamSounds();
int UpdateMusicPlayState();
int HandleMidiNotify();
int LoadSoundFile(const char* fileName, int bufferCount, int option);
int PlaySoundHandle(int soundHandle, int playType, int option);
int PlayMusicFile(const char* fileName, int playType);

// ---- Fonts and text ----
int IsDoubleByteLead(const char* byte, int codePageClass);
int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int checkValue);
int DeleteFontHandle(int font);
int SetFontDeletedFlag(int font, int* flag);
int MeasureFontString(const char* text, int byteCount, int font, int verticalFlag);

// ---- Direct3D back end ----
int RestoreAllSurface3D();
