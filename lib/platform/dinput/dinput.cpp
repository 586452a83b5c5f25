/*
 * Serves DirectInput-style keyboard and joystick devices and the joyGetDevCaps and joyGetPosEx
 * queries, all from one process-wide hub. The window pump calls FeedKeyEvent to write key states
 * into the DirectInput-code and virtual-key tables and to signal registered keyboard events.
 * Device and keyboard queries copy those tables under the hub's mutex. Pads are either SDL
 * joysticks, opened by SelectInputBackend when the SDL driver is chosen, or slots scripted through
 * input_test. Every pad read refreshes an SDL pad's snapshot before reporting it. Faults stored in
 * the hub make creation, setup and reads fail on demand. Effect starts and stops are logged and
 * drive rumble.
 */
#include "platform/dinput/dinput.h"

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/driver_table.h"

namespace plat {
namespace {

// A headless pad has a null joystick, so RefreshSdlPad leaves its scripted snapshot alone. reads
// counts read attempts, including those failed by a fault.
struct PadSlot {
    PadSnapshot snap;
    SDL_Joystick* joystick = nullptr;
    bool constantOn = false, sineOn = false;
    int reads = 0;
    std::string name;
};

// In both key tables 0x80 marks a key as down and 0 as up.
struct InputHub {
    std::mutex mutex;  // the window pump writes keys, queries read them
    std::array<uint8_t, 256> dik{};
    std::array<uint8_t, 256> vk{};
    std::vector<InputEvent*> keyboardEvents;
    InputFaults faults;
    std::vector<PadSlot> pads;
    std::vector<EffectCall> effectCalls;
    bool sdl = false;
};

InputHub& Hub()
{
    // A function-local static, constructed on first use.
    static InputHub hub;
    return hub;
}

// Refreshes an SDL pad's snapshot from the joystick's cached state.
void RefreshSdlPad(PadSlot& pad)
{
    if (!pad.joystick) return;
    int axes = SDL_JoystickNumAxes(pad.joystick);
    // The count is capped at 6 axes to fit the snapshot. Adding 32768 moves SDL's -32768..32767
    // onto 0..65535.
    pad.snap.axisCount = axes < 6 ? axes : 6;
    for (int i = 0; i < pad.snap.axisCount; ++i)
        pad.snap.axes[i] = static_cast<uint32_t>(SDL_JoystickGetAxis(pad.joystick, i) + 32768);
    int buttons = SDL_JoystickNumButtons(pad.joystick);
    // The count is capped at 32 buttons so each one fits a bit of the mask.
    pad.snap.buttonCount = buttons < 32 ? buttons : 32;
    pad.snap.buttons = 0;
    for (int i = 0; i < pad.snap.buttonCount; ++i)
        if (SDL_JoystickGetButton(pad.joystick, i)) pad.snap.buttons |= 1u << i;
}

PadSlot* PadAt(int index)
{
    InputHub& hub = Hub();
    if (index < 0 || index >= static_cast<int>(hub.pads.size())) return nullptr;
    return &hub.pads[index];
}

// The constant force drives the low-frequency motor, the sine the high-frequency one.
void ApplyRumble(PadSlot& pad)
{
    if (!pad.joystick) return;
    // Each motor runs either at full strength or off; the duration is 0xFFFF milliseconds.
    SDL_JoystickRumble(pad.joystick, pad.constantOn ? 0xFFFF : 0, pad.sineOn ? 0xFFFF : 0, 0xFFFF);
}

}  // namespace

// Maps 0..65535 onto -1000..1000, with 0x6000..0xA000 as a dead band that reads 0. For example, 0
// gives -1000 and 0xF000 gives 833. 0xFFFF is forced to 1000 because the formula alone gives 999.
int32_t MapRawAxis(uint32_t v)
{
    if (v >= 0xFFFF) return 1000;
    if (v < 0x6000) return -static_cast<int32_t>((0x6000 - v) * 1000 / 0x6000);
    if (v > 0xA000) return static_cast<int32_t>((v - 0xA000) * 1000 / 0x6000);
    return 0;
}

// Pads from SDL joysticks, or headless: only the pads and keys tests script.
const Driver<bool> kInputDrivers[] = {
    {"sdl", true},
    {"headless", false},
};

void SelectInputBackend()
{
    InputHub& hub = Hub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    // The chosen driver's create value decides between SDL and headless. A second call is a no-op
    // once SDL is up.
    bool useSdl = ChooseDriver(kInputDrivers, "TARVO_INPUT").create;
    if (hub.sdl || !useSdl) return;
    // SIGINT and SIGTERM are the window layer's: SDL would turn them into an event only the real
    // window reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // If the joystick subsystem fails, hub.sdl stays false and the pads are left as they were.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    hub.sdl = true;
    // Scripted pads are replaced. At most 8 joysticks are kept, and any that fail to open are
    // skipped, so a pad index can differ from SDL's device index.
    hub.pads.clear();
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count && hub.pads.size() < 8; ++i) {
        PadSlot pad;
        pad.joystick = SDL_JoystickOpen(i);
        if (!pad.joystick) continue;
        const char* name = SDL_JoystickName(pad.joystick);
        pad.name = name ? name : "Joystick";
        RefreshSdlPad(pad);
        hub.pads.push_back(pad);
    }
}

bool InputUsesSdl() { return Hub().sdl; }

void FeedKeyEvent(int dik, int vk, bool down)
{
    InputHub& hub = Hub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    uint8_t value = down ? 0x80 : 0;
    // Code 0 and codes out of range leave the tables unchanged, yet every registered event is
    // still set, on both presses and releases.
    if (dik > 0 && dik < 256) hub.dik[dik] = value;
    if (vk > 0 && vk < 256) hub.vk[vk] = value;
    for (InputEvent* e : hub.keyboardEvents) e->Set();
}

void GetKeyboardState(uint8_t out[256])
{
    InputHub& hub = Hub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    // Copies the virtual-key table, not the DirectInput-code one.
    std::memcpy(out, hub.vk.data(), 256);
}

int32_t CreateDirectInput(int version, DirectInput** out)
{
    *out = nullptr;
    const InputFaults& f = Hub().faults;
    // Only versions 7 and 8 have faults; any other version always succeeds.
    if ((version == 7 && f.create7) || (version == 8 && f.create8)) return D_DIERR_GENERIC;
    DirectInput* di = new DirectInput;
    di->version = version;
    *out = di;
    return D_DI_OK;
}

int32_t DirectInput::Initialize(void*, uint32_t v)
{
    const InputFaults& f = Hub().faults;
    if ((v == 0x700 && f.init7) || (v == 0x800 && f.init8)) return D_DIERR_GENERIC;
    return D_DI_OK;
}

int32_t DirectInput::CreateDevice(DeviceKind kind, int padIndex, DirectInputDevice** device)
{
    *device = nullptr;
    const InputFaults& f = Hub().faults;
    // A joystick can be created only while its pad slot exists. If the slot disappears later,
    // reads return D_DIERR_INPUTLOST.
    if ((kind == DeviceKind::Mouse && f.mouseCreate) || (kind == DeviceKind::Keyboard && f.keyboardCreate) ||
        (kind == DeviceKind::Joystick && (f.padCreate || !PadAt(padIndex))))
        return D_DIERR_GENERIC;
    DirectInputDevice* d = new DirectInputDevice;
    d->kind = kind;
    d->padIndex = padIndex;
    *device = d;
    return D_DI_OK;
}

int32_t DirectInput::EnumDevices(int, const std::function<int(const DeviceInstance&)>& callback)
{
    InputHub& hub = Hub();
    // The device-type argument is ignored and only pads are listed. A callback that returns 0
    // stops the listing.
    for (int i = 0; i < static_cast<int>(hub.pads.size()); ++i) {
        DeviceInstance inst;
        inst.index = i;
        inst.instanceName = hub.pads[i].name;
        inst.productName = hub.pads[i].name;
        if (!callback(inst)) break;
    }
    return D_DI_OK;
}

void DirectInput::Release() { delete this; }

int32_t DirectInputDevice::SetDataFormat(DataFormat f)
{
    const InputFaults& faults = Hub().faults;
    if ((kind == DeviceKind::Mouse && faults.mouseFormat) || (kind == DeviceKind::Keyboard && faults.keyboardFormat))
        return D_DIERR_GENERIC;
    // A joystick accepts only the joystick data format.
    if (kind == DeviceKind::Joystick && f != DataFormat::Joystick) return D_DIERR_GENERIC;
    format = f;
    return D_DI_OK;
}

int32_t DirectInputDevice::SetCooperativeLevel(void*, uint32_t flags)
{
    const InputFaults& f = Hub().faults;
    if ((kind == DeviceKind::Mouse && f.mouseCooperative) || (kind == DeviceKind::Keyboard && f.keyboardCooperative))
        return D_DIERR_GENERIC;
    cooperativeFlags = flags;
    return D_DI_OK;
}

int32_t DirectInputDevice::SetBufferSize(uint32_t) { return D_DI_OK; }

int32_t DirectInputDevice::SetAxisRange(int axisOffset, int32_t, int32_t)
{
    if (kind != DeviceKind::Joystick) return D_DIERR_GENERIC;
    // Only axis offset 0 is checked for a fault. The range is not stored: reads always map to
    // -1000..1000 through MapRawAxis.
    if (axisOffset == 0 && Hub().faults.padRangeX) return D_DIERR_GENERIC;
    return D_DI_OK;
}

int32_t DirectInputDevice::SetAxisDeadZone(int, int32_t)
{
    return kind == DeviceKind::Joystick ? D_DI_OK : D_DIERR_GENERIC;
}

int32_t DirectInputDevice::SetEventNotification(InputEvent* e)
{
    InputHub& hub = Hub();
    if (kind == DeviceKind::Keyboard && hub.faults.keyboardNotify) return D_DIERR_GENERIC;
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (kind == DeviceKind::Keyboard) {
        // Removes the device's previous event first, so each keyboard device has at most one entry
        // in the hub's list.
        if (event) std::erase(hub.keyboardEvents, event);
        if (e) hub.keyboardEvents.push_back(e);
    }
    event = e;
    return D_DI_OK;
}

int32_t DirectInputDevice::Acquire()
{
    if (kind == DeviceKind::Keyboard && Hub().faults.keyboardAcquire) return D_DIERR_GENERIC;
    acquired = true;
    return D_DI_OK;
}

int32_t DirectInputDevice::Unacquire()
{
    acquired = false;
    return D_DI_OK;
}

int32_t DirectInputDevice::Poll() { return D_DI_OK; }

int32_t DirectInputDevice::GetDeviceState(uint32_t size, void* data)
{
    InputHub& hub = Hub();
    // An unacquired device fails before its size or kind is checked.
    if (!acquired) return D_DIERR_NOTACQUIRED;
    if (kind == DeviceKind::Keyboard) {
        if (size != 256) return D_DIERR_GENERIC;
        std::lock_guard<std::mutex> lock(hub.mutex);
        std::memcpy(data, hub.dik.data(), 256);
        return D_DI_OK;
    }
    if (kind != DeviceKind::Joystick || size != sizeof(DIJoyState)) return D_DIERR_GENERIC;
    PadSlot* pad = PadAt(padIndex);
    if (!pad) return D_DIERR_INPUTLOST;
    // The read is counted before the fault check, so tests also see failed attempts.
    pad->reads++;
    if (hub.faults.padRead) return D_DIERR_INPUTLOST;
    RefreshSdlPad(*pad);
    DIJoyState s{};
    const PadSnapshot& p = pad->snap;
    s.lX = MapRawAxis(p.axes[0]);
    s.lY = MapRawAxis(p.axes[1]);
    // Z and Rz read 0 when the pad has too few axes.
    s.lZ = p.axisCount > 2 ? MapRawAxis(p.axes[2]) : 0;
    s.lRz = p.axisCount > 3 ? MapRawAxis(p.axes[3]) : 0;
    // Every hat is reported centred.
    for (auto& pov : s.rgdwPOV) pov = 0xFFFFFFFFu;
    for (int i = 0; i < 32; ++i) s.rgbButtons[i] = (p.buttons >> i) & 1 ? 0x80 : 0;
    std::memcpy(data, &s, sizeof s);
    return D_DI_OK;
}

int32_t DirectInputDevice::GetDeviceInfo(DeviceInstance* info)
{
    PadSlot* pad = PadAt(padIndex);
    info->index = padIndex;
    // A missing pad gives empty names but still succeeds.
    info->instanceName = pad ? pad->name : "";
    info->productName = info->instanceName;
    return D_DI_OK;
}

int32_t DirectInputDevice::CreateEffect(EffectKind k, DirectInputEffect** effect)
{
    *effect = nullptr;
    if (kind != DeviceKind::Joystick) return D_DIERR_GENERIC;
    if (k == EffectKind::ConstantForce && Hub().faults.padConstantEffect) return D_DIERR_GENERIC;
    DirectInputEffect* e = new DirectInputEffect;
    e->kind = k;
    e->padIndex = padIndex;
    *effect = e;
    return D_DI_OK;
}

void DirectInputDevice::Release()
{
    // Unregisters the device's keyboard event before deletion, so the hub no longer holds it.
    SetEventNotification(nullptr);
    delete this;
}

int32_t DirectInputEffect::Start(uint32_t, uint32_t)
{
    InputHub& hub = Hub();
    // The call is logged even when the pad slot no longer exists.
    hub.effectCalls.push_back({padIndex, kind, true});
    if (PadSlot* pad = PadAt(padIndex)) {
        (kind == EffectKind::Sine ? pad->sineOn : pad->constantOn) = true;
        ApplyRumble(*pad);
    }
    return D_DI_OK;
}

int32_t DirectInputEffect::Stop()
{
    InputHub& hub = Hub();
    hub.effectCalls.push_back({padIndex, kind, false});
    if (PadSlot* pad = PadAt(padIndex)) {
        (kind == EffectKind::Sine ? pad->sineOn : pad->constantOn) = false;
        ApplyRumble(*pad);
    }
    return D_DI_OK;
}

void DirectInputEffect::Release() { delete this; }

int32_t joyGetDevCaps(uint32_t id, JoyCaps* caps)
{
    PadSlot* pad = PadAt(static_cast<int>(id));
    if (!pad) return D_JOYERR_UNPLUGGED;
    RefreshSdlPad(*pad);
    caps->numAxes = static_cast<uint32_t>(pad->snap.axisCount);
    caps->numButtons = static_cast<uint32_t>(pad->snap.buttonCount);
    caps->wCaps = 0;
    // Z is reported from 3 axes and R from 4.
    if (pad->snap.axisCount >= 3) caps->wCaps |= D_JOYCAPS_HASZ;
    if (pad->snap.axisCount >= 4) caps->wCaps |= D_JOYCAPS_HASR;
    return D_JOYERR_NOERROR;
}

int32_t joyGetPosEx(uint32_t id, JoyInfoEx* info)
{
    PadSlot* pad = PadAt(static_cast<int>(id));
    // A wrong dwSize is reported as an unplugged pad.
    if (!pad || info->dwSize != sizeof(JoyInfoEx)) return D_JOYERR_UNPLUGGED;
    pad->reads++;
    if (Hub().faults.padRead) return D_JOYERR_UNPLUGGED;
    RefreshSdlPad(*pad);
    const PadSnapshot& p = pad->snap;
    // Raw 0..65535 positions are reported without the dead-band mapping that GetDeviceState
    // applies.
    info->dwXpos = p.axes[0];
    info->dwYpos = p.axes[1];
    info->dwZpos = p.axisCount > 2 ? p.axes[2] : 0;
    info->dwRpos = p.axisCount > 3 ? p.axes[3] : 0;
    info->dwUpos = p.axisCount > 4 ? p.axes[4] : 0;
    info->dwVpos = p.axisCount > 5 ? p.axes[5] : 0;
    info->dwButtons = p.buttons;
    return D_JOYERR_NOERROR;
}

namespace input_test {

void Reset()
{
    InputHub& hub = Hub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    // Clears keys, faults and the effect log. Closing the SDL joysticks and quitting the subsystem
    // lets the next SelectInputBackend reopen them.
    hub.dik.fill(0);
    hub.vk.fill(0);
    hub.faults = InputFaults{};
    hub.effectCalls.clear();
    // Back to the headless pads: SDL joysticks are let go.
    for (PadSlot& pad : hub.pads)
        if (pad.joystick) SDL_JoystickClose(pad.joystick);
    hub.pads.clear();
    if (hub.sdl) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        hub.sdl = false;
    }
}

InputFaults& Faults() { return Hub().faults; }

void SetPadCount(int count)
{
    InputHub& hub = Hub();
    // Resizing keeps the state of existing slots, and shrinking drops the slots beyond the new
    // count. Only slots without a name get "Test Pad N", numbered from 1.
    hub.pads.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (hub.pads[i].name.empty()) hub.pads[i].name = "Test Pad " + std::to_string(i + 1);
}

void SetPad(int index, const PadSnapshot& pad)
{
    // An index out of range is ignored.
    if (PadSlot* slot = PadAt(index)) slot->snap = pad;
}

// Goes through the same path as the window pump, so registered keyboard events fire.
void SetKey(int dik, int vk, bool down) { FeedKeyEvent(dik, vk, down); }

const std::vector<EffectCall>& EffectCalls() { return Hub().effectCalls; }

int ReadCount(int pad)
{
    PadSlot* slot = PadAt(pad);
    // A missing pad reports 0 reads.
    return slot ? slot->reads : 0;
}

}  // namespace input_test
}  // namespace plat
