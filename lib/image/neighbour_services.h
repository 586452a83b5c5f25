// Services of the file layer and the software renderer that the image code calls. Weak
// stand-ins live in neighbour_services.cpp until their owners' definitions are linked in.
#pragma once
#include <cstdint>

#include "file/stream.h"
#include "softrender/convert.h"

intptr_t OpenFileForRead(const char* name, int readAheadFlag, int ignored);
int CloseReadFile(intptr_t file);
int SeekReadFile(intptr_t file, int offset, int origin);
int ReadFileData(void* buffer, unsigned elementSize, unsigned count, intptr_t file);
