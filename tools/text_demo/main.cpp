// Opens the library's 480 x 480 window and draws each command-line argument (UTF-8) as one line
// of white text with the standard font, one below the other from the top-left corner, until Esc
// or the close button. With --log first, the lines are printed into the on-screen log instead,
// which each present draws over the picture.
#include <cstring>
#include <string>
#include <vector>

#include "core/api_lock.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "platform/window/window.h"
#include "tarvo.h"

namespace {

constexpr int kEscape = 0x01;  // the key code of Esc

}  // namespace

int main(int argc, char** argv)
{
    bool toLog = argc > 1 && std::strcmp(argv[1], "--log") == 0;
    std::vector<std::string> lines;
    for (int i = toLog ? 2 : 1; i < argc; ++i) lines.push_back(plat::Utf8ToCp932(argv[i]));
    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    if (ApiInitializeLibrary() == -1) return 1;
    ApiSetDrawTarget(-2);
    if (toLog) {
        for (const std::string& line : lines) ApiPrintScreenLog((line + "\n").c_str());
        ApiSetScreenLogShowFlag(1);
    }
    uint32_t white = ApiMakeScreenColor(255, 255, 255);
    while (ApiProcessMessage() == 0 && !ApiIsKeyDown(kEscape)) {
        ApiClearDrawTarget();
        if (!toLog) {
            LockLibraryApi();
            int font = GetStandardFontHandle();
            int lineHeight = LookupFontRecord(font) ? LookupFontRecord(font)->LineHeight : 16;
            for (size_t i = 0; i < lines.size(); ++i)
                DrawStringWithFont(0, int(i) * lineHeight, lines[i].c_str(), white, font, 0, 0);
            UnlockLibraryApi();
        }
        ApiFlipScreen();
    }
    ApiTerminateLibrary();
    return 0;
}
