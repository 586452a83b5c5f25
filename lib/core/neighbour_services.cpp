// Weak stand-ins so the library links before every subsystem exists. They succeed and do
// nothing. An owner implements the function with the identical signature in its own folder
// and deletes the weak stub here in the same commit (a stub left beside a real definition can
// silently win at link time).
#include "core/neighbour_services.h"

#define WEAK __attribute__((weak))

WEAK int ClipRect([[maybe_unused]] RectInt* rect, [[maybe_unused]] const RectInt* clip) { return 0; }
WEAK int NormalizeRect([[maybe_unused]] RectInt* rect) { return 0; }
WEAK int SetGraphRestoreCallback(void (*)()) { return 0; }
WEAK int IsGraphRestoreCallbackSet() { return 0; }
WEAK int StartGraphicsDevice([[maybe_unused]] plat::HWND window) { return 0; }
WEAK int EndGraphicsDevice() { return 0; }
WEAK int SetDrawTarget([[maybe_unused]] int target) { return 0; }
WEAK int GetDrawTarget() { return 0; }
WEAK int SetNewGraphDrawValid([[maybe_unused]] int flag) { return 0; }
WEAK int CreateEmptyGraph([[maybe_unused]] int width, [[maybe_unused]] int height, [[maybe_unused]] int flag) { return 0; }
WEAK int DeleteGraphHandle([[maybe_unused]] int graph, [[maybe_unused]] int flag) { return 0; }
WEAK int MakeGraphFromGraphImageDefault([[maybe_unused]] GraphImage* image) { return 0; }
WEAK int MakeGraphFromGraphImage([[maybe_unused]] GraphImage* image, [[maybe_unused]] GraphImage* alphaImage, [[maybe_unused]] int option1, [[maybe_unused]] int option2, [[maybe_unused]] int option3) { return 0; }
WEAK int SetBlendMode([[maybe_unused]] int mode, [[maybe_unused]] int parameter) { return 0; }
WEAK int DrawGraphAtPoint([[maybe_unused]] int x, [[maybe_unused]] int y, [[maybe_unused]] int graph, [[maybe_unused]] int transFlag) { return 0; }
WEAK int DrawGraphStretched([[maybe_unused]] int x1, [[maybe_unused]] int y1, [[maybe_unused]] int x2, [[maybe_unused]] int y2, [[maybe_unused]] int graph, [[maybe_unused]] int transFlag) { return 0; }
WEAK int GetDrawFilterMode() { return 0; }
WEAK int SetDrawFilterMode([[maybe_unused]] int mode) { return 0; }
WEAK GraphRecord* GetGraphRecord([[maybe_unused]] int graph) { return nullptr; }
WEAK int GetGraphWidthHeight([[maybe_unused]] int graph, [[maybe_unused]] int* width, [[maybe_unused]] int* height) { return 0; }
WEAK int CaptureDrawScreenToGraph([[maybe_unused]] int x1, [[maybe_unused]] int y1, [[maybe_unused]] int x2, [[maybe_unused]] int y2, [[maybe_unused]] int graph, [[maybe_unused]] int flag) { return 0; }
WEAK int RestoreGraphicsAfterLoss() { return 0; }
WEAK int RestoreAllGraphSurfaces() { return 0; }
WEAK int RestoreAllSurface2D() { return 0; }
WEAK int ReleaseAllMovieObjects() { return 0; }
WEAK int ResumeAllGraphMovies() { return 0; }
WEAK int PauseAllGraphMovies() { return 0; }
WEAK int GetMaskEnabled() { return 0; }
WEAK int SetMaskEnabled([[maybe_unused]] int flag) { return 0; }
WEAK int SetFrontScreenWindowRect([[maybe_unused]] const RectInt* rect) { return 0; }
WEAK int SetDrawClipRect([[maybe_unused]] int x1, [[maybe_unused]] int y1, [[maybe_unused]] int x2, [[maybe_unused]] int y2) { return 0; }
WEAK int DrawStringWithFont([[maybe_unused]] int x, [[maybe_unused]] int y, [[maybe_unused]] const char* text, [[maybe_unused]] uint32_t color, [[maybe_unused]] int font, [[maybe_unused]] uint32_t edgeColor, [[maybe_unused]] int verticalFlag) { return 0; }
WEAK int LoadImageToGraph([[maybe_unused]] const char* fileName, [[maybe_unused]] int flag) { return 0; }
WEAK int LoadDividedImageToGraphs([[maybe_unused]] const char* fileName, [[maybe_unused]] int pieceCount, [[maybe_unused]] int piecesAcross, [[maybe_unused]] int piecesDown, [[maybe_unused]] int pieceWidth, [[maybe_unused]] int pieceHeight, [[maybe_unused]] int* handles, [[maybe_unused]] int flag) { return 0; }
WEAK int ClearDrawTarget() { return 0; }
WEAK int DrawGraphRotated([[maybe_unused]] int x, [[maybe_unused]] int y, [[maybe_unused]] double scale, [[maybe_unused]] double angle, [[maybe_unused]] int graph, [[maybe_unused]] int transFlag, [[maybe_unused]] int mirrorFlag) { return 0; }
WEAK int DrawRectangle([[maybe_unused]] int x1, [[maybe_unused]] int y1, [[maybe_unused]] int x2, [[maybe_unused]] int y2, [[maybe_unused]] uint32_t color, [[maybe_unused]] int fillFlag) { return 0; }
WEAK int DeriveSubGraph([[maybe_unused]] int x, [[maybe_unused]] int y, [[maybe_unused]] int width, [[maybe_unused]] int height, [[maybe_unused]] int sourceGraph) { return 0; }
WEAK int IsSoftwareRenderMode() { return 0; }
WEAK int GetNoDirect3DFlag() { return 0; }
WEAK int SetHardwareRenderFlag([[maybe_unused]] int flag) { return 0; }
WEAK int SetTempPrimaryFlag([[maybe_unused]] int flag) { return 0; }
WEAK int SetPresentVSyncFlag([[maybe_unused]] int flag) { return 0; }
WEAK int GetPresentVSyncFlag() { return 0; }
WEAK int GetDisplayModeChangedFlag() { return 0; }
WEAK int IsDirectDrawOutput() { return 0; }
WEAK void* GetDirectDrawObject() { return nullptr; }
WEAK int SetGDISurfaceMode([[maybe_unused]] int flag) { return 0; }
WEAK int GetGDISurfaceMode() { return 0; }
WEAK int ApplyScreenMode([[maybe_unused]] int width, [[maybe_unused]] int height, [[maybe_unused]] int colorBits, [[maybe_unused]] int force, [[maybe_unused]] int refreshRate) { return 0; }
WEAK int ReadScreenColorFormat() { return 0; }
WEAK int ReleaseDirectDrawObjects() { return 0; }
WEAK int FlipScreen() { return 0; }
WEAK int PresentBackScreen() { return 0; }
WEAK DDPIXELFORMAT* GetScreenDDPixelFormat() { return nullptr; }
WEAK int IsDoubleByteLead([[maybe_unused]] const char* byte, [[maybe_unused]] int codePageClass) { return 0; }
WEAK int CreateFontToHandle([[maybe_unused]] const char* faceName, [[maybe_unused]] int size, [[maybe_unused]] int thickness, [[maybe_unused]] int fontType, [[maybe_unused]] int charSet, [[maybe_unused]] int edgeSize, [[maybe_unused]] int italic, [[maybe_unused]] int slot, [[maybe_unused]] int checkValue) { return 0; }
WEAK int DeleteFontHandle([[maybe_unused]] int font) { return 0; }
WEAK int SetFontDeletedFlag([[maybe_unused]] int font, [[maybe_unused]] int* flag) { return 0; }
WEAK int MeasureFontString([[maybe_unused]] const char* text, [[maybe_unused]] int byteCount, [[maybe_unused]] int font, [[maybe_unused]] int verticalFlag) { return 0; }
WEAK int RestoreAllSurface3D() { return 0; }
WEAK int StartupHttp() { return 0; }
WEAK int ShutdownHttp() { return 0; }
WEAK int ShutdownNetWork() { return 0; }
WEAK plat::LRESULT ProcessSocketMessage([[maybe_unused]] plat::HWND window, [[maybe_unused]] uint32_t message, [[maybe_unused]] plat::WPARAM wParam, [[maybe_unused]] plat::LPARAM lParam) { return 0; }
WEAK int PumpNetWorkMessages([[maybe_unused]] int flag) { return 0; }
WEAK int StepHttpDownloads() { return 0; }
