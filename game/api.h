// The library's public functions the game calls, and nothing else of the library.
#pragma once
#include "tarvo.h"

int ApiChangeWindowMode(int flag);
int ApiSetScreenMode(int width, int height, int colourBits, int refreshRate);
int ApiInitializeLibrary();
int ApiTerminateLibrary();
int ApiProcessMessage();
int ApiGetRandomInt(int n);
int ApiIsKeyDown(int keyCode);
int ApiGetPadInputBits(int request);
int ApiMakeScreenColor(int r, int g, int b);
int ApiFlipScreen();
int ApiSetDrawTarget(int screen);
int ApiLoadImageToGraph(const char* fileName, int flag);
int ApiLoadDividedImageToGraphs(const char* fileName, int count, int across, int down, int width,
                                int height, int* handles, int flag);
int ApiDeriveSubGraph(int x, int y, int width, int height, int source);
int ApiClearDrawTarget();
int ApiDrawGraphAtPoint(int x, int y, int graph, int transparent);
int ApiDrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent,
                        int mirror);
int ApiDrawRectangle(int x1, int y1, int x2, int y2, int colour, int fill);
int ApiSetBlendMode(int mode, int parameter);
int ApiLoadSoundFile(const char* fileName, int bufferCount, int ringHandle);
int ApiPlaySoundHandle(int handle, int playType, int topFlag);
int ApiPlayMusicFile(const char* fileName, int playType);
int ApiOpenFileForRead(const char* fileName);
int ApiReadFileLine(char* buffer, int size, int file);
int ApiCloseReadFile(int file);
