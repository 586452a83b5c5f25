// The window region made from an image, the dropped-file list, the cursor rule and the mouse
// position in screen pixels of the library's picture.
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

int SetWindowRegionFromFile(const char* fileName);
// bytesPerPixel 1 to 4; a pixel is a hole where its value is 0.
plat::HRGN CreateRegionFromMask(int width, int height, const void* topRow, int pitch, int bytesPerPixel);
int FreeDroppedFiles();
// Stores the names of a WM_DROPFILES drop and ends the drop.
void StoreDroppedFiles(plat::WPARAM drop);
int SetMouseDispFlag(int flag);
int GetMousePoint(int* x, int* y);
