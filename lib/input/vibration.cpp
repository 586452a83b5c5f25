#include "core/timing.h"
#include "input/input.h"
#include "input/window_services.h"

namespace {

bool VibrationAvailable()
{
    plat::DirectInput* di = g_InputState.directInput;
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
    for (int i = 0; i < s.padCount; ++i) {
        PadRecord& pad = s.pads[i];
        if (!pad.vibrationOn || !pad.device || pad.vibrationDuration < 0 || pad.vibrationLastTime == now) continue;
        if (pad.vibrationLastTime > now) pad.vibrationLastTime = now;
        pad.vibrationElapsed += static_cast<int>(now - pad.vibrationLastTime);
        pad.vibrationLastTime = now;
        if (pad.vibrationElapsed >= pad.vibrationDuration) EndPadVibration(i + 1);
    }
    ApplyPadVibrationEffects();
    return 0;
}

int ApplyPadVibrationEffects()
{
    if (!VibrationAvailable()) return 0;
    InputState& s = g_InputState;
    bool active = IsLibraryWindowActive() != 0;
    for (int i = 0; i < s.padCount; ++i) {
        PadRecord& pad = s.pads[i];
        if (!pad.device) continue;
        if (active) {
            SetEffect(pad.constantEffect, pad.constantRunning, pad.vibrationOn);
            // Power only decides whether the sine joins the constant force.
            SetEffect(pad.sineEffect, pad.sineRunning, pad.vibrationOn == 1 && pad.vibrationPower > 5000 ? 1 : 0);
        } else {
            if (pad.constantEffect && pad.constantRunning) pad.constantEffect->Stop();
            if (pad.sineEffect && pad.sineRunning) pad.sineEffect->Stop();
            pad.constantRunning = 0;
            pad.sineRunning = 0;
        }
    }
    return 0;
}

int EndPadVibration(int request)
{
    InputState& s = g_InputState;
    int pad = (request & ~0x1000) - 1;
    WaitWhileInactive();
    if (s.directInput == nullptr) {
        if (!IsClosePosted()) return InitializeInputDevices();
        return 0;
    }
    if (!VibrationAvailable() || pad < 0 || pad >= s.padCount) return 0;
    PadRecord& p = s.pads[pad];
    if (!p.device || !p.constantEffect || !p.vibrationOn) return 0;
    p.vibrationOn = 0;
    p.vibrationPower = 10000;
    ApplyPadVibrationEffects();
    return 0;
}
