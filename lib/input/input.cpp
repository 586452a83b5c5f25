/*
 * Keeps the keyboard and joypad state of the whole program in g_InputState and fills it either
 * through DirectInput or, when no DirectInput object can be made, through the Win32 joystick and
 * keyboard-state calls. InitializeInputDevices picks the backend and then sets up pads, mouse and
 * keyboard, and the public readers start input themselves when it has not started yet. The
 * DirectInput field doubles as the start marker: null means not started, the all-ones sentinel
 * means fallback mode, and any other value is the live object, so every reader branches on it.
 * DirectInput reads skip a repeated millisecond unless the device event is set, and
 * TerminateInputDevices releases everything in reverse order of creation.
 */
#include "input/input.h"

#include <cstring>

#include "core/log.h"
#include "core/timing.h"
#include "input/window_services.h"

// Static storage starts zeroed, so Started() is false until InitializeInputDevices runs; a restart
// wipes every field but FallbackFlag.
InputState g_InputState;

// Win32 virtual key -> DirectInput key code; section 1 ends at 0xFFFE, section 2 at 0xFFFF.
const KeyCodePair KeyCodeMap[] = {
    // section 1: letters
    {0x41, 0x1E},
    {0x42, 0x30},
    {0x43, 0x2E},
    {0x44, 0x20},
    {0x45, 0x12},
    {0x46, 0x21},
    {0x47, 0x22},
    {0x48, 0x23},
    {0x49, 0x17},
    {0x4A, 0x24},
    {0x4B, 0x25},
    {0x4C, 0x26},
    {0x4D, 0x32},
    {0x4E, 0x31},
    {0x4F, 0x18},
    {0x50, 0x19},
    {0x51, 0x10},
    {0x52, 0x13},
    {0x53, 0x1F},
    {0x54, 0x14},
    {0x55, 0x16},
    {0x56, 0x2F},
    {0x57, 0x11},
    {0x58, 0x2D},
    {0x59, 0x15},
    {0x5A, 0x2C},
    // digits
    {0x30, 0x0B},
    {0x31, 0x02},
    {0x32, 0x03},
    {0x33, 0x04},
    {0x34, 0x05},
    {0x35, 0x06},
    {0x36, 0x07},
    {0x37, 0x08},
    {0x38, 0x09},
    {0x39, 0x0A},
    // arrows
    {0x25, 0xCB},
    {0x26, 0xC8},
    {0x27, 0xCD},
    {0x28, 0xD0},
    // punctuation of the Japanese layout
    {0xBB, 0x27},
    {0xBA, 0x92},
    {0xDB, 0x1A},
    {0xDD, 0x1B},
    {0xC0, 0x91},
    {0xE2, 0x2B},
    {0xBC, 0x33},
    {0xBD, 0x0C},
    {0xDC, 0x7D},
    {0xBE, 0x34},
    {0xBF, 0x35},
    // Delete, Esc, Space, Back space, Tab, Enter
    {0x2E, 0xD3},
    {0x1B, 0x01},
    {0x20, 0x39},
    {0x08, 0x0E},
    {0x09, 0x0F},
    {0x0D, 0x1C},
    // keypad
    {0x60, 0x52},
    {0x61, 0x4F},
    {0x62, 0x50},
    {0x63, 0x51},
    {0x64, 0x4B},
    {0x65, 0x4C},
    {0x66, 0x4D},
    {0x67, 0x47},
    {0x68, 0x48},
    {0x69, 0x49},
    {0x6A, 0x37},
    {0x6B, 0x4E},
    {0x6D, 0x4A},
    {0x6E, 0x53},
    {0x6F, 0xB5},
    {0xFFFE, 0},
    // section 2
    {0x0D, 0x9C},
    {0xA0, 0x2A},
    {0xA1, 0x36},
    {0xA2, 0x1D},
    {0xA3, 0x9D},
    {0x21, 0xC9},
    {0x22, 0xD1},
    {0x23, 0xCF},
    {0x24, 0xC7},
    {0x2D, 0xD2},
    {0xA4, 0x38},
    {0xA5, 0xB8},
    {0x91, 0x46},
    {0x14, 0x3A},
    {0x13, 0xC5},
    {0x70, 0x3B},
    {0x71, 0x3C},
    {0x72, 0x3D},
    {0x73, 0x3E},
    {0x74, 0x3F},
    {0x75, 0x40},
    {0x76, 0x41},
    {0x77, 0x42},
    {0x78, 0x43},
    {0x79, 0x44},
    {0x7A, 0x57},
    {0x7B, 0x58},
    {0xFFFF, 0xFFFF},
};

namespace {

// Marks "started in Win32 fallback mode" in the DirectInput object field.
plat::DirectInput* const kFallbackSentinel = reinterpret_cast<plat::DirectInput*>(~uintptr_t{0});

// True in both modes, because the fallback stores the sentinel rather than leaving the field null.
bool Started() { return g_InputState.DirectInput != nullptr; }
bool InFallback() { return g_InputState.DirectInput == kFallbackSentinel; }

// DIJOYSTATE offsets of the axes the pads configure.
constexpr int kOffsetX = 0, kOffsetY = 4, kOffsetZ = 8, kOffsetRz = 20;

// Probes joystick ids 0 to 7 and stops at the first id that fails, so a gap hides later pads: ids
// 0 and 1 answer, id 2 fails, PadCount becomes 2. Storing the sentinel last is what marks input as
// started; it always returns 0.
int StartWin32Fallback()
{
    InputState& s = g_InputState;
    IncreaseLogIndent();
    int count = 0;
    for (uint32_t id = 0; id < 8; ++id) {
        plat::JoyCaps caps{};
        if (plat::joyGetDevCaps(id, &caps) != plat::D_JOYERR_NOERROR) break;
        // Z and rotation are read later only when the caps report both axes, not just one.
        s.Pads[id].HasZAndR = (caps.wCaps & plat::D_JOYCAPS_HASZ) && (caps.wCaps & plat::D_JOYCAPS_HASR) ? 1 : 0;
        ++count;
    }
    s.PadCount = count;
    WriteLogFormat("パッドの数は %d 個です", count);
    DecreaseLogIndent();
    s.DirectInput = kFallbackSentinel;
    WriteLogString("入力関連の初期化をしました\n");
    return 0;
}

// Tries one DirectInput version; the object on success.
plat::DirectInput* CreateAndInitialize(int version)
{
    // A failed Initialize releases the new object, so the caller gets either a fully initialised
    // object or null; only a failed version 7 creation logs the error code.
    plat::DirectInput* di = nullptr;
    int32_t hr = plat::CreateDirectInput(version, &di);
    if (hr != plat::D_DI_OK || !di) {
        if (version == 7) {
            WriteLogString("取得に失敗。\n");
            WriteLogFormat("エラーコード 0x%x", static_cast<unsigned>(hr));
        } else {
            WriteLogString("取得に失敗。");
        }
        return nullptr;
    }
    WriteLogString("成功\n");
    IncreaseLogIndent();
    WriteLogString("引き続き初期化処理... ");
    if (di->Initialize(nullptr, version == 7 ? 0x700 : 0x800) == plat::D_DI_OK) {
        WriteLogString("初期化成功\n");
        DecreaseLogIndent();
        return di;
    }
    WriteLogString("初期化に失敗。");
    DecreaseLogIndent();
    di->Release();
    return nullptr;
}

// Tolerates null and nulls the caller's pointer, so a second call or a never-created device does
// nothing.
void ReleaseDevice(plat::DirectInputDevice*& device)
{
    if (!device) return;
    device->Unacquire();
    device->Release();
    device = nullptr;
}

// Releases the half-built device before ExitWithFatalError, which is declared not to return, so
// callers need no code after a failed step.
[[noreturn]] void FailDevice(plat::DirectInputDevice*& device, const char* message)
{
    ReleaseDevice(device);
    ExitWithFatalError(message);
}

// Every failure is fatal; the mouse gets a format and cooperative level but is not acquired here.
// LastKeyboardRead is stamped here and again by SetupKeyboard.
int SetupMouse()
{
    InputState& s = g_InputState;
    WriteLogString("マウスデバイスの初期化... ");
    if (s.DirectInput->CreateDevice(plat::DeviceKind::Mouse, -1, &s.MouseDevice) != plat::D_DI_OK)
        FailDevice(s.MouseDevice, "マウスデバイスの取得に失敗しました");
    if (s.MouseDevice->SetDataFormat(plat::DataFormat::Mouse2) != plat::D_DI_OK)
        FailDevice(s.MouseDevice, "マウスデバイスのデータ形式の設定に失敗しました");
    if (s.MouseDevice->SetCooperativeLevel(GetLibraryWindow(), plat::D_DISCL_NONEXCLUSIVE | plat::D_DISCL_BACKGROUND) !=
        plat::D_DI_OK)
        FailDevice(s.MouseDevice, "マウスデバイスの協調レベルの設定に失敗しました");
    WriteLogString("初期化成功\n");
    s.LastKeyboardRead = GetMillisecondCount();
    return 0;
}

// 1 when the keyboard notification could not be set up (input is usable, start-up stops early).
int SetupKeyboard()
{
    InputState& s = g_InputState;
    WriteLogString("キーボードデバイスの初期化... ");
    if (s.DirectInput->CreateDevice(plat::DeviceKind::Keyboard, -1, &s.KeyboardDevice) != plat::D_DI_OK)
        FailDevice(s.KeyboardDevice, "キーボードデバイスの取得に失敗しました");
    if (s.KeyboardDevice->SetDataFormat(plat::DataFormat::Keyboard) != plat::D_DI_OK)
        FailDevice(s.KeyboardDevice, "キーボードデバイスのデータ形式の設定に失敗しました");
    // Cleared so ReadKeyboardState merges the Win32 key state into the DirectInput result by
    // default.
    s.NoMergeFlag = 0;
    if (s.KeyboardDevice->SetCooperativeLevel(GetLibraryWindow(),
                                              plat::D_DISCL_NONEXCLUSIVE | plat::D_DISCL_BACKGROUND) != plat::D_DI_OK)
        FailDevice(s.KeyboardDevice, "キーボードデバイスの協調レベルの設定に失敗しました");
    // A failed buffer size is only logged, since key states are read whole through GetDeviceState
    // rather than from the buffer.
    if (s.KeyboardDevice->SetBufferSize(100) != plat::D_DI_OK)
        WriteLogString("キーボードのプロパティ設定に失敗しました\n");
    // The event is owned by g_InputState once stored and is deleted in TerminateInputDevices; on
    // failure it is deleted here and the keyboard device stays created but unacquired, with
    // KeyboardEvent null.
    plat::InputEvent* event = new plat::InputEvent;
    int32_t hr = s.KeyboardDevice->SetEventNotification(event);
    // D_DI_POLLEDDEVICE counts as success as well as D_DI_OK.
    if (hr != plat::D_DI_OK && hr != plat::D_DI_POLLEDDEVICE) {
        delete event;
        WriteLogString("キーボードイベントのセットアップが失敗しました\n");
        return 1;
    }
    s.KeyboardEvent = event;
    // Acquire is tried a second time only when the first call fails; two failures are fatal.
    if (s.KeyboardDevice->Acquire() != plat::D_DI_OK && s.KeyboardDevice->Acquire() != plat::D_DI_OK)
        FailDevice(s.KeyboardDevice, "キーボードデバイスの取得に失敗しました");
    WriteLogString("初期化成功\n");
    s.LastKeyboardRead = GetMillisecondCount();
    return 0;
}

// Writes each mapped Win32 key state into KeyState at its DirectInput code, using only the low
// byte of each code. With bothSections false it stops at the 0xFFFE marker, so only section 1 is
// written; with true it skips the marker and runs on to 0xFFFF. Keys outside the walked sections
// keep their old KeyState bytes, which is why the fallback clears KeyState first.
void CopyMapSection(const uint8_t vkState[256], bool bothSections)
{
    for (const KeyCodePair* p = KeyCodeMap; p->Vk != 0xFFFF; ++p) {
        if (p->Vk == 0xFFFE) {
            if (!bothSections) break;
            continue;
        }
        g_InputState.KeyState[p->Dik & 0xFF] = vkState[p->Vk & 0xFF];
    }
}

}  // namespace

// Returns 0 at once when input has started. Tries DirectInput 7, then 8, then the Win32 fallback,
// setting FallbackFlag so a later restart goes straight to the fallback. Returns 1 only when the
// keyboard notification cannot be set up.
int InitializeInputDevices()
{
    InputState& s = g_InputState;
    if (Started()) return 0;
    int fallback = s.FallbackFlag;
    // The wipe also clears device pointers without releasing them, so it is only reached when not
    // started.
    std::memset(&s, 0, sizeof s);
    s.FallbackFlag = fallback;
    plat::SelectInputBackend();
    if (s.FallbackFlag) return StartWin32Fallback();

    WriteLogString("DirectInput関係初期化処理\n");
    IncreaseLogIndent();
    WriteLogString("DirectInput7 の取得中... ");
    plat::DirectInput* di = CreateAndInitialize(7);
    if (!di) {
        WriteLogString("DirectInput8 の取得を試みます...");
        di = CreateAndInitialize(8);
        if (!di) {
            WriteLogString("DirectInput を使用しません。\n");
            DecreaseLogIndent();
            s.FallbackFlag = 1;
            return StartWin32Fallback();
        }
        // Makes SetupPads enumerate the game-controller class instead of the joystick type.
        s.DirectInput8Flag = 1;
    }
    // Stored before device setup because SetupPads, AddPadFromEnum, SetupMouse and SetupKeyboard
    // all call through s.DirectInput.
    s.DirectInput = di;

    BringLibraryWindowToTop();
    ProcessMessage();
    SetupPads();
    SetupMouse();
    // A keyboard notification failure ends start-up with 1, but input counts as started because
    // the object is already stored.
    if (!s.NoDirectInputKeyboard && SetupKeyboard() == 1) return 1;
    DecreaseLogIndent();
    WriteLogString("DirectInput 関連の初期化は正常に終了しました\n");
    return 0;
}

// Releases existing pads first so enumeration always fills Pads from index 0; returns -1 before
// start-up.
int SetupPads()
{
    InputState& s = g_InputState;
    if (!s.DirectInput) return -1;
    ReleasePads();
    WriteLogString("ジョイパッドの初期化... \n");
    s.PadCount = 0;
    s.DirectInput->EnumDevices(s.DirectInput8Flag ? plat::D_DI8DEVCLASS_GAMECTRL : plat::D_DIDEVTYPE_JOYSTICK,
                               [](const plat::DeviceInstance& inst) { return AddPadFromEnum(inst); });
    WriteLogString("ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

// Fills Pads[PadCount] and raises PadCount only after every required step succeeds, so a skipped
// device leaves that record for the next one. The return value tells enumeration whether to go on:
// 1 continues, also after a skipped device, and 0 stops once 8 pads are held, e.g. the eighth
// success makes PadCount 8 and returns 0.
int AddPadFromEnum(const plat::DeviceInstance& instance)
{
    InputState& s = g_InputState;
    PadRecord& pad = s.Pads[s.PadCount];
    WriteLogString("入力装置を見つけました\n");
    plat::DirectInputDevice* device = nullptr;
    if (s.DirectInput->CreateDevice(plat::DeviceKind::Joystick, instance.index, &device) != plat::D_DI_OK) {
        WriteLogString("入力装置の取得に失敗しました\n");
        return 1;
    }
    plat::DeviceInstance info;
    device->GetDeviceInfo(&info);
    // Names longer than 259 characters are cut to fit the 260-byte fields.
    std::snprintf(pad.InstanceName, sizeof pad.InstanceName, "%s", info.instanceName.c_str());
    std::snprintf(pad.ProductName, sizeof pad.ProductName, "%s", info.productName.c_str());
    IncreaseLogIndent();
    WriteLogFormat("デバイスの登録名:%s", pad.InstanceName);
    WriteLogFormat("デバイスの製品登録名:%s", pad.ProductName);
    DecreaseLogIndent();

    // Releases the device and continues enumeration; used only before effects exist, so nothing
    // else needs undoing.
    auto skip = [&](const char* message) {
        device->Release();
        WriteLogString(message);
        return 1;
    };
    if (device->SetDataFormat(plat::DataFormat::Joystick) != plat::D_DI_OK)
        return skip("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
    if (device->SetCooperativeLevel(GetLibraryWindow(), plat::D_DISCL_EXCLUSIVE | plat::D_DISCL_BACKGROUND) !=
        plat::D_DI_OK)
        return skip("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    // Only X and Y must accept the range and dead zone; Z and Rz results are ignored, so a pad
    // without them is still added.
    if (device->SetAxisRange(kOffsetX, -1000, 1000) != plat::D_DI_OK)
        return skip("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
    if (device->SetAxisRange(kOffsetY, -1000, 1000) != plat::D_DI_OK)
        return skip("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
    device->SetAxisRange(kOffsetZ, -1000, 1000);
    device->SetAxisRange(kOffsetRz, -1000, 1000);
    if (device->SetAxisDeadZone(kOffsetX, 2500) != plat::D_DI_OK)
        return skip("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
    if (device->SetAxisDeadZone(kOffsetY, 2500) != plat::D_DI_OK)
        return skip("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
    device->SetAxisDeadZone(kOffsetZ, 2500);
    device->SetAxisDeadZone(kOffsetRz, 2500);

    // Force feedback: the sine's result is not tested, the constant force's is logged.
    pad.SineEffect = nullptr;
    // Both effect pointers are nulled first so a failed creation leaves null, which SetEffect and
    // ReleasePads skip.
    device->CreateEffect(plat::EffectKind::Sine, &pad.SineEffect);
    pad.ConstantEffect = nullptr;
    if (device->CreateEffect(plat::EffectKind::ConstantForce, &pad.ConstantEffect) != plat::D_DI_OK)
        WriteLogString("周期的エフェクトの作成に失敗しました。\n");
    pad.VibrationOn = 0;
    // Vibration starts off at full power 10000; the running flags match the effects not started
    // yet.
    pad.VibrationPower = 10000;
    pad.ConstantRunning = 0;
    pad.SineRunning = 0;

    plat::InputEvent* event = new plat::InputEvent;
    // On failure both effects, the device and the event are undone here, since the record is not
    // counted and ReleasePads will not visit it.
    int32_t hr = device->SetEventNotification(event);
    if (hr != plat::D_DI_OK && hr != plat::D_DI_POLLEDDEVICE) {
        WriteLogString("ジョイパッドイベントのセットアップが失敗しました\n");
        if (pad.SineEffect) pad.SineEffect->Release();
        if (pad.ConstantEffect) pad.ConstantEffect->Release();
        pad.SineEffect = pad.ConstantEffect = nullptr;
        device->Release();
        delete event;
        return 1;
    }
    // The Acquire result is ignored; ReadPadState retries Acquire after a failed read.
    device->Acquire();
    pad.Event = event;
    pad.Device = device;
    std::memset(&pad.State, 0, sizeof pad.State);
    s.PadCount++;
    WriteLogString("ジョイパッドの追加は正常に終了しました\n");
    return s.PadCount >= 8 ? 0 : 1;
}

// Unacquires and detaches the event before stopping and releasing effects and the device, then
// deletes the event and zeroes the record so names, HasZAndR and vibration fields cannot carry
// into the next enumeration. Returns -1 before start-up.
int ReleasePads()
{
    InputState& s = g_InputState;
    if (!s.DirectInput) return -1;
    for (int i = 0; i < s.PadCount; ++i) {
        PadRecord& pad = s.Pads[i];
        if (pad.Device) {
            pad.Device->Unacquire();
            pad.Device->SetEventNotification(nullptr);
        }
        for (plat::DirectInputEffect* e : {pad.ConstantEffect, pad.SineEffect}) {
            if (!e) continue;
            e->Stop();
            e->Release();
        }
        if (pad.Device) pad.Device->Release();
        delete pad.Event;
        std::memset(&pad, 0, sizeof pad);
    }
    s.PadCount = 0;
    return 0;
}

// The fallback only clears the sentinel. The DirectInput path frees pads, keyboard with its event,
// and mouse before the object that created them.
int TerminateInputDevices()
{
    InputState& s = g_InputState;
    if (!Started()) return 0;
    if (InFallback()) {
        WriteLogString("入力関連の終了処理... 完了\n");
        s.DirectInput = nullptr;
        return 0;
    }
    WriteLogString("DirectInput 関連の終了処理... 完了\n");
    ReleasePads();
    ReleaseDevice(s.KeyboardDevice);
    delete s.KeyboardEvent;
    s.KeyboardEvent = nullptr;
    ReleaseDevice(s.MouseDevice);
    s.DirectInput->Release();
    s.DirectInput = nullptr;
    return 0;
}

// Refreshes Pads[index].State; returns -1 for an index outside 0 to 7 or when message processing
// reports something or input stops during a retry, else 0.
int ReadPadState(int index)
{
    InputState& s = g_InputState;
    if (index < 0 || index >= 8) return -1;
    PadRecord& pad = s.Pads[index];
    uint32_t now = GetMillisecondCount();
    if (InFallback()) {
        if (now == pad.LastPollTime) return 0;
        pad.LastPollTime = now;
        plat::JoyInfoEx info{};
        info.dwSize = sizeof info;
        info.dwFlags = 0xFF;
        if (plat::joyGetPosEx(static_cast<uint32_t>(index), &info) != plat::D_JOYERR_NOERROR) {
            // A failed read clears the state, so a missing pad reads as centred with no buttons.
            std::memset(&pad.State, 0, sizeof pad.State);
            return 0;
        }
        pad.State.lX = plat::MapRawAxis(info.dwXpos);
        pad.State.lY = plat::MapRawAxis(info.dwYpos);
        pad.State.lZ = pad.HasZAndR ? plat::MapRawAxis(info.dwZpos) : 0;
        pad.State.lRz = pad.HasZAndR ? plat::MapRawAxis(info.dwRpos) : 0;
        // Bit i of dwButtons becomes the pressed byte 0x80 in rgbButtons[i]; e.g. dwButtons 0x5
        // presses buttons 0 and 2.
        for (int i = 0; i < 24; ++i) pad.State.rgbButtons[i] = (info.dwButtons >> i) & 1 ? 0x80 : 0;
        return 0;
    }
    if (!pad.Device) return 0;
    // A second read in the same millisecond is skipped unless the event shows new data.
    if (now == pad.LastPollTime && !(pad.Event && pad.Event->IsSet())) return 0;
    pad.LastPollTime = now;
    pad.Device->Poll();
    plat::DIJoyState state;
    int32_t hr = pad.Device->GetDeviceState(sizeof state, &state);
    // After a failed read the device is reacquired and read once more; ProcessMessage can end
    // input, so Started() is checked before each further device call.
    if (hr != plat::D_DI_OK) {
        if (ProcessMessage() != 0 || !Started()) return -1;
        if (pad.Device->Acquire() == plat::D_DI_OK) {
            if (ProcessMessage() != 0 || !Started()) return -1;
            hr = pad.Device->GetDeviceState(sizeof state, &state);
        }
    }
    // When both reads fail the last good state is kept.
    if (hr == plat::D_DI_OK) pad.State = state;
    if (pad.Event && pad.Event->IsSet()) pad.Event->Reset();
    return 0;
}

// Returns 1 when KeyState was refreshed and 0 when the read was skipped or failed. The fallback
// builds KeyState from both map sections on a cleared array; the DirectInput path fills it by key
// code and then, on the main thread, lets the Win32 state of section 1 keys overwrite their bytes.
int ReadKeyboardState()
{
    InputState& s = g_InputState;
    uint32_t now = GetMillisecondCount();
    if (InFallback() || s.NoDirectInputKeyboard || !s.KeyboardDevice) {
        if (now == s.LastKeyboardRead) return 0;
        s.LastKeyboardRead = now;
        // LastKeyboardRead is already advanced, so this millisecond is not retried.
        if (ProcessMessage() != 0) return 0;
        uint8_t vk[256];
        plat::GetKeyboardState(vk);
        std::memset(s.KeyState, 0, sizeof s.KeyState);
        CopyMapSection(vk, true);
        return 1;
    }
    if (now == s.LastKeyboardRead && !(s.KeyboardEvent && s.KeyboardEvent->IsSet())) return 0;
    if (ProcessMessage() != 0) return 0;
    if (!Started() || !s.KeyboardDevice) return 0;
    if (s.KeyboardDevice->GetDeviceState(256, s.KeyState) != plat::D_DI_OK) {
        if (s.KeyboardDevice->Acquire() != plat::D_DI_OK) return 0;
        if (s.KeyboardDevice->GetDeviceState(256, s.KeyState) != plat::D_DI_OK) return 0;
    }
    // Advanced only after a good read, so a failed DirectInput read is retried within the same
    // millisecond.
    s.LastKeyboardRead = now;
    if (s.KeyboardEvent && s.KeyboardEvent->IsSet()) s.KeyboardEvent->Reset();
    if (!s.NoMergeFlag && IsLibraryMainThread()) {
        uint8_t vk[256];
        plat::GetKeyboardState(vk);
        CopyMapSection(vk, false);
    }
    return 1;
}

// Before start-up it starts input unless a close is posted and reports 0 for this call; code is a
// DirectInput key code whose 0x80 bit means pressed.
int IsKeyDown(int code)
{
    WaitWhileInactive();
    if (!Started()) {
        if (!IsClosePosted()) InitializeInputDevices();
        return 0;
    }
    // Codes outside the table read nothing.
    if (code < 0 || code > 255) return 0;
    ReadKeyboardState();
    return (g_InputState.KeyState[code] & 0x80) ? 1 : 0;
}

// The low bits of request hold a 1-based pad number and 0x1000 adds the keyboard; e.g. 0x1002
// reads Pads[1] plus keys, 0x1000 reads keys only. Pad button i sets bit i+4, so up to 24 buttons
// fill bits 4 to 27.
int GetPadInputBits(int request)
{
    InputState& s = g_InputState;
    int pad = (request & ~0x1000) - 1;
    WaitWhileInactive();
    if (!Started() && !IsClosePosted()) {
        InitializeInputDevices();
        return 0;
    }
    bool withKeys = (request & 0x1000) != 0;
    // A bad pad number returns 0 only when pads exist and keys were not asked for; otherwise the
    // range check below just skips the pad part.
    if ((pad < -1 || pad >= s.PadCount) && s.PadCount != 0 && !withKeys) return 0;

    int bits = 0;
    if (pad >= 0 && pad < s.PadCount) {
        ReadPadState(pad);
        const plat::DIJoyState& st = s.Pads[pad].State;
        // Only the sign counts, e.g. lX = -3 sets 0x2 just as -1000 does; Z and Rz add no bits.
        if (st.lY > 0) bits |= 0x1;
        if (st.lX < 0) bits |= 0x2;
        if (st.lX > 0) bits |= 0x4;
        if (st.lY < 0) bits |= 0x8;
        for (int i = 0; i < 24; ++i)
            if (st.rgbButtons[i] & 0x80) bits |= 1 << (i + 4);
    }
    if (withKeys) {
        ReadKeyboardState();
        struct KeyBit {
            uint8_t A, B;
            int Bit;
        };
        static constexpr KeyBit kKeyBits[] = {
            {0x50, 0xD0, 0x1},   {0x4B, 0xCB, 0x2},   {0x4D, 0xCD, 0x4},    {0x48, 0xC8, 0x8},    {0x2C, 0x2C, 0x10},
            {0x2D, 0x2D, 0x20},  {0x2E, 0x2E, 0x40},  {0x1E, 0x1E, 0x80},   {0x1F, 0x1F, 0x100},  {0x20, 0x20, 0x200},
            {0x10, 0x10, 0x400}, {0x11, 0x11, 0x800}, {0x01, 0x01, 0x1000}, {0x39, 0x39, 0x2000},
        };
        // An entry sets its bit when either of its two codes is pressed; the bits from 0x10 up
        // coincide with pad buttons 0 to 9, so pad and keys merge into one value.
        for (const KeyBit& k : kKeyBits)
            if ((s.KeyState[k.A] & 0x80) || (s.KeyState[k.B] & 0x80)) bits |= k.Bit;
    }
    return bits;
}

// Pads take the exclusive level while the window is active and the nonexclusive one otherwise,
// each through unacquire, level, acquire; the keyboard keeps its level and is only reacquired.
// Does nothing before start-up or in fallback.
int ReacquireInputDevices()
{
    InputState& s = g_InputState;
    if (!Started() || InFallback()) return 0;
    uint32_t level = IsLibraryWindowActive() ? plat::D_DISCL_EXCLUSIVE | plat::D_DISCL_BACKGROUND
                                             : plat::D_DISCL_NONEXCLUSIVE | plat::D_DISCL_BACKGROUND;
    for (int i = 0; i < s.PadCount; ++i) {
        plat::DirectInputDevice* d = s.Pads[i].Device;
        if (!d) continue;
        d->Unacquire();
        d->SetCooperativeLevel(GetLibraryWindow(), level);
        d->Acquire();
    }
    if (s.KeyboardDevice) {
        s.KeyboardDevice->Unacquire();
        s.KeyboardDevice->Acquire();
    }
    return 0;
}

int SetInputMessageFlagA()
{
    g_InputState.MessageFlagA = 1;
    return 0;
}
int ClearInputMessageFlagA()
{
    g_InputState.MessageFlagA = 0;
    return 0;
}
int SetInputMessageFlagB()
{
    g_InputState.MessageFlagB = 1;
    return 0;
}
int ClearInputMessageFlagB()
{
    g_InputState.MessageFlagB = 0;
    return 0;
}
