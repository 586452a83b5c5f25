// Keyboard and joypad state for programs: key states by DirectInput key code and the packed
// input bits of a pad plus the keyboard.
#pragma once

#include <cstdint>

#include "platform/dinput/dinput.h"

struct PadRecord {
    plat::DirectInputDevice* device;
    plat::DirectInputEffect* constantEffect;
    plat::DirectInputEffect* sineEffect;
    plat::InputEvent* event;
    plat::DIJoyState state;
    int hasZAndR;
    uint32_t lastPollTime;
    // vibration
    int vibrationOn;
    int vibrationPower;
    int vibrationDuration;
    int vibrationElapsed;
    uint32_t vibrationLastTime;
    int constantRunning;
    int sineRunning;
    char instanceName[260];
    char productName[260];
};

struct InputState {
    int fallbackFlag;  // kept across restarts
    int directInput8Flag;
    plat::DirectInput* directInput;  // null, kFallbackSentinel or the object
    plat::DirectInputDevice* mouseDevice;
    plat::DirectInputDevice* keyboardDevice;
    plat::InputEvent* keyboardEvent;
    uint32_t lastKeyboardRead;
    uint8_t keyState[256];
    int noMergeFlag;
    int padCount;
    PadRecord pads[8];
    int noDirectInputKeyboard;
    int messageFlagA;
    int messageFlagB;
};

struct KeyCodePair {
    uint16_t vk;
    uint16_t dik;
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
