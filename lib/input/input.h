// Keyboard and joypad state for programs: key states by DirectInput key code and the packed
// input bits of a pad plus the keyboard.
#pragma once

#include <cstdint>

#include "platform/dinput/dinput.h"

struct PadRecord {
    plat::DirectInputDevice* Device;
    plat::DirectInputEffect* ConstantEffect;
    plat::DirectInputEffect* SineEffect;
    plat::InputEvent* Event;
    plat::DIJoyState State;
    int HasZAndR;
    uint32_t LastPollTime;
    // vibration
    int VibrationOn;
    int VibrationPower;
    int VibrationDuration;
    int VibrationElapsed;
    uint32_t VibrationLastTime;
    int ConstantRunning;
    int SineRunning;
    char InstanceName[260];
    char ProductName[260];
};

struct InputState {
    int FallbackFlag;  // kept across restarts
    int DirectInput8Flag;
    plat::DirectInput* DirectInput;  // null, kFallbackSentinel or the object
    plat::DirectInputDevice* MouseDevice;
    plat::DirectInputDevice* KeyboardDevice;
    plat::InputEvent* KeyboardEvent;
    uint32_t LastKeyboardRead;
    uint8_t KeyState[256];
    int NoMergeFlag;
    int PadCount;
    PadRecord Pads[8];
    int NoDirectInputKeyboard;
    int MessageFlagA;
    int MessageFlagB;
};

struct KeyCodePair {
    uint16_t Vk;
    uint16_t Dik;
};

extern InputState g_InputState;
extern const KeyCodePair KeyCodeMap[];

int InitializeInputDevices();
int TerminateInputDevices();
int IsKeyDown(int code);
int GetPadInputBits(int request);
int ReacquireInputDevices();
int ReadPadState(int index);
int ReadKeyboardState();
int SetupPads();
int ReleasePads();
int AddPadFromEnum(const plat::DeviceInstance& instance);
int SetInputMessageFlagA();
int ClearInputMessageFlagA();
int SetInputMessageFlagB();
int ClearInputMessageFlagB();

// Vibration.
int UpdatePadVibrationTimers();
int ApplyPadVibrationEffects();
int EndPadVibration(int request);
