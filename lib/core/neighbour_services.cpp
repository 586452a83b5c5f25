// Weak stand-ins so the library links before every subsystem exists. They succeed and do
// nothing. An owner implements the function with the identical signature in its own folder
// and deletes the weak stub here in the same commit (a stub left beside a real definition can
// silently win at link time).
#include "core/neighbour_services.h"

#define WEAK __attribute__((weak))

WEAK int DrawStringWithFont([[maybe_unused]] int x, [[maybe_unused]] int y, [[maybe_unused]] const char* text,
                            [[maybe_unused]] uint32_t color, [[maybe_unused]] int font,
                            [[maybe_unused]] uint32_t edgeColor, [[maybe_unused]] int verticalFlag)
{
    return 0;
}
WEAK int IsDoubleByteLead([[maybe_unused]] const char* byte, [[maybe_unused]] int codePageClass) { return 0; }
WEAK int CreateFontToHandle([[maybe_unused]] const char* faceName, [[maybe_unused]] int size,
                            [[maybe_unused]] int thickness, [[maybe_unused]] int fontType, [[maybe_unused]] int charSet,
                            [[maybe_unused]] int edgeSize, [[maybe_unused]] int italic, [[maybe_unused]] int slot,
                            [[maybe_unused]] int checkValue)
{
    return 0;
}
WEAK int DeleteFontHandle([[maybe_unused]] int font) { return 0; }
WEAK int SetFontDeletedFlag([[maybe_unused]] int font, [[maybe_unused]] int* flag) { return 0; }
WEAK int MeasureFontString([[maybe_unused]] const char* text, [[maybe_unused]] int byteCount, [[maybe_unused]] int font,
                           [[maybe_unused]] int verticalFlag)
{
    return 0;
}
