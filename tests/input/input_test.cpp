/*
 * Tests the input layer in headless mode, where the tests set pad counts, key states, pad
 * snapshots and start-up faults through plat::input_test and then check what
 * InitializeInputDevices, GetPadInputBits, IsKeyDown, the vibration calls and
 * ReacquireInputDevices return and leave in g_InputState. The fixture restarts input before each
 * test and ends it after. Each time it clears the faults and FallbackFlag, because the flag
 * otherwise outlives a restart. Other tests capture the start-up log through the debugger output
 * sink, or drive a virtual SDL joystick through the SDL back end.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include <string>

#include "platform/kernel/debug_output.h"

#include "core/library_state.h"
#include "input/input.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/sync.h"

namespace {

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { Restart(); }
    void TearDown() override
    {
        // Same clean-up as Restart, so the next test starts with no faults and with FallbackFlag
        // cleared, even if it is a plain TEST without this fixture.
        TerminateInputDevices();
        plat::input_test::Reset();
        g_InputState.FallbackFlag = 0;
    }
    // Ends input, drops every fault and starts again with `pads` pads.
    void Restart(int pads = 0, bool fallback = false)
    {
        // Set on every restart so the headless back end is the one started, whatever an earlier
        // test selected.
        setenv("TARVO_INPUT", "headless", 1);
        TerminateInputDevices();
        plat::input_test::Reset();
        g_InputState.FallbackFlag = 0;
        plat::input_test::SetPadCount(pads);
        if (fallback) {
            // Failing both DirectInput creations puts the start into fallback mode, which the
            // fallback tests assert through FallbackFlag.
            plat::input_test::Faults().create7 = true;
            plat::input_test::Faults().create8 = true;
        }
        ASSERT_EQ(InitializeInputDevices(), 0);
    }
    // A code of 0 for either dik or vk sets the key in the other view only, as the fallback and
    // merge tests use it.
    static void Key(int dik, int vk, bool down) { plat::input_test::SetKey(dik, vk, down); }
};

// The cases pin the ends at -1000 and 1000 and a dead zone: raw 0x5FE8 through 0xA018 read 0, and
// one step outside either edge reads -1 or 1.
TEST(InputAxis, RawAxisMapping)
{
    struct Case {
        uint32_t Raw;
        int32_t Value;
    } cases[] = {{0x0000, -1000}, {0x5000, -166}, {0x5FE7, -1}, {0x5FE8, 0},   {0x6000, 0},   {0x7FFF, 0},
                 {0xA000, 0},     {0xA018, 0},    {0xA019, 1},  {0xFFFE, 999}, {0xFFFF, 1000}};
    for (const Case& c : cases) EXPECT_EQ(plat::MapRawAxis(c.Raw), c.Value) << std::hex << c.Raw;
}

TEST_F(InputTest, KeyboardBitsAndPadNumbersOutOfRange)
{
    Restart(1);
    ASSERT_EQ(g_InputState.PadCount, 1);
    Key(0x01, 0x1B, true);  // Esc
    Key(0x2C, 0x5A, true);  // Z
    int readsBefore = plat::input_test::ReadCount(0);
    // 0x1003 asks for the keyboard bits plus a pad number past PadCount. Only the bits of the held
    // Esc and Z come back, and pad 0's unchanged read count shows no pad was read.
    EXPECT_EQ(GetPadInputBits(0x1003), 0x1000 | 0x10);
    EXPECT_EQ(plat::input_test::ReadCount(0), readsBefore) << "pad 2 does not exist: no pad is read";
    // Without the 0x1000 part the held keys add nothing, so a missing pad and pad number 0 both
    // give 0.
    EXPECT_EQ(GetPadInputBits(2), 0);
    EXPECT_EQ(GetPadInputBits(0), 0);
}

TEST_F(InputTest, PadBitsFromAxesAndButtons)
{
    Restart(1);
    plat::PadSnapshot pad;
    pad.axes[0] = 0x0000;  // full left
    pad.axes[1] = 0xFFFF;  // full down
    pad.buttonCount = 32;
    pad.buttons = 0x1 | 0x2 | (1u << 10) | (1u << 24);  // 24 and above never show
    plat::input_test::SetPad(0, pad);
    // 0x2 comes from axis 0 at full left and 0x1 from axis 1 at full down. Buttons 0, 1 and 10
    // appear four bits up as 0x10, 0x20 and 1 << 14, and button 24 gives nothing.
    EXPECT_EQ(GetPadInputBits(1), 0x1 | 0x2 | 0x10 | 0x20 | (1 << 14));
}

TEST_F(InputTest, FallbackPadAxisAndEnterAsKeypadEnter)
{
    Restart(1, true);
    ASSERT_EQ(g_InputState.FallbackFlag, 1);
    plat::PadSnapshot pad;
    pad.axes[0] = 0x5000;
    plat::input_test::SetPad(0, pad);
    EXPECT_EQ(GetPadInputBits(1), 0x2);
    // The stored axis holds the mapped value: 0x5000 gives -166, as in the MapRawAxis table.
    EXPECT_EQ(g_InputState.Pads[0].State.lX, -166);

    Key(0, 0x0D, true);  // only the Win32 view knows the key
    EXPECT_EQ(IsKeyDown(0x1C), 1);
    EXPECT_EQ(IsKeyDown(0x9C), 1);
    Key(0x2A, 0, true);  // only DirectInput knows it: unmapped in fallback mode
    EXPECT_EQ(IsKeyDown(0x2A), 0);
}

TEST_F(InputTest, FallbackSurvivesRestart)
{
    Restart(0, true);
    TerminateInputDevices();
    // With every fault cleared, this second start could open DirectInput, yet the flag from the
    // first start stays.
    plat::input_test::Faults() = plat::InputFaults{};
    ASSERT_EQ(InitializeInputDevices(), 0);
    EXPECT_EQ(g_InputState.FallbackFlag, 1) << "a failed DirectInput start is not retried";
}

TEST_F(InputTest, KeyCodesOutsideTheTableReadNothing)
{
    // Codes below 0 and at or past 256 read 0 instead of indexing the key table.
    for (int code : {-1, 256, 1 << 20}) EXPECT_EQ(IsKeyDown(code), 0) << code;
}

TEST_F(InputTest, FirstQueryAfterEndRestartsAndReportsNothing)
{
    Key(0x2C, 0x5A, true);
    TerminateInputDevices();
    // The first query after TerminateInputDevices starts input again, as the non-null DirectInput
    // shows, but reports 0 for this tick even with Z held.
    EXPECT_EQ(GetPadInputBits(0x1001), 0);
    EXPECT_NE(g_InputState.DirectInput, nullptr);
    plat::Sleep(2);  // the next millisecond tick reads again
    // 0x10 is the bit of the still-held Z.
    EXPECT_EQ(GetPadInputBits(0x1001), 0x10);
}

TEST_F(InputTest, KeyCodeMapSections)
{
    int first = 0, second = 0;
    const KeyCodePair* p = KeyCodeMap;
    // The first section ends at Vk 0xFFFE and the second at 0xFFFF. The second loop starts one
    // entry past the separator.
    for (; p->Vk != 0xFFFE; ++p) ++first;
    for (++p; p->Vk != 0xFFFF; ++p) ++second;
    EXPECT_EQ(first, 72);
    EXPECT_EQ(second, 27);
}

TEST_F(InputTest, VibrationPowerDecidesTheSine)
{
    Restart(1);
    // The window is marked active for the effect calls below.
    gLibraryState.Active = 1;
    PadRecord& pad = g_InputState.Pads[0];
    ASSERT_NE(pad.ConstantEffect, nullptr);
    ASSERT_NE(pad.SineEffect, nullptr);
    struct Case {
        int Power;
        int Sine;
    } cases[] = {{5000, 0}, {5001, 1}};
    for (const Case& c : cases) {
        pad.VibrationOn = 1;
        pad.VibrationPower = c.Power;
        // Duration -1 keeps the timers from ending the effect while it is checked.
        pad.VibrationDuration = -1;
        ApplyPadVibrationEffects();
        EXPECT_EQ(pad.ConstantRunning, 1);
        EXPECT_EQ(pad.SineRunning, c.Sine) << c.Power;
        // EndPadVibration(1) ends pad 1, which is Pads[0]. It stops both effects and puts the
        // power back to 10000 for the next case.
        EXPECT_EQ(EndPadVibration(1), 0);
        EXPECT_EQ(pad.ConstantRunning, 0);
        EXPECT_EQ(pad.SineRunning, 0);
        EXPECT_EQ(pad.VibrationPower, 10000);
    }
}

TEST_F(InputTest, PadWithoutConstantForceCannotBeEnded)
{
    // The pad count is set before a manual restart so the constant-effect fault applies to this
    // start alone.
    plat::input_test::SetPadCount(1);
    TerminateInputDevices();
    plat::input_test::Faults().padConstantEffect = true;
    ASSERT_EQ(InitializeInputDevices(), 0);
    PadRecord& pad = g_InputState.Pads[0];
    ASSERT_EQ(pad.ConstantEffect, nullptr);
    pad.VibrationOn = 1;
    // Without a constant effect, the call still returns 0 but leaves VibrationOn set.
    EXPECT_EQ(EndPadVibration(1), 0);
    EXPECT_EQ(pad.VibrationOn, 1);
}

TEST_F(InputTest, UnlimitedVibrationNeverEndsByItself)
{
    Restart(1);
    PadRecord& pad = g_InputState.Pads[0];
    pad.VibrationOn = 1;
    pad.VibrationDuration = -1;
    // Three timer updates never end a vibration with duration -1.
    for (int i = 0; i < 3; ++i) UpdatePadVibrationTimers();
    EXPECT_EQ(pad.VibrationOn, 1);
    pad.VibrationDuration = 0;
    pad.VibrationLastTime = 0;
    // With duration 0 and last time 0, one update ends it.
    UpdatePadVibrationTimers();
    EXPECT_EQ(pad.VibrationOn, 0);
}

TEST_F(InputTest, KeyboardNotificationFailureStopsStartEarly)
{
    TerminateInputDevices();
    plat::input_test::Faults().keyboardNotify = true;
    // The start returns 1 and leaves no keyboard event behind.
    EXPECT_EQ(InitializeInputDevices(), 1);
    EXPECT_EQ(g_InputState.KeyboardEvent, nullptr);
}

using InputDeathTest = InputTest;

TEST_F(InputDeathTest, KeyboardDeviceFailureIsFatal)
{
    TerminateInputDevices();
    plat::input_test::Faults().keyboardCreate = true;
    // A failed keyboard device ends the process with code 255, so the start runs in the death
    // test's child process.
    EXPECT_EXIT(InitializeInputDevices(), ::testing::ExitedWithCode(255), "");
}

}  // namespace

namespace {

// Captures what the log sends to the debugger output while input starts.
std::string StartLog(void (*setFaults)(plat::InputFaults&))
{
    setenv("TARVO_INPUT", "headless", 1);
    TerminateInputDevices();
    plat::input_test::Reset();
    g_InputState.FallbackFlag = 0;
    // Faults are set after Reset, which would otherwise clear them.
    setFaults(plat::input_test::Faults());
    // In user-window mode the log goes to the debugger output only.
    gLibraryState.UserWindowMode = 1;
    std::string text;
    // Every piece the log writes is appended to text.
    plat::SetDebugOutputSink([&](const char* s) { text += s; });
    InitializeInputDevices();
    // The sink is cleared before text goes out of scope, since its lambda refers to text.
    plat::SetDebugOutputSink({});
    gLibraryState.UserWindowMode = 0;
    // Input is ended and its state reset here, as TearDown would, because callers are plain TESTs
    // without the fixture.
    TerminateInputDevices();
    plat::input_test::Reset();
    g_InputState.FallbackFlag = 0;
    return text;
}

TEST(InputStartLog, EachStartPathLogsItsSteps)
{
    // No fault takes the DirectInput7 path. An init7 fault falls to DirectInput8. Failing create7
    // and create8 skips DirectInput and logs zero pads.
    std::string seven = StartLog([](plat::InputFaults&) {});
    EXPECT_NE(seven.find("DirectInput7 の取得中... 成功\r\n"), std::string::npos) << seven;
    EXPECT_NE(seven.find("DirectInput 関連の初期化は正常に終了しました"), std::string::npos);

    std::string eight = StartLog([](plat::InputFaults& f) { f.init7 = true; });
    EXPECT_NE(eight.find("初期化に失敗。DirectInput8 の取得を試みます...成功\r\n"), std::string::npos) << eight;

    std::string fallback = StartLog([](plat::InputFaults& f) { f.create7 = f.create8 = true; });
    EXPECT_NE(fallback.find("取得に失敗。DirectInput を使用しません。\r\n"), std::string::npos) << fallback;
    EXPECT_NE(fallback.find("パッドの数は 0 個です"), std::string::npos);
    EXPECT_NE(fallback.find("入力関連の初期化をしました"), std::string::npos);
}

}  // namespace

namespace {

// A virtual SDL joystick drives the pad bits through the real back end.
TEST(InputSdlPad, VirtualJoystickDrivesPadBits)
{
    // A plain TEST gets no SetUp, so input is ended and reset by hand before switching back ends.
    TerminateInputDevices();
    plat::input_test::Reset();
    g_InputState.FallbackFlag = 0;
    setenv("TARVO_INPUT", "sdl", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    // A game-controller joystick with 2 axes, 4 buttons and no hats.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_EQ(InitializeInputDevices(), 0);
    // With the environment set to sdl and the subsystem up, the start picks the SDL back end and
    // finds the one virtual pad.
    ASSERT_TRUE(plat::InputUsesSdl());
    ASSERT_EQ(g_InputState.PadCount, 1);

    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    SDL_JoystickSetVirtualAxis(joystick, 0, -32768);  // raw 0: full left
    SDL_JoystickSetVirtualAxis(joystick, 1, 0);
    SDL_JoystickSetVirtualButton(joystick, 0, 1);
    // Joystick state is updated, and the sleep lets the next millisecond tick read it again.
    SDL_JoystickUpdate();
    plat::Sleep(2);
    // Full left on axis 0 gives 0x2 and button 0 gives 0x10. Axis 1 at 0 gives no direction bit.
    EXPECT_EQ(GetPadInputBits(1), 0x2 | 0x10);
    SDL_JoystickClose(joystick);

    // Input ends before the joystick is detached, and headless mode is restored for the tests that
    // follow.
    TerminateInputDevices();
    SDL_JoystickDetachVirtual(index);
    plat::input_test::Reset();
    setenv("TARVO_INPUT", "headless", 1);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace

// DirectInput mode: the keys of the first map section (letters, digits, arrows, Esc, Space and
// the like) take their state from the Windows keyboard state, merged over the DirectInput state,
// but only on the library's main thread; the others (Left Shift) come from DirectInput alone.
TEST_F(InputTest, WindowsKeyStateMergesOverDirectInputOnTheMainThreadOnly)
{
    // SetUp started without faults, so this runs in DirectInput mode with a keyboard device.
    ASSERT_EQ(g_InputState.FallbackFlag, 0);
    ASSERT_NE(g_InputState.KeyboardDevice, nullptr);
    struct Case {
        int Dik, Vk;
        bool DirectInputDown, WindowsDown, MainThread, Expect;
    } cases[] = {
        {0x2C, 0x5A, true, false, true, false},   // Z: Windows says up
        {0x2C, 0x5A, false, true, true, true},    // Z: Windows says down
        {0x2C, 0x5A, true, false, false, true},   // Z off the main thread: no merge
        {0x2C, 0x5A, false, true, false, false},  //
        {0x2A, 0xA0, true, false, true, true},    // Left Shift: DirectInput alone
        {0x2A, 0xA0, false, true, true, false},   //
    };
    const uint32_t saved = gLibraryState.MainThreadId;
    for (const Case& c : cases) {
        Key(c.Dik, 0, c.DirectInputDown);
        Key(0, c.Vk, c.WindowsDown);
        // MainThreadId is 0 for the main-thread cases. The other cases get an id that differs from
        // the current thread's.
        gLibraryState.MainThreadId = c.MainThread ? 0 : plat::GetCurrentThreadId() + 1;
        // The sleep moves to a new tick so IsKeyDown reads fresh state instead of the last tick's.
        plat::Sleep(2);
        EXPECT_EQ(IsKeyDown(c.Dik), c.Expect ? 1 : 0) << std::hex << c.Dik << " directinput " << c.DirectInputDown
                                                      << " windows " << c.WindowsDown << " main " << c.MainThread;
        // Both views are released so the next case starts from all keys up.
        Key(c.Dik, c.Vk, false);
    }
    gLibraryState.MainThreadId = saved;
}

// Every activation change gives the devices back: pads exclusive while the window is active,
// shared while not, and everything acquired again.
TEST_F(InputTest, ReacquireTakesTheDevicesBackWithTheWindowsActivity)
{
    // Two pads, so the per-pad cooperative flags are checked on more than one device.
    Restart(2);
    const int savedActive = gLibraryState.Active;
    for (int active : {1, 0}) {
        gLibraryState.Active = active;
        // Everything is released first, so ReacquireInputDevices has to acquire each device again.
        for (int i = 0; i < g_InputState.PadCount; ++i) g_InputState.Pads[i].Device->Unacquire();
        g_InputState.KeyboardDevice->Unacquire();
        ASSERT_EQ(ReacquireInputDevices(), 0);
        ASSERT_EQ(g_InputState.PadCount, 2);
        for (int i = 0; i < 2; ++i) {
            const plat::DirectInputDevice* d = g_InputState.Pads[i].Device;
            EXPECT_TRUE(d->acquired);
            EXPECT_EQ(d->cooperativeFlags,
                      (active ? plat::D_DISCL_EXCLUSIVE : plat::D_DISCL_NONEXCLUSIVE) | plat::D_DISCL_BACKGROUND);
        }
        EXPECT_TRUE(g_InputState.KeyboardDevice->acquired);
        EXPECT_EQ(g_InputState.KeyboardDevice->cooperativeFlags, plat::D_DISCL_NONEXCLUSIVE | plat::D_DISCL_BACKGROUND)
            << "the keyboard keeps its level";
    }
    gLibraryState.Active = savedActive;
    // Neither started nor DirectInput: nothing to take back.
    Restart(1, true);
    EXPECT_EQ(ReacquireInputDevices(), 0);
    TerminateInputDevices();
    // After TerminateInputDevices there is nothing to acquire, and the call still returns 0.
    EXPECT_EQ(ReacquireInputDevices(), 0);
}
