// Weak stand-ins for the screen layer's mode preset: until the screen layer is linked in,
// SetScreenMode stores the mode and the getters report it (640 x 480, 16 bits while unset),
// so the window takes the size a program asked for. The screen layer's own definitions
// replace these (delete this file when they land).
#include "core/neighbour_services.h"

#define WEAK __attribute__((weak))

namespace {
int g_width = 640;
int g_height = 480;
int g_bits = 16;
}  // namespace

WEAK int SetScreenMode(int width, int height, int colorBits, int)
{
    if (width != -1) g_width = width;
    if (height != -1) g_height = height;
    if (colorBits != -1) g_bits = colorBits;
    return 0;
}

WEAK int GetScreenSize(int* width, int* height)
{
    if (width) *width = g_width;
    if (height) *height = g_height;
    return 0;
}

WEAK int GetScreenColorBits() { return g_bits; }

WEAK int GetScreenSizeAndDepth(int* width, int* height, int* bits)
{
    if (width) *width = g_width;
    if (height) *height = g_height;
    if (bits) *bits = g_bits;
    return 0;
}
