/*
 * Turns each pad's vibration request into started and stopped DirectInput effects.
 * UpdatePadVibrationTimers adds the milliseconds since its last call to each vibrating pad, ends
 * vibrations that reached their duration, then calls ApplyPadVibrationEffects, which matches the
 * constant and sine effects to the requests and stops both while the window is inactive. The
 * running flags record what was last started, so effects are touched only on change. Nothing
 * happens before start-up or in fallback.
 */
#include "core/timing.h"
#include "input/input.h"
#include "input/window_services.h"

namespace {

bool VibrationAvailable()
{
    plat::DirectInput* di = g_InputState.DirectInput;
    return di != nullptr && di != reinterpret_cast<plat::DirectInput*>(~uintptr_t{0});
}

void SetEffect(plat::DirectInputEffect* effect, int& running, int wanted)
{
    if (!effect || running == wanted) return;
    if (wanted)
        effect->Start(1, 0);
    else
        effect->Stop();
    running = wanted;
}

}  // namespace

int UpdatePadVibrationTimers()
{
    if (!VibrationAvailable()) return 0;
    InputState& s = g_InputState;
    uint32_t now = GetMillisecondCount();
    for (int i = 0; i < s.PadCount; ++i) {
        PadRecord& pad = s.Pads[i];
        // A negative duration never ends by time; a clock that went backwards is clamped so it
        // adds 0.
        if (!pad.VibrationOn || !pad.Device || pad.VibrationDuration < 0 || pad.VibrationLastTime == now) continue;
        if (pad.VibrationLastTime > now) pad.VibrationLastTime = now;
        pad.VibrationElapsed += static_cast<int>(now - pad.VibrationLastTime);
        pad.VibrationLastTime = now;
        if (pad.VibrationElapsed >= pad.VibrationDuration) EndPadVibration(i + 1);
    }
    ApplyPadVibrationEffects();
    return 0;
}

int ApplyPadVibrationEffects()
{
    if (!VibrationAvailable()) return 0;
    InputState& s = g_InputState;
    bool active = IsLibraryWindowActive() != 0;
    for (int i = 0; i < s.PadCount; ++i) {
        PadRecord& pad = s.Pads[i];
        if (!pad.Device) continue;
        if (active) {
            SetEffect(pad.ConstantEffect, pad.ConstantRunning, pad.VibrationOn);
            // Power only decides whether the sine joins the constant force.
            SetEffect(pad.SineEffect, pad.SineRunning, pad.VibrationOn == 1 && pad.VibrationPower > 5000 ? 1 : 0);
        } else {
            if (pad.ConstantEffect && pad.ConstantRunning) pad.ConstantEffect->Stop();
            if (pad.SineEffect && pad.SineRunning) pad.SineEffect->Stop();
            pad.ConstantRunning = 0;
            pad.SineRunning = 0;
        }
    }
    return 0;
}

int EndPadVibration(int request)
{
    InputState& s = g_InputState;
    // request is 1-based as in GetPadInputBits, and the 0x1000 bit is ignored.
    int pad = (request & ~0x1000) - 1;
    WaitWhileInactive();
    if (s.DirectInput == nullptr) {
        if (!IsClosePosted()) return InitializeInputDevices();
        return 0;
    }
    if (!VibrationAvailable() || pad < 0 || pad >= s.PadCount) return 0;
    PadRecord& p = s.Pads[pad];
    if (!p.Device || !p.ConstantEffect || !p.VibrationOn) return 0;
    p.VibrationOn = 0;
    p.VibrationPower = 10000;
    ApplyPadVibrationEffects();
    return 0;
}
