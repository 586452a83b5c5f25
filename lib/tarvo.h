// Public interface of the Tarvo library: every function a program may call.
// Each Api function takes the library's API lock (unless noted), calls the library function
// of the same name without the prefix, releases the lock and returns that function's result.
#pragma once
#include <cstdint>

struct RectInt {
    int left, top, right, bottom;
};

struct PixelFormatInfo;  // the software renderer's pixel-format description
struct DDPIXELFORMAT;    // the 32-byte DirectDraw pixel-format record

// Start and end.
int ApiInitializeLibrary();
// Ends the library, then frees the lock's events and critical section.
int ApiTerminateLibrary();

// Files. A file handle is 0 when there is no file.
intptr_t ApiOpenFileForRead(const char* fileName);
int ApiCloseReadFile(intptr_t fileHandle);
// Reads one text line into buffer (size at least 2); its length, or -1 at the end.
int ApiReadFileLine(char* buffer, int size, intptr_t fileHandle);

// Window and messages.
int ApiProcessMessage();
int ApiChangeWindowMode(int windowMode);

// Time and random numbers.
int ApiGetMillisecondCount(int unused = 0);
int ApiGetRandomInt(int max);

// Input.
int ApiIsKeyDown(int keyCode);
int ApiGetPadInputBits(int request);

// Typed text: key-input fields (text in the system's code page) and the input method.
// A new field becomes the active one; -1 when all 20 are in use.
int ApiMakeKeyInput(int limit, int cancelAllowed, int singleByteOnly, int numbersOnly);
int ApiDeleteKeyInput(int handle);     // serves DeleteTextEntry
int ApiSetActiveKeyInput(int handle);  // -1: no field takes typed text
// 0 while open, 1 finished by Enter, 2 cancelled by Escape; -1 for an invalid handle.
int ApiCheckKeyInput(int handle);
// Copies at most size - 1 bytes of whole characters; the field's length, or -1.
int ApiGetKeyInputString(int handle, char* buffer, int size);
int ApiSetKeyInputString(int handle, const char* text);
int ApiSetKeyInputCursorPosition(int handle, int position);
int ApiGetKeyInputCursorPosition(int handle);
int ApiEnableIME(int flag);
int ApiSetIMEOpenStatus(int flag);

// The log file: appends the text as it is (a line ends with "\n"); always -1.
int ApiWriteLogString(const char* text);

// The on-screen log, drawn over the picture at each present while its show flag is 1.
int ApiPrintScreenLog(const char* text);
int ApiClearScreenLog();
int ApiSetScreenLogShowFlag(int flag);

// Screen and pixel formats.
DDPIXELFORMAT* ApiGetScreenDDPixelFormat();
uint32_t ApiMakeScreenColor(unsigned int red, unsigned int green, unsigned int blue);
// Without the lock.
int ApiSetupPixelFormatInfoFromMasks(PixelFormatInfo* info, int bits, uint32_t redMask, uint32_t greenMask,
                                     uint32_t blueMask, uint32_t alphaMask);
// Without the lock.
int ApiSetupDDPixelFormat(DDPIXELFORMAT* format, int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                          uint32_t alphaMask);
int ApiFlipScreen();
int ApiSetScreenMode(int width, int height, int colorBits, int refreshRate);

// Graphs and drawing.
int ApiLoadImageToGraph(const char* fileName, int flag);
int ApiLoadDividedImageToGraphs(const char* fileName, int pieceCount, int piecesAcross, int piecesDown, int pieceWidth,
                                int pieceHeight, int* handles, int flag);
int ApiClearDrawTarget();
int ApiDrawGraphAtPoint(int x, int y, int graph, int transFlag);
int ApiDrawGraphRotated(int x, int y, double scale, double angle, int graph, int transFlag, int mirrorFlag);
int ApiDrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fillFlag);
int ApiSetBlendMode(int mode, int parameter);
int ApiSetDrawTarget(int target);
// Without the lock: clips rect to clip in place.
int ApiClipRect(RectInt* rect, const RectInt* clip);
int ApiDeriveSubGraph(int x, int y, int width, int height, int sourceGraph);

// Sound and music.
int ApiLoadSoundFile(const char* fileName, int bufferCount, int option);
int ApiPlaySoundHandle(int soundHandle, int playType, int option);
int ApiPlayMusicFile(const char* fileName, int playType);
