// The line reader's helpers' neighbours: temporary files and path helpers.
// (ApiReadFileLine itself is public, in tarvo.h.)
#pragma once
#include "platform/kernel/handles.h"

// Creates a new empty file in the temporary folder, opened for writing. pathOut (260
// bytes, may be NULL) gets its full path. NULL on any failure.
plat::HANDLE CreateTempFile(char* pathOut);

// The full form of name relative to base (NULL: the file-access current directory)
// into output (260 bytes). -1 for an empty path component or a result that does not
// fit; output then keeps what was built so far.
int BuildFullPath(const char* name, char* output, const char* base);

// Splits at the last '/', ':' or '\' outside two-byte characters. Either output may be NULL.
int SplitFilePath(const char* path, char* nameOut, char* directoryOut);
