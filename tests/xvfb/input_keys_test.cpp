// Keys pressed on a real X server with xdotool reach the library's key state and input bits.
#include <gtest/gtest.h>

#include "tarvo.h"
#include "xvfb/xvfb_support.h"

namespace {

using xvfbtest::Shell;

TEST(InputXvfb, XdotoolKeysReachKeyStateAndInputBits)
{
    if (!xvfbtest::Have("Xvfb") || !xvfbtest::Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    xvfbtest::LibraryOnServer library;
    ASSERT_TRUE(library.Prepare("tarvo_xvfb_keys")) << "Xvfb did not start";
    ASSERT_TRUE(library.Start(480, 480));

    // Focus the window, then hold Z and Left; pump until both arrive.
    int result = xvfbtest::PumpWhileDriving(
        [] {
            xvfbtest::FocusOwnWindow();
            Shell("xdotool keydown z keydown Left");
        },
        [] { return (ApiGetPadInputBits(0x1001) & 0x12) == 0x12; });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ApiGetPadInputBits(0x1001) & 0x12, 0x12) << "Z fires, Left moves left";
    EXPECT_EQ(ApiIsKeyDown(0x2C), 1);

    Shell("xdotool keyup z keyup Left");
    xvfbtest::WaitUntil(10, [] {
        ApiProcessMessage();
        return (ApiGetPadInputBits(0x1001) & 0x12) == 0;
    });
    EXPECT_EQ(ApiGetPadInputBits(0x1001) & 0x12, 0);
    EXPECT_EQ(ApiIsKeyDown(0x2C), 0);
}

}  // namespace
