// Keyboard and joypad devices in the shape the input subsystem expects: a DirectInput-style
// object with keyboard, mouse and joystick devices, the multimedia joystick functions and the
// Win32 keyboard state. Two back ends feed them: SDL2 (real keys and joysticks) and a headless
// one driven by tests. Every step can be told to fail so each start path can be exercised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Result codes the input code tests.
constexpr int32_t D_DI_OK = 0;
constexpr int32_t D_DI_POLLEDDEVICE = 2;
constexpr int32_t D_DIERR_GENERIC = static_cast<int32_t>(0x80004005u);
constexpr int32_t D_DIERR_NOTACQUIRED = static_cast<int32_t>(0x8007000Cu);
constexpr int32_t D_DIERR_INPUTLOST = static_cast<int32_t>(0x8007001Eu);
constexpr int32_t D_JOYERR_NOERROR = 0;
constexpr int32_t D_JOYERR_UNPLUGGED = 167;

// Cooperative level bits.
constexpr uint32_t D_DISCL_EXCLUSIVE = 0x1;
constexpr uint32_t D_DISCL_NONEXCLUSIVE = 0x2;
constexpr uint32_t D_DISCL_FOREGROUND = 0x4;
constexpr uint32_t D_DISCL_BACKGROUND = 0x8;

constexpr int D_DI8DEVCLASS_GAMECTRL = 4;
constexpr int D_DIDEVTYPE_JOYSTICK = 4;

// Capability bits of joyGetDevCaps.
constexpr uint32_t D_JOYCAPS_HASZ = 0x1;
constexpr uint32_t D_JOYCAPS_HASR = 0x2;

enum class DataFormat { None, Keyboard, Mouse2, Joystick };
enum class DeviceKind { Keyboard, Mouse, Joystick };
enum class EffectKind { Sine, ConstantForce };

struct DIJoyState {
    int32_t lX, lY, lZ, lRx, lRy, lRz;
    int32_t rglSlider[2];
    uint32_t rgdwPOV[4];
    uint8_t rgbButtons[32];
};
static_assert(sizeof(DIJoyState) == 80, "DIJOYSTATE is 80 bytes");

struct JoyInfoEx {
    uint32_t dwSize, dwFlags, dwXpos, dwYpos, dwZpos, dwRpos, dwUpos, dwVpos;
    uint32_t dwButtons, dwButtonNumber, dwPOV, dwReserved1, dwReserved2;
};
static_assert(sizeof(JoyInfoEx) == 52, "JOYINFOEX is 52 bytes");

struct JoyCaps {
    uint32_t wCaps = 0;
    uint32_t numAxes = 0;
    uint32_t numButtons = 0;
};

// A manual-reset event a device signals when its state changes.
class InputEvent {
public:
    void Set() { signalled_ = true; }
    void Reset() { signalled_ = false; }
    bool IsSet() const { return signalled_; }

private:
    bool signalled_ = false;
};

struct DeviceInstance {
    int index = 0;  // back end's pad index
    std::string instanceName;
    std::string productName;
};

class DirectInputEffect {
public:
    EffectKind kind;
    int padIndex;
    int32_t Start(uint32_t iterations, uint32_t flags);
    int32_t Stop();
    void Release();
};

class DirectInputDevice {
public:
    DeviceKind kind;
    int padIndex = -1;
    int32_t SetDataFormat(DataFormat format);
    int32_t SetCooperativeLevel(void* window, uint32_t flags);
    int32_t SetBufferSize(uint32_t entries);
    // Range and dead zone set per axis by offset into DIJOYSTATE (0 X, 4 Y, 8 Z, 20 Rz).
    int32_t SetAxisRange(int axisOffset, int32_t min, int32_t max);
    int32_t SetAxisDeadZone(int axisOffset, int32_t deadZone);
    int32_t SetEventNotification(InputEvent* event);
    int32_t Acquire();
    int32_t Unacquire();
    int32_t Poll();
    int32_t GetDeviceState(uint32_t size, void* data);
    int32_t GetDeviceInfo(DeviceInstance* info);
    // Sine: period/attack/fade in microseconds; constant force: magnitude only.
    int32_t CreateEffect(EffectKind kind, DirectInputEffect** effect);
    void Release();

    DataFormat format = DataFormat::None;
    uint32_t cooperativeFlags = 0;
    bool acquired = false;
    InputEvent* event = nullptr;
};

class DirectInput {
public:
    int version = 0;
    int32_t Initialize(void* module, uint32_t version);
    int32_t CreateDevice(DeviceKind kind, int padIndex, DirectInputDevice** device);
    // Calls back for each attached game controller; the callback returns 1 to go on, 0 to stop.
    int32_t EnumDevices(int type, const std::function<int(const DeviceInstance&)>& callback);
    void Release();
};

// Creates the DirectInput object of version 7 or 8 (the COM creation step).
int32_t CreateDirectInput(int version, DirectInput** out);

// Multimedia joystick functions.
int32_t joyGetDevCaps(uint32_t id, JoyCaps* caps);
int32_t joyGetPosEx(uint32_t id, JoyInfoEx* info);

// Win32 keyboard state: 256 bytes by virtual-key code, bit 7 down.
void GetKeyboardState(uint8_t out[256]);

// Maps a raw 0..0xFFFF joystick axis onto -1000..1000 with the quarter-range dead band.
int32_t MapRawAxis(uint32_t v);

// ---- Back-end side -------------------------------------------------------------------------

// Key events from the window's event pump: both the DirectInput key code and the virtual key.
// Either may be 0 when the key has no code of that kind.
void FeedKeyEvent(int dik, int vk, bool down);
// Translates an SDL scancode into the two codes (0 when unknown).
void MapSdlScancode(int scancode, int* dik, int* vk);

// A joypad as the back ends see it: raw axes 0..0xFFFF, up to 32 buttons, vibration.
struct PadSnapshot {
    uint32_t axes[6] = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};  // X Y Z R U V
    int axisCount = 2;
    uint32_t buttons = 0;
    int buttonCount = 4;
};

// What a test can force to fail, and what it can see of the devices' use.
struct InputFaults {
    bool create7 = false, init7 = false, create8 = false, init8 = false;
    bool mouseCreate = false, mouseFormat = false, mouseCooperative = false;
    bool keyboardCreate = false, keyboardFormat = false, keyboardCooperative = false;
    bool keyboardNotify = false, keyboardAcquire = false;
    bool padCreate = false, padRangeX = false, padConstantEffect = false;
    bool padRead = false;
};

struct EffectCall {
    int pad;
    EffectKind kind;
    bool start;  // false: stop
};

// Headless control (also usable with the SDL back end for the fault flags and the call log).
namespace input_test {
void Reset();  // headless again: no pads, no keys, no faults, empty call log
InputFaults& Faults();
void SetPadCount(int count);
void SetPad(int index, const PadSnapshot& pad);
void SetKey(int dik, int vk, bool down);
const std::vector<EffectCall>& EffectCalls();
int ReadCount(int pad);  // GetDeviceState / joyGetPosEx calls on a pad
}  // namespace input_test

// Chooses SDL joysticks when SDL's joystick subsystem can start and TARVO_INPUT is not headless.
void SelectInputBackend();
bool InputUsesSdl();

}  // namespace plat
