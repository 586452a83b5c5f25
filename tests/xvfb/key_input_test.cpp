// Text typed with xdotool on a real X server reaches the active key-input field, and the field's
// text drawn with the standard font shows in the window where it was drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_lock.h"
#include "font/font.h"
#include "graphics/graphics.h"
#include "tarvo.h"
#include "xvfb/xvfb_support.h"

namespace {

#ifdef TARVO_HAVE_X11

using xvfbtest::Shell;
using xvfbtest::WhitesIn;

TEST(KeyInputXvfb, TypedTextReachesTheActiveFieldAndIsDrawn)
{
    if (!xvfbtest::Have("Xvfb") || !xvfbtest::Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    xvfbtest::CatchXErrors();
    xvfbtest::LibraryOnServer library;
    ASSERT_TRUE(library.Prepare("tarvo_xvfb_keyinput")) << "Xvfb did not start";
    ASSERT_TRUE(library.Start(480, 480));
    ApiSetDrawTarget(-2);
    int field = ApiMakeKeyInput(32, 1, 0, 0);
    ASSERT_NE(field, -1);

    // Each frame draws the field's text at the top-left corner with the standard font.
    uint32_t white = ApiMakeScreenColor(255, 255, 255);
    char text[64] = {};
    int result = xvfbtest::PumpWhileDriving(
        [] {
            xvfbtest::FocusOwnWindow();
            Shell("xdotool type --delay 30 'Tarvo 42'");
        },
        [&] { return std::string(text) == "Tarvo 42"; },
        [&] {
            ApiGetKeyInputString(field, text, sizeof text);
            ApiClearDrawTarget();
            LockLibraryApi();
            DrawStringWithFont(0, 0, text, white, GetStandardFontHandle(), 0, 0);
            UnlockLibraryApi();
            ApiFlipScreen();
        });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(text), "Tarvo 42");
    EXPECT_EQ(ApiCheckKeyInput(field), 0) << "no Enter yet";

    // The picture: white glyphs in the first 16 rows as wide as the text, nothing else.
    LockLibraryApi();
    const int width = MeasureFontString(text, 8, GetStandardFontHandle(), 0);
    UnlockLibraryApi();
    ASSERT_GT(width, 30);
    Display* display = library.OpenDisplay();
    ASSERT_NE(display, nullptr);
    Window window = xvfbtest::FindNamed(display, DefaultRootWindow(display), "Tarvo");
    ASSERT_NE(window, 0u);
    std::vector<uint32_t> px;
    bool seen = xvfbtest::WaitUntil(10, [&] {
        ApiProcessMessage();
        ApiFlipScreen();
        px = xvfbtest::Grab(display, window, 480, 480);
        return !px.empty() && WhitesIn(px, 0, 16, 0, width) > 40;
    });
    ASSERT_TRUE(seen) << "the field's text did not show";
    EXPECT_GT(WhitesIn(px, 0, 16, 0, width / 2), 10) << "the text starts at the left edge";
    EXPECT_EQ(WhitesIn(px, 0, 16, width + 2, 480), 0);
    EXPECT_EQ(WhitesIn(px, 16, 480, 0, 480), 0);

    // Enter finishes the field.
    Shell("xdotool key Return");
    xvfbtest::WaitUntil(10, [&] {
        ApiProcessMessage();
        return ApiCheckKeyInput(field) != 0;
    });
    EXPECT_EQ(ApiCheckKeyInput(field), 1);
}

#else

TEST(KeyInputXvfb, TypedTextReachesTheActiveFieldAndIsDrawn) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
